// Cell text through MuPDF on generated pages: space glyphs drawn under the glyphs beside
// them, the lines of a merged cell however they were drawn, and text running up or down the
// page. Each case asserts the whole table and the row it gives in the page text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/pdf_writer.hpp"
#include "pdf/document.hpp"
#include "pdf/tables_test_support.hpp"

namespace kav::pdf {
namespace {

using test::_;
using test::table;

using kav::testing::PdfPage;
using test::show;

std::string num(double v) {
  std::string s = std::to_string(v);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

// Text in 9-pt Helvetica from baseline (x, y) (page space, y down) running up the page
// (`up`) or down it.
void turned_text(PdfPage& p, double x, double y, bool up, const std::string& s) {
  p.raw("BT /F1 9 Tf " + std::string(up ? "0 1 -1 0 " : "0 -1 1 0 ") + num(x) + " " + num(p.height() - y) +
        " Tm (" + s + ") Tj ET");
}

// A page-space baseline for raw operators.
std::string at(const PdfPage& p, double x, double y) { return num(x) + " " + num(p.height() - y) + " Td "; }

// Rules at xs across ys; `open` lists the (column, row rule) pairs left out, for merged cells:
// the rule at ys[row] is not drawn across column [xs[column], xs[column + 1]].
PdfPage grid(const std::vector<double>& xs, const std::vector<double>& ys,
             const std::vector<std::pair<int, int>>& open = {}) {
  PdfPage p;
  for (double x : xs) p.line(x, ys.front(), x, ys.back());
  for (std::size_t r = 0; r < ys.size(); ++r) {
    for (std::size_t c = 0; c + 1 < xs.size(); ++c) {
      bool drawn = true;
      for (const auto& [oc, orow] : open) drawn = drawn && !(oc == int(c) && orow == int(r));
      if (drawn) p.line(xs[c], ys[r], xs[c + 1], ys[r]);
    }
  }
  return p;
}

// Item | Date | Supplier; the dates drawn as a producer of justified text draws them, each
// character followed by a space glyph that the next character is then drawn over.
PdfPage date_page() {
  PdfPage p = grid({100, 200, 300, 420}, {100, 120, 140, 160});
  p.text(105, 115, 9, "Item").text(205, 115, 9, "Date").text(305, 115, 9, "Supplier");
  p.text(105, 135, 9, "Gauze").text(105, 155, 9, "Tape");
  const std::string overlapped =
      "[(0 ) 250 (3 ) 250 (/ ) 250 (2 ) 250 (5 ) 250 (/ ) 250 (2 ) 250 (0 ) 250 (1 ) 250 (6)] TJ";
  p.raw("BT /F1 9 Tf " + at(p, 205, 135) + overlapped + " ET");
  // the same drawn twice, 0.3 apart, to look bold
  for (double d : {0.0, 0.3}) {
    p.raw("BT /F1 9 Tf " + at(p, 205 + d, 155) +
          "[(0 ) 250 (4 ) 250 (/ ) 250 (0 ) 250 (1 ) 250 (/ ) 250 (2 ) 250 (0 ) 250 (1 ) 250 (7)] TJ ET");
  }
  p.text(305, 135, 9, "Care Pharma");
  // word spacing a little tighter than the font's space: still two words
  p.raw("BT /F1 9 Tf -1 Tw " + at(p, 305, 155) + "(City Surgicals) Tj ET");
  return p;
}

// Item | Supplier | Qty, the supplier cell spanning the three item rows; `draw` puts its
// three lines into the cell at x 205, baselines 137, 149 and 161.
PdfPage merged_page(void (*draw)(PdfPage&)) {
  PdfPage p = grid({100, 200, 300, 400}, {100, 120, 140, 160, 180}, {{1, 2}, {1, 3}});
  p.text(105, 115, 9, "Item").text(205, 115, 9, "Supplier").text(305, 115, 9, "Qty");
  p.text(105, 135, 9, "Gauze").text(305, 135, 9, "10");
  p.text(105, 155, 9, "Tape").text(305, 155, 9, "4");
  p.text(105, 175, 9, "Lint").text(305, 175, 9, "2");
  draw(p);
  return p;
}

const Table kMerged = table(
    {{"Item", "Supplier", "Qty"}, {"Gauze", "Care\nPharma\nLtd", "10"}, {"Tape", _, "4"}, {"Lint", _, "2"}});

// A header row of text running up and down the page over two item rows.
PdfPage vertical_header_page() {
  PdfPage p = grid({100, 200, 250, 300, 350}, {100, 160, 180, 200});
  p.text(105, 155, 9, "Item");
  turned_text(p, 218, 155, true, "Batch");  // two lines: the second to the right of the first
  turned_text(p, 230, 155, true, "No.");
  turned_text(p, 278, 156, true, "Issued Qty");
  turned_text(p, 322, 105, false, "Rate");
  p.text(105, 175, 9, "Gauze roll")
      .text(205, 175, 9, "PC2401")
      .text(255, 175, 9, "100")
      .text(305, 175, 9, "1.20");
  p.text(105, 195, 9, "Cotton wool")
      .text(205, 195, 9, "CW77")
      .text(255, 195, 9, "20")
      .text(305, 195, 9, "95.00");
  return p;
}

// Group | Item | Qty, the group's name running up a cell that spans the three item rows.
PdfPage vertical_merged_page() {
  PdfPage p = grid({100, 130, 250, 300}, {100, 120, 140, 160, 180}, {{0, 2}, {0, 3}});
  p.text(103, 115, 9, "Grp").text(135, 115, 9, "Item").text(255, 115, 9, "Qty");
  turned_text(p, 118, 172, true, "DRUGS");
  p.text(135, 135, 9, "Gauze").text(255, 135, 9, "10");
  p.text(135, 155, 9, "Tape").text(255, 155, 9, "4");
  p.text(135, 175, 9, "Lint").text(255, 175, 9, "2");
  return p;
}

TEST(CellText, OverlapsMergedCellsAndTurnedText) {
  struct Case {
    const char* name;
    PdfPage page;
    Table table;
    const char* page_line;  // a row of the table as the page text reads it
  };
  const Case cases[] = {
      {"space glyphs under the digits of a date; real word spaces stay", date_page(),
       table({{"Item", "Date", "Supplier"},
              {"Gauze", "03/25/2016", "Care Pharma"},
              {"Tape", "04/01/2017", "City Surgicals"}}),
       "Gauze 03/25/2016 Care Pharma"},
      {"merged cell, lines drawn top to bottom", merged_page([](PdfPage& p) {
         p.text(205, 137, 9, "Care").text(205, 149, 9, "Pharma").text(205, 161, 9, "Ltd");
       }),
       kMerged, "Gauze Care Pharma Ltd 10"},
      {"merged cell, lines drawn bottom to top", merged_page([](PdfPage& p) {
         p.text(205, 161, 9, "Ltd").text(205, 149, 9, "Pharma").text(205, 137, 9, "Care");
       }),
       kMerged, "Gauze Care Pharma Ltd 10"},
      {"merged cell, one text object moving down line by line", merged_page([](PdfPage& p) {
         p.raw("BT /F1 9 Tf 12 TL " + at(p, 205, 137) + "(Care) Tj T* (Pharma) Tj T* (Ltd) Tj ET");
       }),
       kMerged, "Gauze Care Pharma Ltd 10"},
      {"merged cell, centred lines 9 apart in two sizes, the last drawn first", merged_page([](PdfPage& p) {
         p.text(240, 155, 9, "Ltd").text(235, 137, 9, "Care").text(230, 146, 7, "Pharma");
       }),
       kMerged, "Gauze Care Pharma Ltd 10"},
      {"header text running up and down the page", vertical_header_page(),
       table({{"Item", "Batch\nNo.", "Issued Qty", "Rate"},
              {"Gauze roll", "PC2401", "100", "1.20"},
              {"Cotton wool", "CW77", "20", "95.00"}}),
       "Item Batch No. Issued Qty Rate"},
      {"a merged cell's text running up", vertical_merged_page(),
       table({{"Grp", "Item", "Qty"}, {"DRUGS", "Gauze", "10"}, {_, "Tape", "4"}, {_, "Lint", "2"}}),
       "DRUGS Gauze 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Page page = Document::open_memory(kav::testing::write_pdf({c.page})).read_page(0);
    ASSERT_EQ(page.tables.size(), 1u) << show(page.tables);
    EXPECT_EQ(page.tables[0], c.table) << show(page.tables);
    EXPECT_NE(("\n" + page.text + "\n").find(std::string("\n") + c.page_line + "\n"), std::string::npos)
        << page.text;
  }
}

}  // namespace
}  // namespace kav::pdf
