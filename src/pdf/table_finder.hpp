#pragma once
// The ruling-line table finder: pure geometry, no MuPDF. Edges from segments and
// rectangle sides, snapped and joined with tolerances; intersections; cells; tables;
// cell text from the glyphs inside each cell.
#include <vector>

#include "pdf/document.hpp"
#include "pdf/geometry.hpp"

namespace kav::pdf {

struct FinderOptions {
  double snap_tolerance = 3.0;   // edges this close are one edge
  double join_tolerance = 3.0;   // collinear pieces with gaps this small are one edge
  double intersection_tolerance = 3.0;
  double min_edge_length = 3.0;
  double max_rule_thickness = 3.0;  // filled rectangles thinner than this are rules
};

std::vector<Table> find_tables(const PageGeometry& page, const FinderOptions& options = {});

}  // namespace kav::pdf
