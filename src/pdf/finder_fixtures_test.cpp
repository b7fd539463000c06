// Whole generated pages through MuPDF and the table finder, one per kind of drawing that
// hides a table or fakes one: full-width rows, shading instead of rules, frames around the
// grid, rules drawn with a pattern, a chart's gridlines. Each case gives every table of
// its page.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/pdf_writer.hpp"
#include "pdf/document.hpp"
#include "pdf/tables_test_support.hpp"

namespace kav::pdf {
namespace {

using test::_;
using test::Rows;
using test::table;

using kav::testing::PdfObject;
using kav::testing::PdfPage;
using test::show;

constexpr double kH = 842;  // page height

// `re` operands of a rectangle given by its top-left corner in page space.
std::string re(double x, double y, double w, double h) {
  auto n = [](double v) { return std::to_string(v); };
  return n(x) + " " + n(kH - y - h) + " " + n(w) + " " + n(h) + " re";
}

std::string rgb(double r, double g, double b) {
  return std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + " rg";
}

// The item rows every grid below shows, by row: three columns at x 100, 200, 300 (to 400).
const Rows kItems = {
    {"Item", "Qty", "Cost"}, {"Gauze", "10", "25.5"}, {"Tape", "2", "4"}, {"Lint", "1", "9"}};

// Text of `rows` (20 high from `top`) into the three columns.
void cell_text(PdfPage& p, const Rows& rows, double top) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t k = 0; k < rows[r].size(); ++k) {
      if (rows[r][k])
        p.text(105 + 100.0 * static_cast<double>(k), top + 20.0 * static_cast<double>(r) + 14, 9, rows[r][k]);
    }
  }
}

struct Fixture {
  PdfPage page;
  std::vector<PdfObject> objects;
};

Fixture section_rows() {
  Fixture f;
  PdfPage& p = f.page;
  // header, section row, two items, section row, one item, totals row
  const double top = 100;
  const std::vector<bool> spanning = {false, true, false, false, true, false, true};
  for (std::size_t r = 0; r <= spanning.size(); ++r) p.line(100, top + 20.0 * r, 400, top + 20.0 * r);
  p.line(100, top, 100, top + 140).line(400, top, 400, top + 140);
  for (std::size_t r = 0; r < spanning.size(); ++r) {
    if (spanning[r]) continue;
    p.line(200, top + 20.0 * r, 200, top + 20.0 * r + 20).line(300, top + 20.0 * r, 300, top + 20.0 * r + 20);
  }
  cell_text(p, {kItems[0], {"DRUGS"}, kItems[1], kItems[2], {"SURGICAL"}, kItems[3], {"Total 38.5"}}, top);
  return f;
}

// Rows 20 high from y 100, every other one shaded, the header dark; white column rules
// over the whole table (the middle of them on an unshaded row); no other rules.
const Rows kZebraRows = {kItems[0],          kItems[1],         kItems[2],           kItems[3],
                         {"Swab", "5", "3"}, {"Pad", "8", "6"}, {"Mask", "50", "20"}};

Fixture zebra_stripes() {
  Fixture f;
  PdfPage& p = f.page;
  const Rows rows = kZebraRows;
  for (std::size_t r = 0; r < rows.size(); r += 2) {
    p.raw((r == 0 ? rgb(0.35, 0.45, 0.6) : rgb(0.9, 0.92, 0.95)) + " " + re(100, 100 + 20.0 * r, 300, 20) +
          " f");
  }
  p.raw("1 1 1 RG");
  p.line(200, 100, 200, 240).line(300, 100, 300, 240);
  p.raw("0 g");
  cell_text(p, rows, 100);
  return f;
}

// Every cell a filled block, 2 apart; on the second grid the blocks are white on a dark
// table background.
Fixture cell_blocks() {
  Fixture f;
  PdfPage& p = f.page;
  auto blocks = [&](double top) {
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 3; ++k) p.raw(re(101 + 100.0 * k, top + 1 + 20.0 * r, 98, 18) + " f");
    }
  };
  p.raw(rgb(0.8, 0.88, 1.0));
  blocks(100);
  p.raw("0.3 g " + re(100, 300, 300, 80) + " f 1 g");
  blocks(300);
  p.raw("0 g");
  cell_text(p, kItems, 100);
  cell_text(p, kItems, 300);
  return f;
}

