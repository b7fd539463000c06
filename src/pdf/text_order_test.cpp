// Page text in reading order, from real PDF pages: however the labels and values were drawn,
// each label is followed by its value, lines run top to bottom, words get one space.
#include "pdf/text_order.hpp"

#include <gtest/gtest.h>

#include "fixtures/pdf_writer.hpp"
#include "pdf/document.hpp"

namespace kav::pdf {
namespace {

using kav::testing::PdfPage;

std::string text_of(const PdfPage& page) {
  return Document::open_memory(kav::testing::write_pdf({page})).read_page(0).text;
}

TEST(PageText, LabelsReadBeforeTheirValuesWhateverTheDrawingOrder) {
  struct Case {
    const char* name;
    PdfPage page;
  };
  PdfPage values_later;  // all labels first, every value later in the content stream
  values_later.text(36, 60, 10, "Issue No:")
      .text(300, 60, 10, "Issue Date:")
      .text(36, 80, 10, "Budget Head:");
  values_later.text(90, 60, 10, "IV/117/2024").text(360, 60, 10, "15-07-2024").text(106, 80, 10, "Surgical");
  PdfPage mixed_sizes;  // 14-pt labels with 9-pt values on the same baseline
  mixed_sizes.text(36, 60, 14, "Issue No:").text(110, 60, 9, "IV/117/2024");
  mixed_sizes.text(300, 60, 14, "Issue Date:").text(385, 60, 9, "15-07-2024");
  mixed_sizes.text(36, 82, 14, "Budget Head:").text(135, 82, 9, "Surgical");
  PdfPage bottom_first;  // lines drawn from the bottom of the page up, right to left
  bottom_first.text(106, 80, 10, "Surgical").text(36, 80, 10, "Budget Head:");
  bottom_first.text(360, 60, 10, "15-07-2024")
      .text(300, 60, 10, "Issue Date:")
      .text(90, 60, 10, "IV/117/2024");
  bottom_first.text(36, 60, 10, "Issue No:");
  PdfPage offset_values;  // values printed a little lower than their labels (filled-in forms)
  offset_values.text(36, 60, 10, "Issue No:").text(90, 61.5, 10, "IV/117/2024");
  offset_values.text(300, 60, 10, "Issue Date:").text(360, 58.8, 10, "15-07-2024");
  offset_values.text(36, 80, 10, "Budget Head:").text(106, 81, 10, "Surgical");
  const Case cases[] = {{"values later", values_later},
                        {"mixed sizes", mixed_sizes},
                        {"bottom first", bottom_first},
                        {"offset values", offset_values}};
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(c.page), "Issue No: IV/117/2024 Issue Date: 15-07-2024\nBudget Head: Surgical")
        << c.name;
  }
}

TEST(PageText, WordsAreSplitAtSpacesAndWideGapsOnly) {
  PdfPage p;
  // Drawn glyph by glyph at their natural advance: one word.
  double x = 36;
  for (char c : std::string("Voucher")) {
    p.text(x, 60, 10, std::string(1, c));
    x += PdfPage::text_width(std::string(1, c), 10);
  }
  // Two runs a small kerning gap apart (< a quarter of the size): still one word.
  p.text(36, 80, 10, "Sur").text(36 + PdfPage::text_width("Sur", 10) + 1.5, 80, 10, "gical");
  // Two runs a word gap apart without a space glyph; several spaces count once.
  p.text(36, 100, 10, "Budget").text(36 + PdfPage::text_width("Budget", 10) + 3, 100, 10, "Head:   Drugs");
  EXPECT_EQ(text_of(p), "Voucher\nSurgical\nBudget Head: Drugs");
}

TEST(PageText, ASmallerValueJustAfterItsLabelIsAWordOfItsOwn) {
  // The gap is measured against the smaller size: 3 points is a word gap for the 9-pt value.
  PdfPage p;
  p.text(36, 60, 14, "Issue No:").text(36 + PdfPage::text_width("Issue No:", 14) + 3, 60, 9, "IV/117");
  p.text(36, 90, 14, "Sur").text(36 + PdfPage::text_width("Sur", 14) + 1.5, 90, 9, "gical");
  EXPECT_EQ(text_of(p), "Issue No: IV/117\nSurgical");
}

