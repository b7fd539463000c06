/*
 * Turns the tables of a PDF into item records. The extract functions open a document from a path
 * or a stream and feed its pages, in order, to one DocumentExtraction. For each page next_page
 * cleans the tables, settles the context values (issue number, date, quarter, category) and passes
 * each table to table_records, which looks for a header row and builds the records. The last item
 * header and the last context values are kept between pages, so a table that runs over a page
 * break keeps its column names. A read error or damage throws, and no records are returned then.
 */
#include "app/ingest/extraction.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <sstream>

#include "app/ingest/header_names.hpp"
#include "app/ingest/page_context.hpp"
#include "app/normalise/unicode.hpp"
#include "app/pdf_folders/base_name.hpp"
#include "app/platform/path_text.hpp"

namespace kav::ingest {

namespace {

// A row counts as an item header only when it names a column from this list and one from the next.
constexpr std::array<std::string_view, 3> MEDICINE_COLUMNS = {"medicine", "item_name", "medicine_name"};
constexpr std::array<std::string_view, 5> NUMERIC_COLUMNS = {"cost", "s_no", "issue_qty", "batch_number",
                                                             "rate_per_unit"};

// Whole names are compared exactly, so `names` must already be in canonical form, as column_names
// returns them.
template <std::size_t N>
bool has_any(const std::vector<std::string>& names, const std::array<std::string_view, N>& wanted) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::find(wanted.begin(), wanted.end(), n) != wanted.end();
  });
}

// Canonical name of every column position, from the given header row; "column_{n}" where
// the header says nothing.
std::vector<std::string> column_names(const CleanTable& table, std::size_t header_row) {
  // The widest row sets the count, so that no cell is left without a name: a header of 4 cells
  // above a row of 6 gives column_5 and column_6 at the end.
  std::size_t count = 0;
  for (const auto& row : table) count = std::max(count, row.size());
  const auto& header = table[header_row];
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    std::string name = n < header.size() && !header[n].empty() ? normalize_header(header[n]) : std::string();
    // Also reached when normalize_header makes nothing of a cell that had text.
    if (name.empty()) name = "column_" + std::to_string(n + 1);
    names.push_back(std::move(name));
  }
  return names;
}

// Fills gaps only: a value from the row's own cell wins, and an empty page value adds no key.
void fill_missing(RowData& row, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  const std::string* have = row.find(key);
  if (have == nullptr || have->empty()) row.set(std::string(key), value);
}

}  // namespace

namespace {

// The rows of a table that hold any text, every cell trimmed with white space collapsed;
// `kept`, when given, receives the index of each kept row in `table`.
CleanTable clean_rows(const pdf::Table& table, std::vector<std::size_t>* kept = nullptr) {
  CleanTable clean;
  for (std::size_t r = 0; r < table.size(); ++r) {
    const pdf::TableRow& row = table[r];
    if (row.empty()) continue;
    std::vector<std::string> cells;
    cells.reserve(row.size());
    bool any = false;
    for (const pdf::Cell& cell : row) {
      // A cell without a value becomes an empty string, so that the cells after it keep their
      // column positions.
      cells.push_back(cell ? normalise::collapse_space(*cell) : std::string());
      any = any || !cells.back().empty();
    }
    if (any) {
      clean.push_back(std::move(cells));
      // For raw rows "text, blank, text" the clean table has two rows and `kept` is {0, 2}.
      if (kept) kept->push_back(r);
    }
  }
  return clean;
}

}  // namespace

std::vector<CleanTable> clean_tables(const std::vector<pdf::Table>& tables) {
  std::vector<CleanTable> out;
  for (const pdf::Table& table : tables) {
    CleanTable clean = clean_rows(table);
    // Counted after cleaning: a table of three rows, two of them blank, is left out.
    if (clean.size() >= 2) out.push_back(std::move(clean));
  }
  return out;
}

namespace {

// Title and heading rows across the whole table hold one cell of text.
bool heading_row(const std::vector<std::string>& cells) {
  return std::count_if(cells.begin(), cells.end(), [](const std::string& c) { return !c.empty(); }) <= 1;
}

}  // namespace