// A page border, header and footer rules and a side tab box the page in; the grid sits
// inside.
Fixture page_frame() {
  Fixture f;
  PdfPage& p = f.page;
  p.stroke_rect(20, 20, 555, 802);
  p.line(20, 70, 575, 70).line(20, 790, 575, 790).line(60, 70, 60, 790);
  p.text(30, 50, 12, "Medical Store Issue Voucher");
  p.text(30, 810, 8, "Page 1 of 1");
  for (double y : {100.0, 120.0, 140.0, 160.0, 180.0}) p.line(100, y, 400, y);
  for (double x : {100.0, 200.0, 300.0, 400.0}) p.line(x, 100, x, 180);
  cell_text(p, kItems, 100);
  return f;
}

// The outline solid, the inner rules thin bars filled with a pattern of 3-long dashes.
Fixture pattern_dashes() {
  Fixture f;
  PdfPage& p = f.page;
  p.stroke_rect(100, 100, 300, 80);
  const int pattern = kav::testing::object_number(1, 0);
  p.resources("/Pattern << /D " + std::to_string(pattern) + " 0 R >>");
  std::string ops = "/Pattern cs /D scn\n";
  for (double y : {120.0, 140.0, 160.0}) ops += re(100, y - 0.4, 300, 0.8) + " f\n";
  for (double x : {200.0, 300.0}) ops += re(x - 0.4, 100, 0.8, 80) + " f\n";
  p.raw(ops + "0 g");
  f.objects.push_back(
      {"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 5 5] /XStep 5 "
       "/YStep 5 /Resources << >>",
       std::string("0 g 0 0 3 3 re f")});
  cell_text(p, kItems, 100);
  return f;
}

// A bar chart: axes, gridlines every 40 with their values beside the axis, bars, category
// names below; and a small table under it.
Fixture bar_chart() {
  Fixture f;
  PdfPage& p = f.page;
  p.text(150, 80, 11, "Issues by quarter");
  p.raw("0.8 G");
  for (int i = 0; i <= 4; ++i) p.line(100, 100 + 40.0 * i, 400, 100 + 40.0 * i);
  p.raw("0 G");
  p.line(100, 100, 100, 260);
  for (int i = 0; i <= 4; ++i) p.text(75, 100 + 40.0 * i + 3, 8, std::to_string(400 - 100 * i));
  p.raw(rgb(0.2, 0.4, 0.8));
  const double heights[] = {120, 60, 150, 90};
  for (int i = 0; i < 4; ++i) p.raw(re(120 + 70.0 * i, 260 - heights[i], 40, heights[i]) + " f");
  p.raw("0 g");
  for (int i = 0; i < 4; ++i) p.text(130 + 70.0 * i, 272, 8, "Q" + std::to_string(i + 1));
  p.text(130, 130, 8, "300");  // a value over the first bar
  for (double y : {400.0, 420.0, 440.0}) p.line(100, y, 400, y);
  for (double x : {100.0, 200.0, 300.0, 400.0}) p.line(x, 400, x, 440);
  cell_text(p, {kItems[0], kItems[1]}, 400);
  return f;
}

TEST(FinderFixtures, EachPageGivesItsTables) {
  struct Case {
    const char* name;
    std::function<Fixture()> make;
    std::vector<Table> want;
  };
  const Table items = table(kItems);
  const Case cases[] = {
      {"section and totals rows span the table",
       section_rows,
       {table({kItems[0],
               {"DRUGS", _, _},
               kItems[1],
               kItems[2],
               {"SURGICAL", _, _},
               kItems[3],
               {"Total 38.5", _, _}})}},
      {"zebra stripes and white column rules", zebra_stripes, {table(kZebraRows)}},
      {"cell blocks with white gaps", cell_blocks, {items, items}},
      {"a page frame around the grid", page_frame, {items}},
      {"inner rules drawn with a dash pattern", pattern_dashes, {items}},
      {"a bar chart with gridlines above a table", bar_chart, {table({kItems[0], kItems[1]})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f = c.make();
    const Page page = Document::open_memory(kav::testing::write_pdf({f.page}, f.objects)).read_page(0);
    EXPECT_EQ(page.tables, c.want) << "got:\n" << show(page.tables) << "want:\n" << show(c.want);
  }
}

}  // namespace
}  // namespace kav::pdf