TEST(PageText, NearbyLinesStaySeparate) {
  PdfPage p;
  p.text(36, 60, 9, "Issue Voucher");
  p.text(36, 70, 9, "Issue No: 12");  // 10 below: a line of its own
  p.text(36, 81, 14, "Budget Head");  // a larger line just below a small one
  p.text(36, 90, 9, "Drugs");
  EXPECT_EQ(text_of(p), "Issue Voucher\nIssue No: 12\nBudget Head\nDrugs");
}

TEST(PageText, TwoLineLabelCellReadsBeforeItsCentredValue) {
  // A ruled issue box: the label cell holds "Issue" over "Date", the value sits centred
  // between those two lines in the next cell; the item table follows.
  PdfPage p;
  for (double y : {50.0, 80.0}) p.line(36, y, 336, y);
  for (double x : {36.0, 136.0, 336.0}) p.line(x, 50, x, 80);
  p.text(40, 62, 9, "Issue").text(40, 74, 9, "Date");
  p.text(140, 68, 9, "15-07-2024");
  p.text(36, 40, 9, "Issue Voucher");
  for (double y : {100.0, 115.0, 130.0}) p.line(36, y, 336, y);
  for (double x : {36.0, 136.0, 336.0}) p.line(x, 100, x, 130);
  p.text(40, 111, 9, "Item Name").text(140, 111, 9, "Cost");
  p.text(40, 126, 9, "Gloves").text(140, 126, 9, "12.00");
  p.text(36, 150, 9, "Signature");
  EXPECT_EQ(text_of(p), "Issue Voucher\nIssue Date 15-07-2024\nItem Name Cost\nGloves 12.00\nSignature");
}

TEST(PageText, OverprintedTextReadsOnce) {
  // Labels drawn twice 0.2 apart to look bold, in the running text and in a table cell.
  PdfPage p;
  p.text(36, 40, 10, "Issue No: 7").text(36.2, 40.2, 10, "Issue No: 7");
  p.text(36, 60, 10, "Roll").text(80, 60, 10, "llama");  // real double letters stay
  for (double y : {80.0, 95.0, 110.0}) p.line(36, y, 236, y);
  for (double x : {36.0, 136.0, 236.0}) p.line(x, 80, x, 110);
  p.text(40, 91, 9, "Item Name").text(40.2, 91, 9, "Item Name").text(140, 91, 9, "Qty");
  p.text(40, 106, 9, "Gloves").text(140, 106, 9, "12");
  const Page page = Document::open_memory(kav::testing::write_pdf({p})).read_page(0);
  EXPECT_EQ(page.text, "Issue No: 7\nRoll llama\nItem Name Qty\nGloves 12");
  ASSERT_EQ(page.tables.size(), 1u);
  EXPECT_EQ(page.tables[0][0][0], Cell("Item Name"));
}

TEST(PageText, WithoutTablesOrGlyphs) {
  EXPECT_EQ(page_text({}), "");
  EXPECT_EQ(text_of(PdfPage().line(10, 10, 200, 10)), "");
  // Geometry built by hand, all on one structured-text line: split by baseline.
  std::vector<Glyph> glyphs;
  auto glyph = [&](char32_t c, double x, double base) {
    Glyph g;
    g.c = c;
    g.box = {x, base - 8, x + 5, base + 2};
    g.origin_x = x;
    g.origin_y = base;
    g.size = 10;
    glyphs.push_back(g);
  };
  glyph(U'b', 10, 40);
  glyph(U'a', 10, 20);
  glyph(U'\u00e9', 15, 20);
  EXPECT_EQ(page_text(glyphs), "a\u00e9\nb");
}

}  // namespace
}  // namespace kav::pdf
