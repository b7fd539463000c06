/*
 * Writes a workbook through libxlsxwriter into a private temporary file and hands it back as an
 * open stream. The order is fixed: construct, add sheets, write cells, then finish once, which
 * closes the workbook before the file is read back. Text cells take a short path when they are
 * plain ASCII and are otherwise rebuilt character by character. Library errors become exceptions,
 * and the temporary path is removed on success and failure alike.
 */
#include "app/analysis/xlsx_writing.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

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
  // The bound on i + 6 comes first, so the later indexes stay inside the text.
  return i + 6 < s.size() && s[i] == '_' && s[i + 1] == 'x' && base::is_hex_digit(s[i + 2]) &&
         base::is_hex_digit(s[i + 3]) && base::is_hex_digit(s[i + 4]) && base::is_hex_digit(s[i + 5]) &&
         s[i + 6] == '_';
}

// Plain printable ASCII that needs no cleaning (the common case).
bool is_clean(std::string_view s) {
  // This counts bytes, which is never less than the characters; a long non-ASCII text that would
  // still fit is left to xlsx_cell_text to measure exactly.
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

}  // namespace

void check_xlsx(lxw_error error, const char* what) {
  if (error != LXW_NO_ERROR) {
    throw std::runtime_error(std::string(what) + ": " + lxw_strerror(error));
  }
}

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
    // Only the underscore is replaced, so "_x0041_" becomes "_x005F_x0041_" and its tail is copied
    // by the following rounds.
    const bool protect = cp == U'_' && is_escape_like(text, i);
    const std::size_t chars = protect ? 7 : 1;
    const std::size_t units = cp >= 0x10000 ? 2 : 1;
    // Both counts must fit, as either can run ahead: a protected underscore adds 7 to the first
    // and 1 to the second, a character above U+FFFF adds 1 and 2. After 16383 such characters the
    // units stand at 32766, and one more would make 32768, so the text ends there.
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

void write_text_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, std::string_view text,
                     std::string& buffer, lxw_format* format) {
  if (text.empty()) return;
  const char* out = text.data();  // NUL-terminated, as the caller promises
  if (!is_clean(text)) {
    buffer = xlsx_cell_text(text);
    if (buffer.empty()) return;
    out = buffer.c_str();
  }
  check_xlsx(worksheet_write_string(sheet, row, col, out, format), "export cell");
}

XlsxFile::TempPath::TempPath() {
  std::string name;
  platform::create_private_temp_file(std::filesystem::temp_directory_path(), "kav-export-", name);
  path_ = platform::path_from_utf8(name);
}

// Uses the error_code overload so that a failed removal cannot throw out of a destructor.
XlsxFile::TempPath::~TempPath() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

// Runs only for a workbook that was never finished, for example while an exception unwinds; the
// close result is dropped because a deleter has nobody to report it to.
void XlsxFile::WorkbookCloser::operator()(lxw_workbook* workbook) const { workbook_close(workbook); }

XlsxFile::XlsxFile() {
  lxw_workbook_options options{};
  // Rows must be written from top to bottom in this mode, since a finished row leaves memory when
  // a later one starts.
  options.constant_memory = LXW_TRUE;
  workbook_.reset(workbook_new_opt(platform::c_library_name(temp_.path()).c_str(), &options));
  // temp_ is already complete here, so throwing still removes the file.
  if (!workbook_) throw std::runtime_error("export: cannot create the workbook");
}

lxw_worksheet* XlsxFile::add_sheet(const char* name) {
  lxw_worksheet* sheet = workbook_add_worksheet(workbook_.get(), name);
  if (!sheet) throw std::runtime_error("export: cannot add the worksheet");
  return sheet;
}

ExportFile XlsxFile::finish(std::size_t rows) {
  // release() gives up ownership first because workbook_close frees the workbook even when it
  // fails; the deleter must not close it again. No sheet or cell may be written after this.
  check_xlsx(workbook_close(workbook_.release()), "export workbook");

  std::error_code ec;
  std::FILE* raw = platform::open_read_stream(temp_.path(), ec);
  if (!raw) throw std::system_error(ec, "export read back");
  ExportFile file;
  file.file = std::shared_ptr<std::FILE>(raw, [](std::FILE* f) { std::fclose(f); });
  // Asked by path, so it has to happen while temp_ still holds the directory entry; if it throws,
  // the shared pointer closes the stream.
  file.size = std::filesystem::file_size(temp_.path());
  file.rows = rows;
  return file;  // the directory entry goes with `temp_`; the open file stays readable
}

}  // namespace kav::analysis
