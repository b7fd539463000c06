#include "app/analysis/excel_export.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <xlsxwriter.h>

#include "app/analysis/listing.hpp"
#include "app/analysis/row_stream.hpp"
#include "app/normalise/timestamps.hpp"
#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/platform/private_files.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace kav::analysis {

namespace {

bool is_xml_char(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// "_xHHHH_" at s[i]: a reader would decode it into one character.
bool is_escape_like(std::string_view s, std::size_t i) {
  return i + 6 < s.size() && s[i] == '_' && s[i + 1] == 'x' && base::is_hex_digit(s[i + 2]) &&
         base::is_hex_digit(s[i + 3]) && base::is_hex_digit(s[i + 4]) && base::is_hex_digit(s[i + 5]) &&
         s[i + 6] == '_';
}

// Plain printable ASCII that needs no cleaning (the common case).
bool is_clean(std::string_view s) {
  if (s.size() > XLSX_CELL_MAX_CHARS) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '_' && is_escape_like(s, i)) return false;
    } else if (c != '\t' && c != '\n' && c != '\r') {
      return false;
    }
  }
  return true;
}

void check(lxw_error error, const char* what) {
  if (error != LXW_NO_ERROR) {
    throw std::runtime_error(std::string(what) + ": " + lxw_strerror(error));
  }
}

// Writes one cell; empty texts leave the cell empty.
// The text as a cell can hold it: invalid UTF-8 bytes and characters that XML cannot carry
// (control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF)
// dropped; a literal "_xHHHH_" protected so that it reads back as written; cut to the cell
// limit at a character boundary.
std::string xlsx_cell_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), XLSX_CELL_MAX_CHARS * 4));
  std::size_t written_chars = 0;  // code points as the writer counts them
  std::size_t utf16_units = 0;    // characters as a spreadsheet counts them
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = base::decode_utf8(text, i, cp);
    if (n == 0) {  // a byte that is no part of a well-formed character
      ++i;
      continue;
    }
    if (!is_xml_char(cp)) {
      i += n;
      continue;
    }
    const bool protect = cp == U'_' && is_escape_like(text, i);
    const std::size_t chars = protect ? 7 : 1;
    const std::size_t units = cp >= 0x10000 ? 2 : 1;
    if (written_chars + chars > XLSX_CELL_MAX_CHARS || utf16_units + units > XLSX_CELL_MAX_CHARS) {
      break;
    }
    if (protect) {
      out += "_x005F_";  // the escaped underscore; the rest follows as plain text
    } else {
      out.append(text.substr(i, n));
    }
    written_chars += chars;
    utf16_units += units;
    i += n;
  }
  return out;
}

void write_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, std::string_view text,
                std::string& buffer) {
  if (text.empty()) return;
  const char* out = text.data();  // NUL-terminated: it comes from SQLite or a std::string
  if (!is_clean(text)) {
    buffer = xlsx_cell_text(text);
    if (buffer.empty()) return;
    out = buffer.c_str();
  }
  check(worksheet_write_string(sheet, row, col, out, nullptr), "export cell");
}

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const { workbook_close(wb); }
};

// A temporary path of our own, removed when this goes out of scope.
class TempPath {
 public:
  TempPath() {
    std::string name;
    platform::create_private_temp_file(std::filesystem::temp_directory_path(), "kav-export-", name);
    path_ = platform::path_from_utf8(name);
  }
  ~TempPath() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::optional<ExportFile> build_export_workbook(const Filters& filters, const DateRange& range,
                                                std::int64_t limit) {
  const ListingConditions conditions = listing_conditions(filters, range);
  std::vector<std::string> columns{"source_file"};
  columns.insert(columns.end(), conditions.item_columns.begin(), conditions.item_columns.end());

  // Only the ids go through the sort; the rows are then read by id in that order. Sorting
  // whole rows costs several times more at the export's scale.
  std::string sql = "SELECT ";
  for (const auto& column : columns) sql += "r." + storage::quote_identifier(column) + ", ";
  sql += "r.\"id\" FROM (SELECT \"id\" FROM pdf_records" + conditions.where +
         " ORDER BY \"source_file\" ASC, \"id\" ASC LIMIT ?) AS o"
         " CROSS JOIN pdf_records AS r ON r.\"id\" = o.\"id\"";
  storage::Params params = conditions.params;
  params.emplace_back(std::max<std::int64_t>(limit, 0));

  auto db = storage::open_read_connection();
  RowStream stream(*db, sql, params);
  if (!stream.next()) return std::nullopt;

  TempPath temp;
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(
      workbook_new_opt(platform::c_library_name(temp.path()).c_str(), &options));
  if (!workbook) throw std::runtime_error("export: cannot create the workbook");
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), EXPORT_SHEET_NAME);
  if (!sheet) throw std::runtime_error("export: cannot add the worksheet");

  std::string buffer;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    write_text(sheet, 0, static_cast<lxw_col_t>(c), columns[c], buffer);
  }
  std::size_t rows = 0;
  const int width = static_cast<int>(columns.size());
  // The join hands the rows over in the order of the sorted ids; a row out of that order
  // would be a wrong export, never written silently.
  std::string previous_file;
  std::int64_t previous_id = 0;
  do {
    ++rows;
    for (int c = 0; c < width; ++c) {
      if (stream.is_null(c)) continue;
      // SQLite's text is NUL-terminated, as the writer needs it.
      write_text(sheet, static_cast<lxw_row_t>(rows), static_cast<lxw_col_t>(c), stream.text(c), buffer);
    }
    const std::string_view file_name = stream.text(0);
    const auto id = static_cast<std::int64_t>(stream.real(width));
    if (rows > 1 && (file_name < previous_file || (file_name == previous_file && id <= previous_id))) {
      throw std::logic_error("export: rows came out of listing order");
    }
    previous_file.assign(file_name);
    previous_id = id;
  } while (stream.next());

  check(workbook_close(workbook.release()), "export workbook");

  std::error_code ec;
  std::FILE* raw = platform::open_read_stream(temp.path(), ec);
  if (!raw) throw std::system_error(ec, "export read back");
  ExportFile file;
  file.file = std::shared_ptr<std::FILE>(raw, [](std::FILE* f) { std::fclose(f); });
  file.size = std::filesystem::file_size(temp.path());
  file.rows = rows;
  return file;  // the directory entry goes with `temp`; the open file stays readable
}

std::string export_file_name() { return "medicine_report_" + normalise::utc_file_stamp() + ".xlsx"; }

}  // namespace kav::analysis
