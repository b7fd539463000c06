// The table finder on hand-built page geometry: each case states its rules and text and
// asserts the whole output, table by table, row by row.
#include "pdf/table_finder.hpp"
#include "pdf/tables_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kav::pdf {
namespace {

using test::_;
using Expected = test::Rows;
constexpr auto expected = test::table;

using test::show;

// Page builder: rules and text in page space (y down).
struct PageBuilder {
  PageGeometry page;

  PageBuilder() { page.bounds = {0, 0, 595, 842}; }

  PageBuilder& line(double x0, double y0, double x1, double y1) {
    page.segments.push_back({x0, y0, x1, y1, 0.5});
    return *this;
  }
  // Full-length vertical rules at xs and horizontal rules at ys.
  PageBuilder& grid(const std::vector<double>& xs, const std::vector<double>& ys) {
    for (double x : xs) line(x, ys.front(), x, ys.back());
    for (double y : ys) line(xs.front(), y, xs.back(), y);
    return *this;
  }
  PageBuilder& fill(double x0, double y0, double x1, double y1) {
    page.filled.push_back({x0, y0, x1, y1});
    return *this;
  }
  // A fill of a known colour (0xRRGGBB); fills before it without one stay unknown.
  PageBuilder& fill(double x0, double y0, double x1, double y1, std::uint32_t colour) {
    page.fill_colours.resize(page.filled.size(), kUnknownColour);
    page.filled.push_back({x0, y0, x1, y1});
    page.fill_colours.push_back(colour);
    return *this;
  }
  PageBuilder& stroke(double x0, double y0, double x1, double y1) {
    page.stroked.push_back({x0, y0, x1, y1});
    return *this;
  }
  // Text starting at (x, baseline): every glyph 0.5 * size wide, its box one size tall.
  PageBuilder& text(double x, double baseline, const std::string& s, double size = 10) {
    for (char ch : s) {
      Glyph g;
      g.c = static_cast<unsigned char>(ch);
      const double w = 0.5 * size;
      g.box = {x, baseline - 0.8 * size, x + w, baseline + 0.2 * size};
      g.origin_x = x;
      g.origin_y = baseline;
      g.size = size;
      page.glyphs.push_back(g);
      x += w;
    }
    return *this;
  }
  std::vector<Table> tables(const FinderOptions& o = {}) const { return find_tables(page, o); }
};

// Grid 100..400 x 100..190 (three columns of 100, three rows of 30), text in each cell.
PageBuilder basic_grid() {
  PageBuilder p;
  p.grid({100, 200, 300, 400}, {100, 130, 160, 190});
  p.text(105, 120, "Item").text(205, 120, "Qty").text(305, 120, "Cost");
  p.text(105, 150, "Gauze").text(205, 150, "10").text(305, 150, "25.5");
  p.text(105, 180, "Tape").text(305, 180, "4");
  return p;
}

const Expected kBasic = {{"Item", "Qty", "Cost"}, {"Gauze", "10", "25.5"}, {"Tape", _, "4"}};

void expect_tables(const std::vector<Table>& got, const std::vector<Expected>& want) {
  std::vector<Table> w;
  for (const auto& e : want) w.push_back(expected(e));
  EXPECT_EQ(got, w) << "got:\n" << show(got) << "want:\n" << show(w);
}

TEST(TableFinder, BasicGridRowsCellsAndAbsentCell) { expect_tables(basic_grid().tables(), {kBasic}); }

TEST(TableFinder, NoTablesWithoutBothKindsOfRule) {
  PageBuilder p;
  p.text(100, 100, "Issue No: IV/1").line(100, 102, 300, 102);  // a single underline
  EXPECT_TRUE(p.tables().empty());
  PageBuilder q;
  q.line(100, 100, 100, 300).line(300, 100, 300, 300);  // verticals only
  EXPECT_TRUE(q.tables().empty());
  EXPECT_TRUE(PageBuilder().tables().empty());
}

// Every way of drawing the same rules must give the basic grid.
TEST(TableFinder, RuleDrawingsGiveTheSameGrid) {
  const std::vector<double> xs = {100, 200, 300, 400}, ys = {100, 130, 160, 190};
  struct Case {
    const char* name;
    void (*draw)(PageBuilder&, const std::vector<double>&, const std::vector<double>&);
  };
  const Case cases[] = {
      {"thin filled bars",
       [](PageBuilder& p, const auto& xs, const auto& ys) {
         for (double x : xs) p.fill(x - 0.25, ys.front(), x + 0.25, ys.back());
         for (double y : ys) p.fill(xs.front(), y - 0.25, xs.back(), y + 0.25);
       }},
      {"double rules 2 apart",
       [](PageBuilder& p, const auto& xs, const auto& ys) {
         p.grid(xs, ys);
         for (double x : xs) p.line(x + 2, ys.front(), x + 2, ys.back());
         for (double y : ys) p.line(xs.front(), y + 2, xs.back(), y + 2);
       }},
      {"double rules 5 apart",
       [](PageBuilder& p, const auto& xs, const auto& ys) {
         p.grid(xs, ys);
         for (double x : xs) p.line(x + 5, ys.front(), x + 5, ys.back());
         for (double y : ys) p.line(xs.front(), y + 5, xs.back(), y + 5);
       }},
      {"dashed inner rules",
       [](PageBuilder& p, const auto& xs, const auto& ys) {
         p.line(xs.front(), ys.front(), xs.front(), ys.back());
         p.line(xs.back(), ys.front(), xs.back(), ys.back());
         p.line(xs.front(), ys.front(), xs.back(), ys.front());
         p.line(xs.front(), ys.back(), xs.back(), ys.back());
         for (double x : {xs[1], xs[2]}) {
           for (double y = ys.front(); y < ys.back(); y += 2.4) p.line(x, y, x, std::min(y + 0.9, ys.back()));
         }
         for (double y : {ys[1], ys[2]}) {
           for (double x = xs.front(); x < xs.back(); x += 2.4) p.line(x, y, std::min(x + 0.9, xs.back()), y);
         }
       }},
      {"dotted rules as 1x1 dots",
       [](PageBuilder& p, const auto& xs, const auto& ys) {
         for (double x : xs) {
           for (double y = ys.front(); y <= ys.back(); y += 2) p.fill(x - 0.5, y - 0.5, x + 0.5, y + 0.5);
         }
         for (double y : ys) {
           for (double x = xs.front(); x <= xs.back(); x += 2) p.fill(x - 0.5, y - 0.5, x + 0.5, y + 0.5);
         }
       }},
      {"each cell its own stroked and filled rectangle",
       [](PageBuilder& p, const auto& xs, const auto& ys) {
         for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
           for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
             p.fill(xs[i], ys[j], xs[i + 1], ys[j + 1]);
             p.stroke(xs[i], ys[j], xs[i + 1], ys[j + 1]);
           }
         }
       }},
      {"rules drawn twice, in overlapping pieces",
       [](PageBuilder& p, const auto& xs, const auto& ys) {
         p.grid(xs, ys);
         for (double y : ys) p.line(xs.front(), y, 260, y).line(240, y + 0.3, xs.back(), y + 0.3);
       }},
      {"corners 2.5 short",
       [](PageBuilder& p, const auto& xs, const auto& ys) {
         for (double x : xs) p.line(x, ys.front() + 2.5, x, ys.back() - 2.5);
         for (double y : ys) p.line(xs.front() + 2.5, y, xs.back() - 2.5, y);
       }},
      {"float noise and reversed direction",
       [](PageBuilder& p, const auto& xs, const auto& ys) {
         for (double x : xs) p.line(x + 0.4, ys.back(), x - 0.3, ys.front());
         for (double y : ys) p.line(xs.back(), y - 0.2, xs.front(), y + 0.6);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuilder p;
    c.draw(p, xs, ys);
    p.page.glyphs = basic_grid().page.glyphs;
    expect_tables(p.tables(), {kBasic});
  }
}

TEST(TableFinder, DrawingOrderDoesNotMatter) {
  PageBuilder p = basic_grid();
  p.fill(100, 100, 400, 130);  // header shading
  std::mt19937 rng(7);
  for (int i = 0; i < 5; ++i) {
    std::shuffle(p.page.segments.begin(), p.page.segments.end(), rng);
    std::shuffle(p.page.glyphs.begin(), p.page.glyphs.end(), rng);
    expect_tables(p.tables(), {kBasic});
  }
}

TEST(TableFinder, CornerGapsBeyondTheToleranceMakeNoTable) {
  PageBuilder p;
  for (double x : {100.0, 200.0, 300.0}) p.line(x, 104, x, 156);
  for (double y : {100.0, 130.0, 160.0}) p.line(104, y, 296, y);
  p.text(105, 120, "A").text(205, 120, "B");
  EXPECT_TRUE(p.tables().empty()) << show(p.tables());
}

TEST(TableFinder, OpenBoundariesAreClosed) {
  // Missing side borders: inner verticals only.
  PageBuilder sides;
  for (double x : {200.0, 300.0}) sides.line(x, 100, x, 190);
  for (double y : {100.0, 130.0, 160.0, 190.0}) sides.line(100, y, 400, y);
  sides.page.glyphs = basic_grid().page.glyphs;
  expect_tables(sides.tables(), {kBasic});

  // A table cut by a page break: no bottom rule on one page, no top rule on the next.
  PageBuilder first;
  for (double x : {100.0, 200.0, 300.0, 400.0}) first.line(x, 100, x, 190);
  for (double y : {100.0, 130.0, 160.0}) first.line(100, y, 400, y);
  first.page.glyphs = basic_grid().page.glyphs;
  expect_tables(first.tables(), {kBasic});

  PageBuilder next;
  for (double x : {100.0, 200.0, 300.0, 400.0}) next.line(x, 50, x, 110);
  next.line(100, 80, 400, 80).line(100, 110, 400, 110);
  next.text(105, 70, "Swab").text(205, 70, "3").text(305, 70, "9");
  next.text(105, 100, "Lint").text(305, 100, "2");
  expect_tables(next.tables(), {{{"Swab", "3", "9"}, {"Lint", _, "2"}}});

  // One stray long vertical does not add a row.
  PageBuilder stray = basic_grid();
  stray.line(250, 190, 250, 400);
  expect_tables(stray.tables(), {kBasic});
}

TEST(TableFinder, CellTextLinesWordsAndPlacement) {
  PageBuilder p;
  p.grid({100, 200, 300}, {100, 140, 170});
  // a wrapped cell: two lines, a trailing hyphen kept
  p.text(105, 115, "Paracetamol").text(105, 127, "500 mg");
  // words split by a wide gap (no space glyph), and by several space glyphs
  p.text(205, 115, "Cotton").text(240, 115, "roll").text(205, 127, "anti-  ").text(205, 137, "septic");
  // a superscript stays on its line
  p.text(105, 160, "10 cm").text(130, 156, "2", 5);
  // an amount overhanging its right border by a quarter glyph stays in its cell
  p.text(300 - 3 * 5 + 1.25, 160, "125");
  const auto tables = p.tables();
  expect_tables(tables, {{{"Paracetamol\n500 mg", "Cotton roll\nanti-\nseptic"}, {"10 cm2", "125"}}});
}

TEST(TableFinder, GlyphOnABorderGoesToTheRightHandCellOnly) {
  PageBuilder p;
  p.grid({100, 200, 300}, {100, 130, 160});
  p.text(195, 120, "X");    // reaches the rule, centre left of it
  p.text(197.5, 150, "Y");  // centre exactly on the rule
  expect_tables(p.tables(), {{{"X", _}, {_, "Y"}}});
}

TEST(TableFinder, MergedCellsSitAtTheirFirstPosition) {
  // "Qty" spans the issued and received columns of the header; the supplier cell spans both
  // item rows, the rule between them broken across it. Covered positions stay absent, every
  // row has one entry per grid column.
  PageBuilder p;
  p.line(100, 100, 400, 100).line(100, 130, 400, 130).line(100, 190, 400, 190);
  p.line(100, 160, 200, 160).line(300, 160, 400, 160);
  for (double x : {100.0, 200.0, 300.0, 400.0}) p.line(x, 100, x, 190);
  p.line(350, 130, 350, 190);
  p.text(105, 120, "Item").text(205, 120, "Supplier").text(305, 120, "Qty");
  p.text(105, 150, "Gauze").text(205, 165, "Acme").text(305, 150, "4").text(355, 150, "2");
  p.text(105, 180, "Tape").text(305, 180, "1");
  expect_tables(p.tables(),
                {{{"Item", "Supplier", "Qty", _}, {"Gauze", "Acme", "4", "2"}, {"Tape", _, "1", _}}});
}

TEST(TableFinder, MergedCellStartingAtADoubleRuleKeepsItsText) {
  // A double column rule 5 apart below the header; the header cell "Qty" starts at the
  // first of the two rules and spans the rest. The empty strip between the rules goes, the
  // header cell moves to the next column.
  PageBuilder p;
  for (double y : {100.0, 130.0, 160.0, 190.0}) p.line(100, y, 400, y);
  p.line(100, 100, 100, 190).line(200, 100, 200, 190).line(400, 100, 400, 190);
  p.line(205, 130, 205, 190).line(300, 130, 300, 190);
  p.text(105, 120, "Item").text(250, 120, "Qty");
  p.text(105, 150, "Gauze").text(210, 150, "10").text(305, 150, "25.5");
  p.text(105, 180, "Tape").text(305, 180, "4");
  expect_tables(p.tables(), {{{"Item", "Qty", _}, {"Gauze", "10", "25.5"}, {"Tape", _, "4"}}});
}

TEST(TableFinder, TablesComeInReadingOrder) {
  PageBuilder p;
  p.grid({300, 400, 500}, {100, 130, 160}).text(305, 120, "R1").text(405, 120, "R2");
  p.grid({50, 150, 250}, {101, 131, 161}).text(55, 120, "L1").text(155, 150, "L2");
  p.grid({50, 150, 250}, {300, 330, 360}).text(55, 320, "B1");
  expect_tables(p.tables(), {{{"L1", _}, {_, "L2"}}, {{"R1", "R2"}, {_, _}}, {{"B1", _}, {_, _}}});
}

TEST(TableFinder, FramesAndBoxesAroundTheGridStayOut) {
  // A frame around the whole page, not touching the table.
  PageBuilder framed = basic_grid();
  framed.stroke(20, 20, 575, 822);
  framed.text(30, 40, "Medical Store");
  expect_tables(framed.tables(), {kBasic});

  // A frame whose sides are the table's sides, with header text above the grid.
  PageBuilder sides;
  sides.line(100, 40, 100, 400).line(400, 40, 400, 400).line(100, 40, 400, 40).line(100, 400, 400, 400);
  sides.line(200, 100, 200, 190).line(300, 100, 300, 190);
  for (double y : {100.0, 130.0, 160.0, 190.0}) sides.line(100, y, 400, y);
  sides.text(110, 60, "Issue No: IV/9");
  const auto grid_text = basic_grid().page.glyphs;
  sides.page.glyphs.insert(sides.page.glyphs.end(), grid_text.begin(), grid_text.end());
  expect_tables(sides.tables(), {kBasic});

  // An issue-info box sharing its bottom rule with the grid; one of its rules lines up
  // with a column rule of the grid.
  PageBuilder info = basic_grid();
  info.line(100, 60, 330, 60).line(100, 80, 330, 80);
  for (double x : {100.0, 150.0, 200.0, 330.0}) info.line(x, 60, x, 100);
  info.text(105, 75, "No").text(155, 75, "IV/9").text(205, 75, "15-07-2024");
  expect_tables(info.tables(), {{{"No", "IV/9", "15-07-2024"}, {_, _, _}}, kBasic});

  // Not a meeting of two tables: one header rule stops and one item rule starts, the
  // others go on.
  PageBuilder own;
  for (double y : {100.0, 130.0, 160.0}) own.line(100, y, 400, y);
  for (double x : {100.0, 200.0, 300.0, 400.0}) own.line(x, 100, x, 160);
  own.line(250, 100, 250, 130).line(350, 130, 350, 160);
  own.text(105, 120, "Item").text(205, 120, "A").text(255, 120, "B").text(305, 120, "Cost");
  own.text(105, 150, "Gauze").text(210, 150, "10").text(305, 150, "4").text(355, 150, "5");
  expect_tables(own.tables(), {{{"Item", "A", "B", "Cost", _}, {"Gauze", "10", _, "4", "5"}}});
}

// A table of rows 100..400 wide: a row of three texts has column rules at 200 and 300, a row
// of one text spans the width. Each row is `height` tall, with its lines 12 apart.
struct SpecRow {
  std::vector<const char*> cells;
  double height = 30;
};

PageBuilder ruled_rows(const std::vector<SpecRow>& rows, double top = 100) {
  PageBuilder p;
  double y = top;
  p.line(100, y, 400, y);
  for (const SpecRow& r : rows) {
    const double bottom = y + r.height;
    p.line(100, y, 100, bottom).line(400, y, 400, bottom).line(100, bottom, 400, bottom);
    if (r.cells.size() > 1) p.line(200, y, 200, bottom).line(300, y, 300, bottom);
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
      double baseline = y + 20;
      std::string cell = r.cells[k];
      for (std::size_t start = 0; start <= cell.size();) {
        const std::size_t end = std::min(cell.find('\n', start), cell.size());
        p.text(105 + 100.0 * static_cast<double>(k), baseline, cell.substr(start, end - start));
        baseline += 12;
        start = end + 1;
      }
    }
    y = bottom;
  }
  return p;
}

