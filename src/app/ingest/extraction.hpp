#pragma once
// Records from one PDF voucher: its tables cleaned, item tables recognised by their header
// row (continuation tables without a header take the latest header of the document), and
// every data row completed with the page's issue number, date, quarter and budget head
// (carried over from earlier pages). State belongs to one document; functions are
// thread-safe for different documents.
#include <array>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ingest/records.hpp"
#include "pdf/document.hpp"

namespace kav::ingest {

// Rows without text dropped, cells trimmed with white space collapsed (absent -> ""),
// tables with fewer than two rows dropped.
std::vector<CleanTable> clean_tables(const std::vector<pdf::Table>& tables);

// A table of one row is no table of its own (it is not among a page's cleaned tables). It
// still starts an item table when it is a header row (a header left alone at the foot of a
// page), and it continues one as the item table's last row carried to the next page by a
// page break: when it has as many cells as the item table's header row, lines up with its
// columns (every column edge within ALIGN_TOLERANCE) and stands at the top of its page, no
// part of the item table (its header row or a table lined up with its columns) above it.
// Any other one-row table (a page strip such as "Issue No ... | Page 2 of 2") gives nothing.
inline constexpr double ALIGN_TOLERANCE = 3.0;  // points

// What a row of a found table was to extraction.
enum class RowRole {
  title,    // a heading row above the header row (one cell of text)
  header,   // the header row that names the columns
  record,   // a data row: it became a record
  not_read  // its table gave no records (see TableReading::not_read_because)
};

// One table the finder found on a page (one-row tables too), as extraction read it.
struct TableReading {
  std::size_t table = 0;                        // index among the page's tables
  std::vector<std::size_t> rows;                // per row with text: its row in the found table
  std::vector<std::vector<std::string>> cells;  // per row with text: its cleaned cells
  std::vector<RowRole> roles;                   // per row with text
  std::vector<std::size_t> records;  // per row with text: index in PageExtraction::records, or NO_RECORD
  std::string not_read_because;      // when the table gave no records
  static constexpr std::size_t NO_RECORD = static_cast<std::size_t>(-1);
};

// One page as extraction saw it (the diagnostic tool and the check page show these).
struct PageExtraction {
  int number = 0;
  std::string text;
  std::vector<CleanTable> tables;  // cleaned
  PageContext context;             // after carry-over
  // Per context value (issue number, issue date, quarter, budget head): the page it was read
  // on (this page, or an earlier one it was carried over from), 0 when it was not found.
  std::array<int, 4> context_pages{};
  std::vector<Record> records;
  std::vector<TableReading> readings;  // every found table with text, in the page's order
};

// What a document gave, so that a file without rows can be told apart: no text at all
// (image-only pages), no table, no header row recognised.
struct ExtractionSummary {
  int pages = 0;
  int pages_with_text = 0;
  int tables = 0;  // cleaned tables of two rows or more
  bool header_recognised = false;
};

// Why a file that was read gave no item rows, from the number of records it gave and what it
// held.
std::string why_no_item_rows(std::size_t record_count, const ExtractionSummary& summary);

// The reading state of one document: pages must be given in order, from the first.
class DocumentExtraction {
 public:
  explicit DocumentExtraction(std::string source_name) : source_name_(std::move(source_name)) {}
  PageExtraction next_page(const pdf::Page& page, int page_number);
  const ExtractionSummary& summary() const { return summary_; }

 private:
  // Records of one table; true when the table is part of the item table (a header table,
  // or one lined up with the item table's columns). `item_table_above`: such a part stood
  // above it on this page.
  bool table_records(const CleanTable& table, const pdf::TablePlace* place, bool item_table_above,
                     const PageContext& context, int page_number, std::vector<Record>& out,
                     TableReading& reading);
  bool lines_up_with_item_table(const pdf::TablePlace* place) const;

  std::string source_name_;
  std::vector<std::string> last_valid_headers_;
  std::size_t header_cells_ = 0;  // cells of the latest header table's header row
  pdf::TablePlace header_place_;  // where that table stood (no edges: not known)
  std::optional<PageContext> last_page_context_;
  std::array<int, 4> last_context_pages_{};
  ExtractionSummary summary_;
};

// A file whose reading lost content (cut short, broken page tree, content errors): none of
// it is used. what() is "the file is damaged or incomplete: {detail}".
class DamagedFileError : public pdf::Error {
 public:
  explicit DamagedFileError(const std::string& detail)
      : pdf::Error("the file is damaged or incomplete: " + detail) {}
};

// Records of an open document, by page, table, row; `summary`, when given, tells what the
// document held. Throws DamagedFileError when the reader lost content of the file.
std::vector<Record> extract_tables_from_pdf_document(const pdf::Document& pdf, std::string_view source_name,
                                                     ExtractionSummary* summary = nullptr);

// Records of the PDF file at `pdf_path`, under its stored (base) name. Throws pdf::Error.
std::vector<Record> extract_tables_from_pdf(const std::filesystem::path& pdf_path);
// The same under a name the caller chose, within `limits` (time and memory of the reader).
std::vector<Record> extract_tables_from_pdf(const std::filesystem::path& pdf_path,
                                            std::string_view source_name,
                                            ExtractionSummary* summary = nullptr,
                                            const pdf::ReadLimits& limits = {});

// Records of an uploaded file under `source_name`, unchanged: from its stream (read from
// the start) or from the temporary file that holds it. Throws pdf::Error.
std::vector<Record> extract_tables_from_pdf_upload(std::istream& file_stream, std::string_view source_name);
std::vector<Record> extract_tables_from_pdf_upload(const std::filesystem::path& upload_file,
                                                   std::string_view source_name);

}  // namespace kav::ingest
