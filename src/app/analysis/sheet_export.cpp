/*
 * Builds the workbook in one pass over the matching rows. The row count is taken first because the
 * title and the filter range depend on it and are written before any data. Rows then stream from
 * top to bottom, each value stored as a number, a date or text according to its column and to
 * whether it can be read as such. Sums and widest contents gathered on the way give the totals row
 * and the column widths at the end.
 */
#include "app/analysis/sheet_export.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Transaction.h>

#include "app/analysis/excel_export.hpp"
#include "app/analysis/export_rows.hpp"
#include "app/analysis/filter_words.hpp"
#include "app/analysis/sheet_values.hpp"
#include "app/storage/column_labels.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "app/storage/settings.hpp"

namespace kav::analysis {

namespace {

// Rows count from 0 here, so kFirstDataRow is row 3 in the spreadsheet.
constexpr lxw_row_t kTitleRow = 0;
constexpr lxw_row_t kHeaderRow = 1;
constexpr lxw_row_t kFirstDataRow = 2;
constexpr std::size_t kMaxWidth = 60;          // characters: a long name wraps the view, not the column
constexpr std::size_t kFilterButtonWidth = 2;  // the autofilter's drop-down beside a label
constexpr std::size_t kDateChars = 10;         // DD-MM-YYYY

enum class Kind { Text, Amount, Date };

Kind kind_of(std::string_view column) {
  if (column == "issue_qty" || column == "rate_per_unit" || column == "cost") return Kind::Amount;
  if (column == "manufacturing_date" || column == "expiry_date" || column == "issue_date") return Kind::Date;
  // Columns not named above stay text, so a batch number such as 0123 keeps its leading zero.
  return Kind::Text;
}

// Characters of `text` as a cell shows them, when more than `shown` (else `shown`).
std::size_t wider(std::string_view text, std::size_t shown) {
  if (text.size() <= shown || shown >= kMaxWidth) return shown;  // never more characters than bytes
  std::size_t chars = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a three-byte dash counts
  // as one character.
  for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return std::max(chars, shown);
}

// Characters of an amount under the format "#,##0.00".
std::size_t amount_chars(double value) {
  const double magnitude = std::fabs(value);
  std::size_t digits = 1;
  for (double power = 10; power <= magnitude && digits < 20; power *= 10) ++digits;
  // Digits, a comma per full group of three after the first digit, the point with two decimals,
  // and a minus sign if negative: 5300 gives 4 + 1 + 3 = 8, the length of 5,300.00.
  return digits + (digits - 1) / 3 + 3 + (value < 0 ? 1 : 0);
}

std::string title_text(const std::string& institution, const std::string& words, std::int64_t rows,
                       std::int64_t limit) {
  std::string title = institution.empty() ? std::string() : institution + " \u2014 ";
  title += words.empty() ? "All rows" : "Rows where " + words;
  if (rows >= limit) title += " (the first " + std::to_string(limit) + " rows by source file)";
  return title;
}

lxw_format* number_format(lxw_workbook* workbook, const char* pattern, bool bold = false) {
  // The workbook owns the format and frees it, so callers only borrow the pointer.
  lxw_format* format = workbook_add_format(workbook);
  if (!format) throw std::runtime_error("export: cannot add a cell format");
  if (pattern) format_set_num_format(format, pattern);
  if (bold) format_set_bold(format);
  return format;
}

}  // namespace

std::optional<ExportFile> build_sheet_workbook(const Filters& filters, const DateRange& range,
                                               std::int64_t limit) {
  auto db = storage::open_read_connection();
  SQLite::Transaction snapshot(*db);  // the count and the rows from the same state of the file
  ExportRows rows(*db, filters, range, limit);
  const std::int64_t expected = rows.count();
  // This next() already stands on the first row, which is why the rows are read in a do-while loop
  // below; another next() before it would lose that row.
  if (expected == 0 || !rows.next()) return std::nullopt;

  const std::vector<std::string>& columns = rows.columns();
  const auto width = static_cast<lxw_col_t>(columns.size());
  const storage::ColumnLabels label(storage::unified_column_list());
  const std::string institution = storage::get_setting("institution_name", "").value_or("");

  XlsxFile xlsx;
  lxw_worksheet* sheet = xlsx.add_sheet(EXPORT_SHEET_NAME);
  lxw_format* bold = number_format(xlsx.workbook(), nullptr, true);
  lxw_format* amount = number_format(xlsx.workbook(), "#,##0.00");
  lxw_format* total = number_format(xlsx.workbook(), "#,##0.00", true);
  lxw_format* date = number_format(xlsx.workbook(), "dd-mm-yyyy");

  // In constant-memory mode the filter range must be set before the rows it covers.
  const auto last_data_row = static_cast<lxw_row_t>(kFirstDataRow + expected - 1);
  // Three rows give last_data_row 4, which with 15 columns makes the range A2:O5. The totals row
  // stays outside it, so sorting or filtering leaves it in place.
  check_xlsx(worksheet_autofilter(sheet, kHeaderRow, 0, last_data_row, width - 1), "export filter");
  worksheet_freeze_panes(sheet, kFirstDataRow, 0);

  std::string buffer;
  write_text_cell(sheet, kTitleRow, 0,
                  title_text(institution, filters_in_words(filters, range, label), expected, limit), buffer,
                  bold);
  std::vector<Kind> kinds;
  std::vector<std::size_t> shown;  // widest content per column, in characters
  for (lxw_col_t c = 0; c < width; ++c) {
    const std::string header = label(columns[c]);
    write_text_cell(sheet, kHeaderRow, c, header, buffer, bold);
    kinds.push_back(kind_of(columns[c]));
    shown.push_back(wider(header, 0) + kFilterButtonWidth);
  }
  const auto column_of = [&](std::string_view name) {
    // A name that is not found gives width, an index no cell has, so its sum stays 0 and the
    // totals loop skips it.
    return static_cast<lxw_col_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  };
  const lxw_col_t cost_col = column_of("cost");
  const lxw_col_t qty_col = column_of("issue_qty");
  // Summed here as well as by the SUM formulas, because libxlsxwriter does not calculate formulas
  // and needs the result handed to it.
  double cost_sum = 0;
  double qty_sum = 0;

  AmountReader read_amount(*db);
  DateReader read_date;
  lxw_row_t row = kFirstDataRow;
  do {
    for (lxw_col_t c = 0; c < width; ++c) {
      // A null leaves its cell unwritten.
      if (rows.is_null(c)) continue;
      const std::string_view text = rows.text(c);
      if (kinds[c] == Kind::Amount) {
        // An amount that cannot be read, such as "abc", falls through to the text cell below. SUM
        // ignores text, so the formula and the running sum still agree.
        if (const std::optional<double> value = read_amount(text)) {
          check_xlsx(worksheet_write_number(sheet, row, c, *value, amount), "export cell");
          shown[c] = std::max(shown[c], amount_chars(*value));
          if (c == cost_col) cost_sum += *value;
          if (c == qty_col) qty_sum += *value;
          continue;
        }
      } else if (kinds[c] == Kind::Date) {
        if (const std::optional<double> serial = read_date(text)) {
          check_xlsx(worksheet_write_number(sheet, row, c, *serial, date), "export cell");
          shown[c] = std::max(shown[c], kDateChars);
          continue;
        }
      }
      // Reached by text columns and by amounts or dates that did not read as such; the continue
      // statements above keep a typed cell from being overwritten with its text.
      write_text_cell(sheet, row, c, text, buffer);
      shown[c] = wider(text, shown[c]);
    }
    ++row;
  } while (rows.next());
  const auto written = static_cast<std::int64_t>(row - kFirstDataRow);
  // The filter range and the title were fixed from expected before the first row, so a different
  // number of rows would leave both wrong.
  if (written != expected) throw std::logic_error("export: the rows changed while they were written");
  snapshot.commit();

  write_text_cell(sheet, row, 0, "Total", buffer, bold);
  for (const auto& [c, sum] : {std::pair{cost_col, cost_sum}, std::pair{qty_col, qty_sum}}) {
    if (c >= width) continue;  // a table without the column
    char cells[LXW_MAX_CELL_RANGE_LENGTH];
    // After the loop row is the totals row, one past the data: with three data rows it is 5, and
    // cost in column 9 gives J3:J5.
    lxw_rowcol_to_range(cells, kFirstDataRow, c, row - 1, c);
    check_xlsx(
        worksheet_write_formula_num(sheet, row, c, ("=SUM(" + std::string(cells) + ")").c_str(), total, sum),
        "export total");
    shown[c] = std::max(shown[c], amount_chars(sum));
  }
  for (lxw_col_t c = 0; c < width; ++c) {
    // One character of margin is added before the cap, so a column never gets wider than
    // kMaxWidth.
    const double chars = static_cast<double>(std::min(shown[c] + 1, kMaxWidth));
    check_xlsx(worksheet_set_column(sheet, c, c, chars, nullptr), "export column width");
  }
  return xlsx.finish(static_cast<std::size_t>(written));
}

}  // namespace kav::analysis
