/*
 * Checks how tables on pages become records, first with pages built in memory, then with PDF
 * files. The in-memory tests write tables as rows of C strings, turn them into pdf::Page values
 * and hand them to read(), which feeds one DocumentExtraction in page order; header names, column
 * edges and page context therefore carry over within one read() call and not between calls. Tests
 * that depend on where a table stands use placed_page(), since page() gives no places. Values are
 * compared through get(), which keeps an absent key apart from an empty value.
 */
#include "app/ingest/extraction.hpp"
#include "app/ingest/mapping.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"

namespace kav::ingest {
namespace {

using Rows = std::vector<std::vector<const char*>>;  // nullptr = absent cell

// Rows keep the length they were written with, so a test can hand over short and overlong rows as
// they are.
pdf::Table table(const Rows& rows) {
  pdf::Table t;
  for (const auto& r : rows) {
    pdf::TableRow row;
    // nullptr must be caught here, as a string cannot be built from it; it becomes a cell without
    // a value, while "" and " " stay cells with a value.
    for (const char* c : r) row.push_back(c ? pdf::Cell(c) : std::nullopt);
    t.push_back(row);
  }
  return t;
}

// Leaves `places` empty, so the place of these tables is not known. Tables of two rows or more are
// still read as continuations then, one-row data tables are not.
pdf::Page page(std::string text, std::vector<pdf::Table> tables) {
  pdf::Page p;
  p.text = std::move(text);
  p.tables = std::move(tables);
  return p;
}

// A table with where it stands: its column edges (none: its place is not known).
struct Placed {
  pdf::Table table;
  // n columns have n + 1 edges, in points from left to right.
  std::vector<double> edges;
};

// Stacks the tables down the page in the order given: the first spans 40 to 60, the second 80 to
// 100. A test thus says "above" or "below" by order alone.
pdf::Page placed_page(std::vector<Placed> tables) {
  pdf::Page p;
  double top = 40;
  for (auto& t : tables) {
    pdf::TablePlace place;
    // front() and back() need at least one edge, hence the check; without edges the place stays
    // default-built, which means not known.
    if (!t.edges.empty()) place = {{t.edges.front(), top, t.edges.back(), top + 20}, t.edges};
    top += 40;
    p.tables.push_back(std::move(t.table));
    // Pushed for every table, known place or not, so that places[i] belongs to tables[i].
    p.places.push_back(std::move(place));
  }
  return p;
}

// Records of the given pages, read as one document.
std::vector<Record> read(const std::vector<pdf::Page>& pages, const char* name = "v.pdf") {
  // A new object for each call, so nothing learnt from one list of pages reaches the next.
  DocumentExtraction doc(name);
  std::vector<Record> out;
  int n = 0;
  for (const auto& p : pages) {
    // Counted up before the call: pages are numbered from 1, which is what source_page is compared
    // with.
    auto r = doc.next_page(p, ++n).records;
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// The marker differs from "", so an expectation of "" also proves that the key exists.
std::string get(const Record& r, std::string_view key) {
  const std::string* v = r.values.find(key);
  return v ? *v : "<absent>";
}

const Rows ITEM_HEADER = {{"S.No", "Item Name", "Qty"}};

// Works on its own copy of `rows`; the header becomes row 0 and the data rows move down by one.
Rows with_header(Rows rows) {
  rows.insert(rows.begin(), ITEM_HEADER.front());
  return rows;
}

// The first table has four rows once the cell-less one is inserted; the blank row and that one go,
// which leaves header and data row. `lone` starts with two rows, but its second has no text, so
// one row is left and the whole table is dropped.
TEST(CleanTables, DropsEmptyRowsAndShortTablesAndCollapsesSpace) {
  pdf::Table t =
      table({{nullptr, " ", "\n"}, {" S.No ", "Item\nName", nullptr}, {"1", "Paracetamol\n 500 mg", ""}});
  t.insert(t.begin() + 1, pdf::TableRow{});
  const pdf::Table lone = table({{"Budget Head", "Drug"}, {nullptr, nullptr}});
  const auto cleaned = clean_tables({t, lone});
  ASSERT_EQ(cleaned.size(), 1u);
  EXPECT_EQ(cleaned[0], (CleanTable{{"S.No", "Item Name", ""}, {"1", "Paracetamol 500 mg", ""}}));
}

// Each case is a document of its own, so a header that is not recognised has no earlier one to
// fall back on and the data row below it gives no record.
TEST(Extraction, HeaderTableTest) {
  struct Case {
    std::vector<const char*> header;
    bool item_table;
  };
  // The last two are near misses: an item name with only quantity and total value beside it, and
  // serial, batch and cost columns without any item name.
  const Case cases[] = {
      {{"S.No", "Item Name", "Qty"}, true},   {{"Item Name / Medicine Name", "Cost"}, true},
      {{"Medicine", "Batch No."}, true},      {{"Item Name", "Qty", "Total Value"}, false},
      {{"S.No", "Batch No.", "Cost"}, false},
  };
  for (const Case& c : cases) {
    const auto records = read({page("", {table({c.header, {"1", "X", "2"}})})});
    EXPECT_EQ(records.size(), c.item_table ? 1u : 0u) << c.header[0] << " " << c.header[1];
  }
}

// "Rate" and "Cost" both map to the key cost: row 1 has "12" then "", so "" stays; row 3 has "5"
// then "6", so "6" stays. The nameless third header cell becomes column_3, and row 3 with its six
// cells stretches the header to column_6.
TEST(Extraction, RowsKeyedByHeaderNames) {
  const auto records = read({page("", {table({{"S.No", "Item Name", nullptr, "Rate", "Cost"},
                                              {"1", "Paracetamol", "x", "12", ""},
                                              {"2", "Gauze"},
                                              {"3", "Cotton", "y", "5", "6", "extra"}})})});
  ASSERT_EQ(records.size(), 3u);
  const Record& r = records[0];
  EXPECT_EQ(r.source_file, "v.pdf");
  EXPECT_EQ(r.source_page, 1);
  EXPECT_EQ(get(r, "s_no"), "1");
  EXPECT_EQ(get(r, "medicine_name"), "Paracetamol");
  EXPECT_EQ(get(r, "column_3"), "x");
  EXPECT_EQ(get(r, "cost"), "") << "the later of two equal names wins, even when empty";
  // Order of the entries: each name at the place it was first set.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.values.entries()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"s_no", "medicine_name", "column_3", "cost", "column_6"}));
  EXPECT_EQ(get(records[1], "cost"), "") << "short row";
  EXPECT_EQ(get(records[2], "cost"), "6");
  EXPECT_EQ(get(records[2], "column_6"), "extra") << "the header row is as long as the longest row";
}

// Unlike a header table, a continuation table does not widen the header: "extra" is a fourth cell
// under three names and is dropped. The row with only "3" is filled up with empty values instead.
TEST(Extraction, LongDataRowBeyondHeadersInUseLosesItsExtraCells) {
  const auto records = read({page("", {table(with_header({{"1", "A", "2"}}))}),
                             page("", {table({{"2", "B", "3", "extra"}, {"3"}})})});
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].values.entries().size(), 3u);
  EXPECT_EQ(get(records[2], "medicine_name"), "");
}

// Six records are expected: one from page 1, two from page 2, one from page 3 and two from page 4.
// The budget table on page 1 gives none because no header is known when it is reached.
TEST(Extraction, ContinuationTablesAndRepeatedHeaders) {
  const auto records = read({
      page("", {table({{"Budget Head", "Allocated"}, {"Drug", "5000"}}),  // before any header table
                table(with_header({{"1", "Paracetamol", "10"}}))}),
      page("", {table({{"2", "Gauze", "5"}, {"3", "Cotton", "1"}})}),        // no header: continuation
      page("", {table(with_header({{"4", "Bandage", "2"}}))}),               // header repeated
      page("", {table({{"Allocated Budget", "5000"}, {"Balance", "10"}})}),  // after a header: records
  });
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(get(records[0], "medicine_name"), "Paracetamol");
  EXPECT_EQ(records[1].source_page, 2);
  EXPECT_EQ(get(records[1], "s_no"), "2");
  EXPECT_EQ(get(records[1], "quantity"), "5");
  EXPECT_EQ(get(records[3], "s_no"), "4");
  EXPECT_EQ(records[3].source_page, 3);
  // Cells are matched by position alone, so the first cell lands under S.No and the second under
  // Item Name, whatever they say.
  EXPECT_EQ(get(records[4], "s_no"), "Allocated Budget");
  EXPECT_EQ(get(records[5], "medicine_name"), "10");
}

// Four edges for three columns: 36 to 66, 66 to 250 and 250 to 300.
const std::vector<double> ITEM_EDGES = {36, 66, 250, 300};  // of the ITEM_HEADER columns

// Page 1 gives nothing, as there is no item table yet to continue. The lone header on page 2 gives
// no record but names the columns for pages 3 and 4, and the budget strip on page 3 must not
// replace them, or the row on page 4 would no longer line up.
TEST(Extraction, OneRowTablesOnlyContinueAnItemTable) {
  const auto records = read({
      placed_page({{table({{"1", "Before any header", "2"}}), ITEM_EDGES}}),
      placed_page({{table({{"S.No", "Item Name", "Qty"}}), ITEM_EDGES}}),  // header row alone at a page foot
      placed_page({{table({{"1", "Paracetamol", "10"}, {"2", "Gauze", "5"}}), ITEM_EDGES},
                   {table({{"Budget Head", "Drug"}}), {36, 150, 300}}}),  // one-row table: no context from it
      placed_page({{table({{"3", "Cotton", "1"}}), ITEM_EDGES}}),  // the last row alone on the next page
  });
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(get(records[0], "medicine_name"), "Paracetamol");
  EXPECT_EQ(get(records[1], "medicine_name"), "Gauze");
  EXPECT_EQ(get(records[2], "medicine_name"), "Cotton");
  EXPECT_EQ(records[2].source_page, 4);
}

// A one-row table on a later page is taken as the item table's last row, carried over by a
// page break, only when it has as many cells as the item table's header row, lines up with
// its columns and stands at the top of its page (no part of the item table above it).
TEST(Extraction, OneRowTableContinuesTheItemTableOnlyAsItsCarriedRow) {
  const pdf::Table carried = table({{"3", "Cotton", "1"}});
  struct Case {
    const char* what;
    std::vector<Placed> next_page;
    std::vector<std::string> s_nos;  // of the next page's records
  };
  // The tolerance holds for each edge and includes its limit: {38, 64, 252, 297} is off by 2, 2, 2
  // and 3 points and passes, while 71 against 66 is off by 5 and fails. The two-row info box gives
  // records by position, yet its columns do not line up, so it is no part of the item table and
  // the carried row below it still counts.
  const std::vector<Case> cases = {
      {"the carried row", {{carried, ITEM_EDGES}}, {"3"}},
      {"its columns within 3 pt", {{carried, {38, 64, 252, 297}}}, {"3"}},
      {"below a page strip",
       {{table({{"Issue No: IV/12/2024", "Page 2 of 2"}}), {36, 200, 300}}, {carried, ITEM_EDGES}},
       {"3"}},
      {"below an info box of other columns",
       {{table({{"Issue No", "IV/12"}, {"Date", "1-1"}}), {36, 200, 300}}, {carried, ITEM_EDGES}},
       {"Issue No", "Date", "3"}},
      {"a strip of other cells", {{table({{"Issue No: IV/12/2024", "Page 2 of 2"}}), {36, 200, 300}}}, {}},
      {"as many cells, not lined up", {{table({{"12", "Page 2", "of 2"}}), {36, 150, 200, 300}}}, {}},
      {"lined up but for 5 pt", {{carried, {36, 71, 250, 300}}}, {}},
      {"more cells", {{table({{"3", "Cotton", "1", "x"}}), {36, 66, 250, 280, 300}}}, {}},
      {"below a part of the item table",
       {{table({{"3", "Cotton", "1"}, {"4", "Gauze", "2"}}), ITEM_EDGES},
        {table({{"5", "Lint", "1"}}), ITEM_EDGES}},
       {"3", "4"}},
      {"below a header table",
       {{table(with_header({{"3", "Cotton", "1"}})), ITEM_EDGES}, {table({{"4", "Gauze", "2"}}), ITEM_EDGES}},
       {"3"}},
      {"its place unknown", {{carried, {}}}, {}},
  };
  for (const Case& c : cases) {
    // Page 1 sets up the item table and gives two records of its own, which the filter on
    // source_page leaves out.
    const auto records =
        read({placed_page({{table(with_header({{"1", "A", "2"}, {"2", "B", "3"}})), ITEM_EDGES}}),
              placed_page(c.next_page)});
    std::vector<std::string> s_nos;
    for (const Record& r : records)
      if (r.source_page == 2) s_nos.push_back(get(r, "s_no"));
    EXPECT_EQ(s_nos, c.s_nos) << c.what;
  }
}

// Title, section and totals rows that span the item table are rows of it (one cell of text):
// the header below the titles still names the columns, and those rows store no items.
TEST(Extraction, FullWidthRowsOfTheItemTableStoreNoItems) {
  // Runs extraction and dedupe_fixed_records together and keeps only the mapped values, so the
  // comparison does not tell which of the two steps kept a spanning row from becoming an item.
  auto stored = [](const std::vector<pdf::Page>& pages) {
    std::vector<Mapped> out;
    for (const MappedRecord& r : dedupe_fixed_records(read(pages))) out.push_back(r.values);
    return out;
  };
  const auto plain =
      stored({page("", {table(with_header({{"1", "Paracetamol", "10"}, {"2", "Gauze", "5"}}))}),
              page("", {table({{"3", "Cotton", "1"}, {"4", "Lint", "2"}})})});
  ASSERT_EQ(plain.size(), 4u);
  // The same four items on the same pages as in `plain`, with titles above the header, sections
  // between items and totals below them.
  const auto spanning = stored({
      page("", {table({{"ISSUE VOUCHER", nullptr, nullptr},
                       {"Medical Store", nullptr, nullptr},
                       {"S.No", "Item Name", "Qty"},
                       {"DRUGS", nullptr, nullptr},
                       {"1", "Paracetamol", "10"},
                       {"SURGICAL", nullptr, nullptr},
                       {"2", "Gauze", "5"},
                       {"Sub-total 15", nullptr, nullptr}})}),
      page("", {table({{"SURGICAL (continued)", nullptr, nullptr},
                       {"3", "Cotton", "1"},
                       {"4", "Lint", "2"},
                       {"Total 18", nullptr, nullptr},
                       {"Amount in words: eighteen", nullptr, nullptr}})}),
  });
  // Vectors are compared element by element, so the order of the items must match too.
  EXPECT_EQ(spanning, plain);
}

// The third table must follow the second header, not the first: "C" is then the name and "8" the
// cost, whereas under S.No, Item Name, Qty the name would be "3".
TEST(Extraction, LaterHeaderTableReplacesTheHeadersInUse) {
  const auto records = read({page(
      "", {table(with_header({{"1", "A", "2"}})), table({{"Item Name", "S.No", "Cost"}, {"B", "2", "9"}}),
           table({{"C", "3", "8"}, {"D", "4", "7"}})})});
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(get(records[2], "medicine_name"), "C");
  EXPECT_EQ(get(records[2], "cost"), "8");
}

// Each page gives two records, so records 0 and 1 are from page 1, 2 and 3 from page 2, and so on.
// Later pages hold two rows because a one-row table without a known place would not be read.
TEST(Extraction, PageContextFillsRowsAndCarriesOver) {
  const auto records = read({
      page("Issue No: IV/1 Issue Date: 15-07-2024\nBudget Head: Drugs",
           {table({{"S.No", "Item Name", "Issue Date"}, {"1", "A", "01-01-2025"}, {"2", "B", ""}})}),
      page("nothing here", {table({{"3", "C", ""}, {"3a", "C", ""}})}),
      page("Issue No: IV/2 Quarter: Q4", {table({{"4", "D", ""}, {"4a", "D", ""}})}),
      page("Issue Date: 10-10-2024", {table({{"5", "E", ""}, {"5a", "E", ""}})}),
  });
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(get(records[0], "issue_date"), "01-01-2025") << "the row's own date wins, unchanged";
  EXPECT_EQ(get(records[0], "issue_number"), "IV/1");
  EXPECT_EQ(get(records[0], "category"), "DRUG");
  // The row's own cell is empty, so the page's 15-07-2024 fills it, rewritten as year-month-day.
  EXPECT_EQ(get(records[1], "issue_date"), "2024-07-15");
  // Quarters count from April here: July falls in Q2, and the October date of page 4 in Q3.
  EXPECT_EQ(get(records[1], "quarter"), "Q2");
  EXPECT_EQ(get(records[2], "issue_number"), "IV/1");
  EXPECT_EQ(get(records[2], "issue_date"), "2024-07-15");
  EXPECT_EQ(get(records[4], "issue_number"), "IV/2");
  EXPECT_EQ(get(records[4], "issue_date"), "2024-07-15");
  EXPECT_EQ(get(records[4], "quarter"), "Q4") << "a named quarter wins over the carried date";
  EXPECT_EQ(get(records[6], "quarter"), "Q3") << "a page's own date gives its quarter, not the carried one";
  EXPECT_EQ(get(records[6], "issue_number"), "IV/2");
  // The budget head stands on page 1 only and must survive three page changes, even though other
  // context values were replaced on the way.
  EXPECT_EQ(get(records[7], "category"), "DRUG");
}

// Context that was never found leaves the key out altogether; it is not stored as an empty value.
TEST(Extraction, PagesBeforeAnyContextStayEmptyAndRowsWithoutContextGetNoEntries) {
  const auto records = read({page("", {table(with_header({{"1", "A", "2"}}))})});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].values.find("issue_number"), nullptr);
  EXPECT_EQ(records[0].values.find("category"), nullptr);
}