TEST(TableFinder, FullWidthRowsStayRowsOfTheirTable) {
  struct Case {
    const char* name;
    std::vector<SpecRow> rows;
    std::vector<Expected> want;
  };
  const Case cases[] = {
      {"title row above the header",
       {{{"ISSUE VOUCHER"}}, {{"Item", "Qty", "Cost"}}, {{"Gauze", "10", "25.5"}}},
       {{{"ISSUE VOUCHER", _, _}, {"Item", "Qty", "Cost"}, {"Gauze", "10", "25.5"}}}},
      {"section rows between the items",
       {{{"Item", "Qty", "Cost"}},
        {{"DRUGS"}},
        {{"Paracetamol", "10", "25.5"}},
        {{"Amoxicillin", "2", "7"}},
        {{"SURGICAL"}},
        {{"Gauze", "4", "12"}}},
       {{{"Item", "Qty", "Cost"},
         {"DRUGS", _, _},
         {"Paracetamol", "10", "25.5"},
         {"Amoxicillin", "2", "7"},
         {"SURGICAL", _, _},
         {"Gauze", "4", "12"}}}},
      {"totals, amount in words and a two-line footnote below the items",
       {{{"Item", "Qty", "Cost"}},
        {{"Gauze", "4", "12"}},
        {{"Total 12"}},
        {{"Amount in words: twelve"}},
        {{"Note: issued\nfor ward 4"}, 60}},
       {{{"Item", "Qty", "Cost"},
         {"Gauze", "4", "12"},
         {"Total 12", _, _},
         {"Amount in words: twelve", _, _},
         {"Note: issued\nfor ward 4", _, _}}}},
      {"an empty area far taller than a row below the grid",
       {{{"Item", "Qty", "Cost"}}, {{"Gauze", "4", "12"}}, {{""}, 200}},
       {{{"Item", "Qty", "Cost"}, {"Gauze", "4", "12"}}}},
      {"a heading area taller than its one line above the grid",
       {{{"Issue No: IV/9"}, 70}, {{"Item", "Qty", "Cost"}}, {{"Gauze", "4", "12"}}},
       {{{"Item", "Qty", "Cost"}, {"Gauze", "4", "12"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_tables(ruled_rows(c.rows).tables(), c.want);
  }

  // Between two grids of different columns a full-width row heads the grid below it.
  PageBuilder two = ruled_rows({{{"Gauze", "4", "12"}}, {{"Tape", "1", "3"}}}, 160);
  two.line(100, 100, 400, 100).line(100, 130, 400, 130).line(100, 100, 100, 160).line(400, 100, 400, 160);
  two.line(250, 100, 250, 130).text(105, 120, "No").text(255, 120, "IV/9").text(105, 150, "ITEMS");
  expect_tables(two.tables(),
                {{{"No", "IV/9"}}, {{"ITEMS", _, _}, {"Gauze", "4", "12"}, {"Tape", "1", "3"}}});
}

TEST(TableFinder, ShadingMakesNoEdgesInsideCells) {
  for (const bool coloured : {false, true}) {
    SCOPED_TRACE(coloured ? "colours known" : "colours unknown");
    PageBuilder p = basic_grid();
    auto fill = [&](double x0, double y0, double x1, double y1, std::uint32_t colour) {
      if (coloured) {
        p.fill(x0, y0, x1, y1, colour);
      } else {
        p.fill(x0, y0, x1, y1);
      }
    };
    fill(100, 136, 200, 154, 0xFFFF00);  // a highlight across the Gauze cell, clear of its rules
    fill(300, 160, 400, 190, 0xDDDDDD);  // a shaded cell lining up with the grid
    fill(100, 100, 400, 130, 0x334455);  // a header band
    fill(210, 164, 290, 186, 0xFFCCCC);  // a highlight inside the empty cell
    expect_tables(p.tables(), {kBasic});
  }

  // A header band with no rule above it: the header row is still the first row.
  PageBuilder band;
  band.fill(100, 100, 400, 130);
  for (double x : {100.0, 200.0, 300.0, 400.0}) band.line(x, 100, x, 190);
  for (double y : {130.0, 160.0, 190.0}) band.line(100, y, 400, y);
  band.page.glyphs = basic_grid().page.glyphs;
  expect_tables(band.tables(), {kBasic});
}

TEST(TableFinder, TextGoesToTheInnermostTable) {
  // An outer table of two cells; the right one holds a small grid of its own and a note.
  PageBuilder p;
  p.grid({50, 260, 450}, {300, 400});
  p.grid({280, 360, 440}, {320, 340, 360});
  p.text(55, 320, "Remarks").text(265, 390, "see grid");
  p.text(285, 335, "A1").text(365, 335, "B1").text(285, 355, "A2").text(365, 355, "B2");
  expect_tables(p.tables(), {{{"Remarks", "see grid"}}, {{"A1", "B1"}, {"A2", "B2"}}});

  // A frame: a page border with header and footer rules boxes in the grid; it is no table
  // and its text stays page text.
  PageBuilder framed = basic_grid();
  framed.stroke(20, 20, 575, 822).line(20, 60, 575, 60).line(20, 800, 575, 800);
  framed.text(30, 45, "Medical Store").text(30, 815, "Page 1");
  const PageLayout layout = find_table_layout(framed.page);
  ASSERT_EQ(layout.tables.size(), 1u);
  EXPECT_EQ(table_of(layout.tables[0]), expected(kBasic));
  EXPECT_EQ(std::count(layout.glyph_table.begin(), layout.glyph_table.end(), -1), 19);
}

TEST(TableFinder, ChartGridlinesAreNoTable) {
  // Gridlines every 40 with their values beside the axis, most cells empty.
  auto chart = [](bool labels, bool filled) {
    PageBuilder p;
    std::vector<double> ys;
    for (int i = 0; i <= 4; ++i) ys.push_back(100 + 40.0 * i);
    p.grid({100, 200, 300, 400}, ys);
    if (labels) {
      for (int i = 0; i <= 4; ++i)
        p.text(75, ys[static_cast<std::size_t>(i)] + 3, std::to_string(400 - 100 * i), 8);
    }
    if (filled) {
      for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 3; ++k) p.text(105 + 100 * k, ys[static_cast<std::size_t>(r)] + 20, "x");
      }
    }
    return p;
  };
  EXPECT_TRUE(chart(true, false).tables().empty()) << show(chart(true, false).tables());
  // Without the axis labels, or with text in its cells, it is a table.
  EXPECT_EQ(chart(false, false).tables().size(), 1u);
  EXPECT_EQ(chart(true, true).tables().size(), 1u);
  // Labels beside the grid but between its lines (row names outside) make no chart.
  PageBuilder rows = chart(false, false);
  for (int i = 0; i < 4; ++i) rows.text(60, 100 + 40.0 * i + 23, "Row", 8);
  EXPECT_EQ(rows.tables().size(), 1u);
}

TEST(TableFinder, OverprintedGlyphsCountOnce) {
  PageBuilder p;
  p.grid({100, 200, 300}, {100, 130, 160});
  p.text(105, 120, "Issue").text(105.2, 120, "Issue").text(205, 120, "No");
  expect_tables(p.tables(), {{{"Issue", "No"}, {_, _}}});
}

TEST(TableFinder, SidewaysPageReadsUpright) {
  // The basic grid drawn turned a quarter: text running down the page.
  const PageBuilder upright = basic_grid();
  for (int turns : {1, 3}) {
    SCOPED_TRACE(turns);
    PageGeometry g = upright.page;
    g.bounds = {0, 0, 842, 595};
    // inverse of the upright turn
    auto inv = [&](double& x, double& y) {
      const double ox = x, oy = y;
      if (turns == 1) {
        x = 842 - oy;
        y = ox;
      } else {
        x = oy;
        y = 595 - ox;
      }
    };
    for (Segment& s : g.segments) {
      inv(s.x0, s.y0);
      inv(s.x1, s.y1);
    }
    for (Glyph& gl : g.glyphs) {
      inv(gl.box.x0, gl.box.y0);
      inv(gl.box.x1, gl.box.y1);
      if (gl.box.x0 > gl.box.x1) std::swap(gl.box.x0, gl.box.x1);
      if (gl.box.y0 > gl.box.y1) std::swap(gl.box.y0, gl.box.y1);
      inv(gl.origin_x, gl.origin_y);
      gl.dir_x = 0;
      gl.dir_y = turns == 1 ? 1 : -1;
    }
    const PageLayout layout = find_table_layout(g);
    EXPECT_EQ(layout.quarter_turns, turns);
    ASSERT_EQ(layout.tables.size(), 1u);
    EXPECT_EQ(table_of(layout.tables[0]), expected(kBasic)) << show({table_of(layout.tables[0])});
    // turning is idempotent: once upright, nothing more turns
    PageGeometry again = g;
    EXPECT_EQ(turn_upright(again), turns);
    EXPECT_EQ(turn_upright(again), 0);
    EXPECT_EQ(find_tables(again), std::vector<Table>{expected(kBasic)});
  }
}

TEST(TableFinder, LayoutGivesBoxesSpansAndGlyphOwners) {
  PageBuilder p = basic_grid();
  p.text(100, 60, "Outside");
  const PageLayout layout = find_table_layout(p.page);
  ASSERT_EQ(layout.tables.size(), 1u);
  const TableLayout& t = layout.tables[0];
  EXPECT_EQ(t.rows, 3);
  EXPECT_EQ(t.cols, 3);
  EXPECT_DOUBLE_EQ(t.box.x0, 100);
  EXPECT_DOUBLE_EQ(t.box.y1, 190);
  ASSERT_EQ(t.cells.size(), 9u);
  EXPECT_EQ(t.cells[4].row, 1);
  EXPECT_EQ(t.cells[4].col, 1);
  EXPECT_DOUBLE_EQ(t.cells[4].box.x0, 200);
  EXPECT_DOUBLE_EQ(t.cells[4].box.y0, 130);
  int inside = 0, outside = 0;
  for (int owner : layout.glyph_table) (owner == 0 ? inside : outside) += 1;
  EXPECT_EQ(outside, 7);  // "Outside"
  EXPECT_EQ(inside, static_cast<int>(p.page.glyphs.size()) - 7);
}

TEST(TableFinder, BadNumbersAreIgnored) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PageBuilder p = basic_grid();
  p.line(nan, 100, 300, 100).line(150, inf, 150, 300);
  p.fill(nan, nan, 10, 10).stroke(0, 0, inf, 5);
  Glyph bad;
  bad.c = 'Z';
  bad.box = {nan, 120, 110, 130};
  p.page.glyphs.push_back(bad);
  bad.box = {105, 140, 110, 150};
  bad.dir_x = nan;
  bad.origin_y = nan;
  bad.size = inf;
  p.page.glyphs.push_back(bad);
  expect_tables(p.tables(), {kBasic});
}

TEST(TableFinder, DenseVectorPageStillFindsTheTable) {
  PageBuilder p = basic_grid();
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> pos(0, 595), len(0.5, 6);
  for (int i = 0; i < 5000; ++i) {
    const double x = pos(rng), y = 450 + pos(rng) * 0.6, l = len(rng);
    if (i % 2) {
      p.line(x, y, x + l, y);
    } else {
      p.line(x, y, x, y + l);
    }
  }
  const auto tables = p.tables();
  ASSERT_FALSE(tables.empty());
  EXPECT_EQ(tables[0], expected(kBasic));
}

TEST(TableFinder, TooManyCrossingsGiveNoTables) {
  PageBuilder p;
  std::vector<double> xs, ys;
  for (int i = 0; i <= 60; ++i) xs.push_back(10 + 9 * i);
  for (int i = 0; i <= 60; ++i) ys.push_back(10 + 9 * i);
  p.grid(xs, ys);
  FinderOptions o;
  EXPECT_EQ(p.tables(o).size(), 1u);
  o.max_crossings = 1000;  // 61 x 61 crossings
  EXPECT_TRUE(p.tables(o).empty());
}

}  // namespace
}  // namespace kav::pdf
