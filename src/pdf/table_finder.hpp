#pragma once
// The ruling-line table finder: pure geometry, no MuPDF. Edges from segments, rectangle
// sides and the boundaries of shading, snapped and joined with tolerances; intersections;
// cells; tables (frames around another table and chart gridlines dropped); cell text from
// the glyphs inside each cell, each glyph in the innermost cell holding it. Pure
// functions: safe on any thread.
#include <cstddef>
#include <vector>

#include "pdf/document.hpp"
#include "pdf/geometry.hpp"
#include "pdf/text_assembly.hpp"

namespace kav::pdf {

struct FinderOptions {
  double snap_tolerance = 3.0;  // edges this close are one edge
  double join_tolerance = 3.0;  // collinear pieces with gaps this small are one edge
  double intersection_tolerance = 3.0;
  double min_edge_length = 3.0;
  double max_rule_thickness = 3.0;        // filled rectangles thinner than this are rules
  double word_gap_ratio = kWordGapShare;  // a gap wider than this times the font size separates words
  double sliver_size = 6.0;               // empty rows/columns narrower than this are dropped (double rules)
  // A page whose rules cross more often than this is no voucher (a mesh or a hatching);
  // it gets no tables instead of unbounded work and memory.
  std::size_t max_crossings = 2'000'000;
};

// Also called on bare geometry (no PDF) by the table-finder benchmark and the fuzz target.
std::vector<Table> find_tables(const PageGeometry& page, const FinderOptions& options = {});

// The same tables with their geometry, for page-text ordering and diagnostics.
struct CellLayout {
  int row = 0, col = 0;            // grid position of the cell's top-left corner
  int row_span = 1, col_span = 1;  // grid positions it covers
  Rect box;
  Cell text;  // nothing when no text
};

struct TableLayout {
  Rect box;
  int rows = 0, cols = 0;
  std::vector<CellLayout> cells;  // by row, then column
};

struct PageLayout {
  int quarter_turns = 0;            // turns applied by turn_upright (coordinates are after them)
  std::vector<TableLayout> tables;  // in reading order
  std::vector<int> glyph_table;     // per input glyph: the table holding its centre, or -1
};

PageLayout find_table_layout(const PageGeometry& page, const FinderOptions& options = {});

// The rows of a laid-out table: one entry per grid column, covered positions absent.
Table table_of(const TableLayout& layout);
// Where a laid-out table stands: its box and its column edges.
TablePlace place_of(const TableLayout& layout);

// A page whose text mostly runs down or up the page (sideways content on an upright page)
// is turned a quarter so that it reads left to right; segments, rectangles and glyphs turn
// together, and the result stays inside the (turned) page box. Returns 1 when the text ran
// down the page, 3 when it ran up, 0 when nothing was turned.
int turn_upright(PageGeometry& page);

}  // namespace kav::pdf