// The second table has two rows and no header. Had the header of the first call been kept, it
// would give two records instead of none.
TEST(Extraction, EachDocumentStartsAfresh) {
  const auto first = read({page("Issue No: IV/9", {table(with_header({{"1", "A", "2"}}))})});
  const auto second = read({page("", {table({{"2", "B", "3"}, {"3", "C", "4"}})})});
  EXPECT_EQ(first.size(), 1u);
  EXPECT_TRUE(second.empty());
}

}  // namespace
}  // namespace kav::ingest

namespace kav::ingest {
namespace {

// Seven rows at three to a page split into 3, 3 and 1. The last page thus holds a one-row table
// without a header, which is read only if the places found in a real PDF line up with the item
// table.
TEST(ExtractTablesFromPdf, VoucherOverPagesWithoutRepeatedHeader) {
  testing::TempRunDir dir;
  testing::VoucherSpec layout;
  layout.rows = testing::sample_item_rows(7);
  layout.rows_per_page = 3;
  layout.repeat_header = false;
  std::filesystem::create_directories("in");
  testing::write_file("in/IV-117.pdf", testing::make_voucher_pdf(layout));

  const auto records = extract_tables_from_pdf("in/IV-117.pdf");
  ASSERT_EQ(records.size(), 7u);
  const int pages[] = {1, 1, 1, 2, 2, 2, 3};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].source_file, "IV-117.pdf");
    EXPECT_EQ(records[i].source_page, pages[i]);
    EXPECT_EQ(get(records[i], "s_no"), std::to_string(i + 1));
    EXPECT_EQ(get(records[i], "issue_number"), "IV/117/2024") << "carried to later pages";
    EXPECT_EQ(get(records[i], "category"), "SURGICAL");
  }
  // Index 3 is the first row of page 2, where the column names come from page 1.
  EXPECT_EQ(get(records[3], "medicine_name"), layout.rows[3][1]);

  // The same bytes through the stream route: the record takes the caller's name, unchanged, in
  // place of the file's base name, and its values stay equal.
  std::ifstream upload("in/IV-117.pdf", std::ios::binary);
  const auto from_stream = extract_tables_from_pdf_upload(upload, "as sent.pdf");
  ASSERT_EQ(from_stream.size(), records.size());
  EXPECT_EQ(from_stream[6].source_file, "as sent.pdf");
  EXPECT_EQ(from_stream[6].values, records[6].values);
}

