// Whole pages through MuPDF and the table finder: generated vouchers in every drawing
// variant, tables that go on over pages, and PDFs made by other producers.
#include <gtest/gtest.h>

#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"
#include "pdf/document.hpp"
#include "pdf/tables_test_support.hpp"

namespace kav::pdf {
namespace {

using test::_;
using test::table;

using kav::testing::Orientation;
using kav::testing::RuleStyle;
using kav::testing::VoucherSpec;

// The table a voucher page should give: optionally its header, then rows [first, last).
Table expected_rows(const VoucherSpec& layout, bool header, size_t first, size_t last) {
  Table t;
  auto add = [&](const std::vector<std::string>& r) {
    TableRow row;
    // An empty string in the layout stands for a cell without text. The page's table gives such a
    // cell as nullopt, so comparing it with "" would fail.
    for (const auto& c : r) row.push_back(c.empty() ? std::nullopt : Cell(c));
    t.push_back(row);
  };
  if (header) add(layout.header);
  for (size_t i = first; i < last; ++i) add(layout.rows[i]);
  return t;
}

using test::show;

// Both special cells sit in the first three rows, so a test that cuts the voucher to three rows
// still has them. Indexes count from 0 and leave out the header: rows[1][1] is the item name of
// S.No 2, and rows[2][3] the supplier of S.No 3.
VoucherSpec small_voucher() {
  VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(5);
  layout.rows[1][1] = "Paracetamol\n500 mg";  // wraps inside its cell
  layout.rows[2][3] = "";                     // no supplier
  return layout;
}

// Each variant changes only how the voucher is drawn, not its cells, so a single expectation,
// built from the layout itself, serves them all. A new variant needs just an entry here, as long
// as it leaves header and rows alone.
TEST(VoucherTables, EveryDrawingVariantGivesTheSameTable) {
  struct Variant {
    const char* name;
    void (*apply)(VoucherSpec&);
  };
  const Variant variants[] = {
      {"single rules", [](VoucherSpec&) {}},
      {"double rules 2 apart", [](VoucherSpec& s) { s.rules = RuleStyle::double_stroke; }},
      {"double rules 5 apart",
       [](VoucherSpec& s) {
         // Both fields are needed: the gap matters only with the double stroke, and the variant
         // before this one keeps the default gap.
         s.rules = RuleStyle::double_stroke;
         s.double_gap = 5;
       }},
      {"thin filled bars", [](VoucherSpec& s) { s.rules = RuleStyle::thin_filled; }},
      {"dashed inner rules", [](VoucherSpec& s) { s.rules = RuleStyle::dashed; }},
      {"corner gaps of 2.5", [](VoucherSpec& s) { s.corner_gap = 2.5; }},
      {"amounts over the right rule", [](VoucherSpec& s) { s.text_over_rule = 1.4; }},
      {"landscape on a /Rotate 90 page", [](VoucherSpec& s) { s.orientation = Orientation::rotated_page; }},
      {"sideways content", [](VoucherSpec& s) { s.orientation = Orientation::sideways; }},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    // A fresh voucher for each variant, so that one variant's settings do not carry over into the
    // next.
    VoucherSpec layout = small_voucher();
    v.apply(layout);
    const Page page = Document::open_memory(make_voucher_pdf(layout)).read_page(0);
    // An assertion that stops the test, because tables[0] is read next and an empty list would be
    // indexed out of range.
    ASSERT_EQ(page.tables.size(), 1u) << show(page.tables);
    EXPECT_EQ(page.tables[0], expected_rows(layout, true, 0, layout.rows.size())) << show(page.tables);
    // Compares the text only up to the end of the line that holds "Budget", which leaves the
    // table's own text out. If "Budget" is not found, both searches give npos and the whole text
    // is compared, so the check fails and shows it.
    EXPECT_EQ(page.text.substr(0, page.text.find('\n', page.text.find("Budget"))),
              "Issue Voucher\nIssue No: IV/117/2024 Issue Date: 15-07-2024\nBudget Head: Surgical Items");
  }
}

// Pairs with the 2.5 variant above: a gap of 2.5 at the corners still joins the rules and one of 4
// does not, so the two tests hold the tolerance between these values. With the corners open the
// page gives no table at all, not a partial one.
TEST(VoucherTables, CornerGapsWiderThanTheToleranceMakeNoTable) {
  VoucherSpec layout = small_voucher();
  layout.corner_gap = 4;
  EXPECT_TRUE(Document::open_memory(make_voucher_pdf(layout)).read_page(0).tables.empty());
}

TEST(VoucherTables, PageTextReadsEachTableRowOnceAfterTheHeadings) {
  VoucherSpec layout = small_voucher();
  // Three rows keep the wrapped item name and the missing supplier. In the page text the line
  // break inside the cell becomes a space, and the empty cell leaves no second space between
  // "B240003" and "04-04-2024".
  layout.rows.resize(3);
  // The tab parts two pieces of text on one line; the page text is expected to join them with a
  // single space.
  layout.heading_lines = {"Issue Voucher", "Issue No: IV/9/2024\tIssue Date: 01-04-2024",
                          "Budget Head: Drugs"};
  layout.footer_lines = {"Received by: Ward 4"};
  const Page page = Document::open_memory(make_voucher_pdf(layout)).read_page(0);
  EXPECT_EQ(page.text,
            "Issue Voucher\n"
            "Issue No: IV/9/2024 Issue Date: 01-04-2024\n"
            "Budget Head: Drugs\n"
            "S.No Item Name Batch No Supplier Mfg Date Exp Date Issued Qty Rate/Unit Cost\n"
            "1 Amoxicillin 250 mg Cap B240001 Care Pharma 02-02-2024 02-02-2026 17 15.25 259.25\n"
            "2 Paracetamol 500 mg B240002 City Surgicals 03-03-2024 03-03-2026 24 28.00 672.00\n"
            "3 Cotton Roll 500 g B240003 04-04-2024 04-04-2026 31 40.75 1263.25\n"
            "Received by: Ward 4");
}

// Twenty rows at eight to a page give pages of 8, 8 and 4 rows. All four mixes of open or closed
// breaks and repeated or single header are tried, since the last page part must be found without
// help from the others.
TEST(VoucherTables, TablesGoOnOverPages) {
  for (const bool open_breaks : {false, true}) {
    for (const bool repeat : {false, true}) {
      SCOPED_TRACE(std::string(open_breaks ? "open at breaks" : "closed") +
                   (repeat ? ", repeated header" : ""));
      VoucherSpec layout;
      layout.rows = kav::testing::sample_item_rows(20);
      layout.rows_per_page = 8;
      layout.open_at_page_break = open_breaks;
      layout.repeat_header = repeat;
      const Document doc = Document::open_memory(make_voucher_pdf(layout));
      ASSERT_EQ(doc.page_count(), 3);
      // Every page's part stands on the same column edges: the voucher's own.
      std::vector<double> edges{36};
      for (double w : kav::testing::default_column_widths(9)) edges.push_back(edges.back() + w);
      for (int p = 0; p < 3; ++p) {
        const Page page = doc.read_page(p);
        ASSERT_EQ(page.tables.size(), 1u) << "page " << p + 1;
        ASSERT_EQ(page.places.size(), 1u) << "page " << p + 1;
        // The counts must agree before the loop below indexes both lists with the same k.
        ASSERT_EQ(page.places[0].column_edges.size(), edges.size()) << "page " << p + 1;
        for (size_t k = 0; k < edges.size(); ++k)
          EXPECT_NEAR(page.places[0].column_edges[k], edges[k], 0.5) << "page " << p + 1 << ", edge " << k;
        // Half-open range of the rows on this page. For p = 2, first is 16 and last is min(24, 20)
        // = 20, which leaves the four remaining rows.
        const size_t first = static_cast<size_t>(p) * 8, last = std::min<size_t>(first + 8, 20);
        // Page 0 carries the header in every mix, later pages only when it is repeated. A repeated
        // header is expected to stay in its page's table: at this level the parts are neither
        // merged nor stripped.
        EXPECT_EQ(page.tables[0], expected_rows(layout, p == 0 || repeat, first, last))
            << "page " << p + 1 << "\n"
            << show(page.tables);
      }
    }
  }
}

std::filesystem::path fixture(const char* name) {
  return kav::testing::source_dir() / "tests/fixtures/pdfs" / name;
}

// Expected tables are written out by hand here, because these files were not made from a
// VoucherSpec that could supply them.
TEST(VoucherTables, OtherProducersPdfs) {
  // Shared by the plain file and the one with an owner password, which must give the same table.
  const Table reportlab = table({
      {"S.No", "Item Name", "Batch No.", "Supplier", "Exp. Date", "Issued Qty", "Rate", "Cost"},
      {"1", "Paracetamol 500 mg", "PC2401", "Care Pharma", "03/2026", "100", "1.20", "120.00"},
      {"2", "Amoxicillin\n250 mg Cap", "AM2402", "Medi Supplies", "05/2026", "50", "3.50", "175.00"},
      {"3", "Surgical Gloves 7.5", "SG2403", "City Surgicals", "12/2027", "200", "8.00", "1600.00"},
      {"4", "Cotton Roll 500 g", "CR2404", "Unity Traders", "01/2028", "20", "95.00", "1900.00"},
  });
  // text_start is only the beginning of the page text, so a case can stop before the parts it does
  // not check.
  struct Case {
    const char* file;
    Table table;
    const char* text_start;
  };
  // In the LibreOffice voucher `_` marks cells without text. Its last row is the total, 2250.00 +
  // 2160.00 + 735.00 = 5145.00, and it is expected to stay in the table like an item row.
  const Case cases[] = {
      {"reportlab_voucher.pdf", reportlab,
       "Issue Voucher\nIssue No: IV/204/2024 Issue Date: 02-08-2024\nBudget Head: Drugs\n"},
      // Opens without a password: only changing it is restricted.
      {"reportlab_owner_only.pdf", reportlab, "Issue Voucher\nIssue No: IV/204/2024"},
      {"libreoffice_voucher.pdf",
       table({
           {"S.No", "Item Name", "Batch No", "Supplier", "Issued Qty", "Rate/Unit", "Cost"},
           {"1", "Disposable Syringe 5 ml", "DS3101", "City Surgicals", "500", "4.50", "2250.00"},
           {"2", "IV Cannula 20G", "IC3102", "Care Pharma", "120", "18.00", "2160.00"},
           {"3", "Gauze Bandage\n10 cm", "GB3103", "Unity Traders", "60", "12.25", "735.00"},
           {_, "Total", _, _, _, _, "5145.00"},
       }),
       "Issue Voucher\nIssue No: IV/311/2024 Issue Date: 21-10-2024\nQuarter: Third Budget Head: Surgical "
       "Items\n"},
      // Drawn upright on a page turned by /Rotate 90: it reads sideways until turned back.
      {"reportlab_rotated.pdf",
       table({{"S.No", "Item Name", "Qty"}, {"1", "Gauze Bandage", "12"}, {"2", "Ringer Lactate", "30"}}),
       "Issue No: IV/9/2024 Issue Date: 10-01-2025\nS.No Item Name Qty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Document doc = Document::open_file(fixture(c.file));
    ASSERT_EQ(doc.page_count(), 1);
    const Page page = doc.read_page(0);
    ASSERT_EQ(page.tables.size(), 1u) << show(page.tables);
    EXPECT_EQ(page.tables[0], c.table) << show(page.tables);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with text_start.
    EXPECT_EQ(page.text.rfind(c.text_start, 0), 0u) << page.text;
  }
}

}  // namespace
}  // namespace kav::pdf
