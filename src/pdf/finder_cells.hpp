#pragma once
// Second half of the table finder: the vertices where edges cross, the smallest cells
// whose four sides are drawn, and the tables those cells form (split where a box drawn
// against the grid meets it, full-width rows kept as rows, single cells dropped, in
// reading order).
#include <functional>
#include <vector>

#include "pdf/finder_edges.hpp"

namespace kav::pdf::finder {

// A cell by its snap groups: left/right are vertical groups, top/bottom horizontal groups.
struct CellBox {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The number of text lines inside a box of the page (for telling a full-width row of a
// table from a taller area drawn against it).
using LineCounter = std::function<int(const Rect&)>;

// The tables of the page, each a list of cells sorted by (top, left); tables ordered by
// top, then left. `crossings` must be those of find_crossings for the same edges. Without
// `lines_in`, every full-width area counts as one line of text.
std::vector<std::vector<CellBox>> find_cell_tables(const EdgeSet& horizontal, const EdgeSet& vertical,
                                                   const std::vector<Crossing>& crossings,
                                                   const FinderOptions& options,
                                                   const LineCounter& lines_in = {});

}  // namespace kav::pdf::finder