// Empty, non-PDF, missing and encrypted files must all surface as pdf::Error, so a caller needs
// one handler. EXPECT_THROW accepts derived types as well, DamagedFileError among them.
TEST(ExtractTablesFromPdf, UnreadableFilesFailWithTheReadersError) {
  testing::TempRunDir dir;
  testing::write_file("zero.pdf", "");
  testing::write_file("text.pdf", "just text");
  for (const char* name : {"zero.pdf", "text.pdf", "missing.pdf"})
    EXPECT_THROW(extract_tables_from_pdf(name), pdf::Error) << name;
  EXPECT_THROW(extract_tables_from_pdf(testing::source_dir() / "tests/fixtures/pdfs/reportlab_encrypted.pdf"),
               pdf::Error);
}

// Reads a stored fixture rather than the output of make_voucher_pdf, so the result does not rest
// on the tests' own writer.
TEST(ExtractTablesFromPdf, RealProducerVoucher) {
  const auto records =
      extract_tables_from_pdf(testing::source_dir() / "tests/fixtures/pdfs/libreoffice_voucher.pdf");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].source_file, "libreoffice_voucher.pdf");
  EXPECT_EQ(get(records[0], "issue_number"), "IV/311/2024");
  EXPECT_EQ(get(records[0], "issue_date"), "2024-10-21");
}

}  // namespace
}  // namespace kav::ingest