// Tells whether a table has the item table's columns: as many edges, each within ALIGN_TOLERANCE
// of its counterpart. Without a place for either table there is nothing to compare, and the answer
// is false.
bool DocumentExtraction::lines_up_with_item_table(const pdf::TablePlace* place) const {
  const std::vector<double>& item = header_place_.column_edges;
  if (place == nullptr || item.empty() || place->column_edges.size() != item.size()) return false;
  for (std::size_t k = 0; k < item.size(); ++k) {
    if (std::fabs(place->column_edges[k] - item[k]) > ALIGN_TOLERANCE) return false;
  }
  return true;
}

// Adds the records of one cleaned table to `out` and notes each row's role in `reading`. A table
// with its own header replaces the remembered one; any other is read under the earlier header. The
// result says whether the table counts as part of the item table, not whether it gave records: a
// table of two or more rows that does not line up is still read, yet returns false.
bool DocumentExtraction::table_records(const CleanTable& table, const pdf::TablePlace* place,
                                       bool item_table_above, const PageContext& context, int page_number,
                                       std::vector<Record>& out, TableReading& reading) {
  // Every row starts as not read, so the early returns below can leave the roles alone. The table
  // must have at least one row, since its first row is read without a check; next_page drops empty
  // ones.
  reading.roles.assign(table.size(), RowRole::not_read);
  reading.records.assign(table.size(), TableReading::NO_RECORD);
  // The header row, after any title rows above it; no header: the table goes on from an
  // earlier one.
  std::size_t header_row = 0;
  while (header_row + 1 < table.size() && heading_row(table[header_row])) ++header_row;
  std::vector<std::string> names = column_names(table, header_row);
  if (!(has_any(names, MEDICINE_COLUMNS) && has_any(names, NUMERIC_COLUMNS))) {
    header_row = 0;
    names = column_names(table, 0);
  }
  // Stays 0 when the table has no header of its own; then every row, even one that looks like a
  // title, is data.
  std::size_t first_data_row = 0;
  if (has_any(names, MEDICINE_COLUMNS) && has_any(names, NUMERIC_COLUMNS)) {
    last_valid_headers_ = std::move(names);
    // The header row's own cell count, which is less than the number of names when a data row is
    // wider.
    header_cells_ = table[header_row].size();
    // Without a place the stored edges are empty, and later tables cannot line up until a header
    // with a place comes.
    header_place_ = place ? *place : pdf::TablePlace{};
    first_data_row = header_row + 1;
  } else if (last_valid_headers_.empty()) {
    // no item table has begun yet in this document
    reading.not_read_because = "no header row naming a medicine and a number column has come yet";
    return false;
  }
  const bool lined_up = first_data_row > 0 || lines_up_with_item_table(place);
  // A header row alone does not come in here, as its first_data_row is 1. The reasons are tried in
  // order and the first that applies is reported; a null `why` lets the row through.
  if (table.size() == 1 && first_data_row == 0) {
    // One row alone: only the item table's last row, carried to the top of this page.
    const char* why = item_table_above ? "part of the item table stands above it on this page"
                      : !lined_up      ? "its columns do not line up with the item table's"
                      : table.front().size() != header_cells_
                          ? "it has another number of cells than the item table's header row"
                          : nullptr;
    if (why) {
      reading.not_read_because =
          std::string("a table of one row that does not continue the item table: ") + why;
      return false;
    }
  }
  // With first_data_row 3, rows 0 and 1 are titles and row 2 is the header; with 0 nothing is
  // marked.
  for (std::size_t r = 0; r < first_data_row; ++r)
    reading.roles[r] = r + 1 == first_data_row ? RowRole::header : RowRole::title;
  const std::vector<std::string>& headers = last_valid_headers_;
  for (std::size_t r = first_data_row; r < table.size(); ++r) {
    const auto& cells = table[r];
    RowData row;
    // Short rows are padded with empty strings. Cells beyond the last remembered name, possible in
    // a table without its own header, are dropped.
    for (std::size_t i = 0; i < headers.size(); ++i)
      row.set(headers[i], i < cells.size() ? cells[i] : std::string());
    // Must come after the cells: a column that is present but empty in this row counts as missing
    // and is filled.
    fill_missing(row, "issue_number", context.issue_number);
    fill_missing(row, "issue_date", context.issue_date);
    fill_missing(row, "quarter", context.quarter);
    fill_missing(row, "category", context.category);
    reading.roles[r] = RowRole::record;
    // Taken before the push, so it is the index the new record gets. `out` holds the whole page's
    // records: after a table with 5 of them, the next table's first record is 5.
    reading.records[r] = out.size();
    out.push_back(Record{source_name_, page_number, std::move(row)});
  }
  return lined_up;
}

