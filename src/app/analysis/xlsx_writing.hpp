#pragma once
// What the Excel exports share: a workbook written in constant-memory mode into an unnamed
// temporary file (its directory entry is removed as soon as it is open for reading), and
// text cells cleaned to what a cell can hold. One XlsxFile belongs to one thread.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <xlsxwriter.h>

namespace kav::analysis {

// Longest text an XLSX cell holds, in characters; a longer text is cut at a character
// boundary, and what XML cannot carry is dropped from a cell.
inline constexpr std::size_t XLSX_CELL_MAX_CHARS = 32767;

struct ExportFile {
  std::shared_ptr<std::FILE> file;  // open for reading, positioned at the start
  std::uintmax_t size = 0;          // bytes
  std::size_t rows = 0;             // data rows written (header and other rows not counted)
};

// Throws std::runtime_error naming `what` unless `error` is LXW_NO_ERROR.
void check_xlsx(lxw_error error, const char* what);

// The text as a cell can hold it: invalid UTF-8 bytes and characters that XML cannot carry
// (control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF)
// dropped; a literal "_xHHHH_" protected so that it reads back as written; cut to the cell
// limit at a character boundary.
std::string xlsx_cell_text(std::string_view text);

// Writes one text cell, cleaned as above; an empty text (or one that cleaning empties)
// leaves the cell empty. `text` must be NUL-terminated (SQLite's texts and std::string are);
// `buffer` is scratch space kept by the caller. Throws on a write failure.
void write_text_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, std::string_view text,
                     std::string& buffer, lxw_format* format = nullptr);

// A workbook in constant-memory mode in a temporary file of our own.
class XlsxFile {
 public:
  XlsxFile();  // throws when the file or the workbook cannot be made
  XlsxFile(const XlsxFile&) = delete;
  XlsxFile& operator=(const XlsxFile&) = delete;

  lxw_workbook* workbook() const { return workbook_.get(); }
  // Adds a worksheet; throws when the workbook refuses it.
  lxw_worksheet* add_sheet(const char* name);
  // Closes the workbook and hands the file back open for reading, with `rows` as its count.
  ExportFile finish(std::size_t rows);

 private:
  // A temporary path of our own, removed when this goes out of scope.
  class TempPath {
   public:
    TempPath();
    ~TempPath();
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const std::filesystem::path& path() const { return path_; }

   private:
    std::filesystem::path path_;
  };
  struct WorkbookCloser {
    void operator()(lxw_workbook* workbook) const;
  };
  TempPath temp_;  // declared first: it outlives the workbook written into it
  std::unique_ptr<lxw_workbook, WorkbookCloser> workbook_;
};

}  // namespace kav::analysis
