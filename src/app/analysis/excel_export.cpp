/*
 * Streams the matching rows from the database into a one-sheet workbook, a row at a time, so the
 * full result is never collected here. The first row is fetched before the workbook is created, so
 * an empty result returns early.
 */
#include "app/analysis/excel_export.hpp"

#include "app/analysis/export_rows.hpp"
#include "app/normalise/timestamps.hpp"
#include "app/storage/db.hpp"

namespace kav::analysis {

std::optional<ExportFile> build_export_workbook(const Filters& filters, const DateRange& range,
                                                std::int64_t limit) {
  auto db = storage::open_read_connection();
  ExportRows rows(*db, filters, range, limit);
  if (!rows.next()) return std::nullopt;

  XlsxFile xlsx;
  lxw_worksheet* sheet = xlsx.add_sheet(EXPORT_SHEET_NAME);
  const std::vector<std::string>& columns = rows.columns();
  std::string buffer;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    write_text_cell(sheet, 0, static_cast<lxw_col_t>(c), columns[c], buffer);
  }
  std::size_t written = 0;
  const int width = static_cast<int>(columns.size());
  // The check above already fetched the first row, so it is written before next() is called again.
  do {
    // Sheet row 0 is the header, so the first data row lands on 1.
    ++written;
    for (int c = 0; c < width; ++c) {
      if (rows.is_null(c)) continue;
      write_text_cell(sheet, static_cast<lxw_row_t>(written), static_cast<lxw_col_t>(c), rows.text(c),
                      buffer);
    }
  } while (rows.next());
  return xlsx.finish(written);
}

std::string export_file_name() { return "medicine_report_" + normalise::utc_file_stamp() + ".xlsx"; }

}  // namespace kav::analysis