// Reads one page and updates the state for the next, so pages must be passed in document order.
// The context is settled before any table is read, because it goes into the records.
PageExtraction DocumentExtraction::next_page(const pdf::Page& page, int page_number) {
  PageExtraction result;
  result.number = page_number;
  result.text = page.text;
  // Tables with one row are no tables of their own (the page-context scan never sees
  // them), but an item table that goes on over a page break may leave its last row alone at
  // the top of the next page, or its header row alone at the foot of a page: those must not
  // be lost.
  struct PageTable {
    CleanTable rows;
    // Points into page.places, so it must not outlive `page`; null when the page has no place for
    // this table.
    const pdf::TablePlace* place;
    std::size_t index;
    std::vector<std::size_t> kept;
  };
  std::vector<PageTable> all;
  all.reserve(page.tables.size());
  for (std::size_t i = 0; i < page.tables.size(); ++i) {
    std::vector<std::size_t> kept;
    CleanTable clean = clean_rows(page.tables[i], &kept);
    if (!clean.empty())
      all.push_back(
          {std::move(clean), i < page.places.size() ? &page.places[i] : nullptr, i, std::move(kept)});
  }
  // Copied, not moved: table_records still needs the rows further down.
  for (const PageTable& table : all)
    if (table.rows.size() >= 2) result.tables.push_back(table.rows);

  PageContext context = extract_page_context_from_text(page.text, result.tables);
  // This array, `earlier` below and context_pages share one order; a value added or moved in one
  // must be changed in all.
  const std::array<std::string*, 4> values = {&context.issue_number, &context.issue_date, &context.quarter,
                                              &context.category};
  for (std::size_t k = 0; k < values.size(); ++k)
    if (!values[k]->empty()) result.context_pages[k] = page_number;
  if (last_page_context_) {
    const PageContext& last = *last_page_context_;
    const std::array<const std::string*, 4> earlier = {&last.issue_number, &last.issue_date, &last.quarter,
                                                       &last.category};
    for (std::size_t k = 0; k < values.size(); ++k) {
      // Decided value by value: a page that prints only a new date keeps that date and takes the
      // other three from before.
      if (!values[k]->empty() || earlier[k]->empty()) continue;
      *values[k] = *earlier[k];
      // The page of origin travels with the value: a number printed on page 2 and taken over on
      // page 3 still counts as page 2.
      result.context_pages[k] = last_context_pages_[k];
    }
  }
  // Saved after the merge, so that page 4 can take a value from page 2 when page 3 did not print
  // it.
  if (context.any()) {
    last_page_context_ = context;
    last_context_pages_ = result.context_pages;
  }

  // Starts afresh on each page. Once a table here counts as part of the item table, a later lone
  // row can no longer be its carried-over last row.
  bool item_table_above = false;
  result.readings.reserve(all.size());
  for (PageTable& table : all) {
    TableReading& reading = result.readings.emplace_back();
    reading.table = table.index;
    reading.rows = std::move(table.kept);
    if (table_records(table.rows, table.place, item_table_above, context, page_number, result.records,
                      reading))
      item_table_above = true;
    // Moved only now, since table_records had to read the rows first.
    reading.cells = std::move(table.rows);
  }
  result.context = std::move(context);
  ++summary_.pages;
  if (page.text.find_first_not_of(" \t\r\n") != std::string::npos) ++summary_.pages_with_text;
  // Lone rows are not counted, so a document with nothing else, and no records, is reported as "no
  // table found".
  summary_.tables += static_cast<int>(result.tables.size());
  summary_.header_recognised = !last_valid_headers_.empty();
  return result;
}

// The checks follow the order of the work, and the first stage that came up empty gives the
// reason: 3 pages with text but 0 tables gives "no table found". A positive count means that rows
// were read, so it is answered before the rest.
std::string why_no_item_rows(std::size_t record_count, const ExtractionSummary& s) {
  if (record_count > 0) return "no row is an item line (only totals, headings or notes)";
  if (s.pages == 0) return "the file has no pages";
  if (s.pages_with_text == 0) return "no text on any page (image-only pages, a scan?)";
  if (s.tables == 0) return "no table found";
  if (!s.header_recognised) return "no header row recognised";
  return "no rows under the header";
}

// One DocumentExtraction serves the whole document, which is what carries headers and context from
// page to page. `summary` may be null and is written only on success.
std::vector<Record> extract_tables_from_pdf_document(const pdf::Document& pdf, std::string_view source_name,
                                                     ExtractionSummary* summary) {
  DocumentExtraction state{std::string(source_name)};
  std::vector<Record> records;
  const int pages = pdf.page_count();
  for (int i = 0; i < pages; ++i) {
    pdf::Page read;
    try {
      read = pdf.read_page(i);
    } catch (const pdf::LimitError&) {
      throw;  // a spent limit is a failure of its own, not lost content
    } catch (const pdf::Error&) {
      // Damage is reported in preference to the read error it may have caused; with no damage the
      // original error goes on.
      if (const auto lost = pdf.damage()) throw DamagedFileError(*lost);
      throw;
    }
    // The reader counts pages from 0, the records from 1.
    PageExtraction page = state.next_page(read, i + 1);
    records.insert(records.end(), std::make_move_iterator(page.records.begin()),
                   std::make_move_iterator(page.records.end()));
  }
  // Asked again at the end, because damage can also come to light without a read error; the
  // records gathered so far are then given up.
  if (const auto lost = pdf.damage()) throw DamagedFileError(*lost);
  if (summary) *summary = state.summary();
  return records;
}

std::vector<Record> extract_tables_from_pdf(const std::filesystem::path& pdf_path) {
  // When the path yields no stored name, the records carry an empty source name.
  return extract_tables_from_pdf(
      pdf_path, pdf_folders::stored_name(platform::utf8_of(pdf_path)).value_or(std::string()));
}

std::vector<Record> extract_tables_from_pdf(const std::filesystem::path& pdf_path,
                                            std::string_view source_name, ExtractionSummary* summary,
                                            const pdf::ReadLimits& limits) {
  const pdf::Document doc = pdf::Document::open_file(pdf_path, limits);
  return extract_tables_from_pdf_document(doc, source_name, summary);
}

std::vector<Record> extract_tables_from_pdf_upload(std::istream& file_stream, std::string_view source_name) {
  // seekg does nothing on a stream in a failed state, so the state is cleared first.
  file_stream.clear();
  file_stream.seekg(0);
  std::ostringstream bytes;
  bytes << file_stream.rdbuf();
  file_stream.clear();
  // Moving the string stream lets str() hand over its buffer instead of copying the whole upload
  // (C++20).
  const pdf::Document doc = pdf::Document::open_memory(std::move(bytes).str());
  return extract_tables_from_pdf_document(doc, source_name);
}

std::vector<Record> extract_tables_from_pdf_upload(const std::filesystem::path& upload_file,
                                                   std::string_view source_name) {
  // The path only says where the bytes lie; the records carry `source_name`.
  return extract_tables_from_pdf(upload_file, source_name);
}

}  // namespace kav::ingest
