#include "pdf/table_finder.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "pdf/finder_cells.hpp"
#include "pdf/finder_edges.hpp"
#include "pdf/finder_text.hpp"

namespace kav::pdf {

namespace {

using finder::CellBox;
using finder::EdgeSet;

// 1 when most visible glyphs run down the page, 3 when they run up, else 0.
int sideways_turns(const PageGeometry& page) {
  std::size_t counted = 0, down = 0, up = 0;
  for (const Glyph& g : page.glyphs) {
    if (is_blank_glyph(g.c) || !std::isfinite(g.dir_x) || !std::isfinite(g.dir_y)) continue;
    ++counted;
    if (g.dir_y > 0.7) ++down;
    if (g.dir_y < -0.7) ++up;
  }
  if (2 * down > counted) return 1;
  if (2 * up > counted) return 3;
  return 0;
}

bool finite_glyph(const Glyph& g) {
  return std::isfinite(g.box.x0) && std::isfinite(g.box.y0) && std::isfinite(g.box.x1) &&
         std::isfinite(g.box.y1);
}

// Glyph centres sorted by height, for bucketing each glyph once per table.
struct Centres {
  std::vector<int> order;     // glyph indices by centre y
  std::vector<double> ys;     // centre y in that order
};

Centres sorted_centres(const std::vector<Glyph>& glyphs) {
  Centres c;
  c.order.reserve(glyphs.size());
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (finite_glyph(glyphs[i])) c.order.push_back(static_cast<int>(i));
  }
  auto cy = [&](int i) {
    const Rect& b = glyphs[static_cast<std::size_t>(i)].box;
    return (b.y0 + b.y1) / 2;
  };
  std::sort(c.order.begin(), c.order.end(), [&](int a, int b) {
    const double ya = cy(a), yb = cy(b);
    return ya != yb ? ya < yb : a < b;
  });
  c.ys.reserve(c.order.size());
  for (int i : c.order) c.ys.push_back(cy(i));
  return c;
}

// Index of the lattice interval [bounds[k], bounds[k + 1]) holding `x`, or -1.
int interval(const std::vector<double>& bounds, double x) {
  auto it = std::upper_bound(bounds.begin(), bounds.end(), x);
  const long k = (it - bounds.begin()) - 1;
  return k >= 0 && k + 1 < static_cast<long>(bounds.size()) ? static_cast<int>(k) : -1;
}

// Grid positions kept after dropping slivers: for each old position its new index, or -1.
std::vector<int> kept_positions(const std::vector<double>& bounds, const std::vector<char>& used,
                                double sliver) {
  std::vector<int> keep(used.size(), -1);
  int next = 0;
  for (std::size_t k = 0; k < used.size(); ++k) {
    // the empty strip between a double rule is no row or column of the table
    if (used[k] || bounds[k + 1] - bounds[k] >= sliver) keep[k] = next++;
  }
  return keep;
}

// First kept position in [from, to) and the number kept there.
std::pair<int, int> kept_span(const std::vector<int>& keep, int from, int to) {
  int first = -1, count = 0;
  for (int k = from; k < to; ++k) {
    if (keep[static_cast<std::size_t>(k)] < 0) continue;
    if (first < 0) first = keep[static_cast<std::size_t>(k)];
    ++count;
  }
  return {first, count};
}

// Lays out the tables of one page; keeps its buffers from table to table.
class Builder {
 public:
  Builder(const std::vector<Glyph>& glyphs, const EdgeSet& h, const EdgeSet& v,
          const FinderOptions& options, const Centres& centres, std::vector<int>& glyph_table)
      : glyphs(glyphs), h(h), v(v), options(options), centres(centres), glyph_table(glyph_table),
        text(options.word_gap_ratio) {}

  // The laid-out table, or no cells when nothing of it is left.
  TableLayout build(const std::vector<CellBox>& cells, int table_index) {
    std::vector<int> col_groups, row_groups;
    int right = cells.front().right, bottom = cells.front().bottom;
    for (const CellBox& c : cells) {
      col_groups.push_back(c.left);
      row_groups.push_back(c.top);
      right = std::max(right, c.right);
      bottom = std::max(bottom, c.bottom);
    }
    std::sort(col_groups.begin(), col_groups.end());
    col_groups.erase(std::unique(col_groups.begin(), col_groups.end()), col_groups.end());
    std::sort(row_groups.begin(), row_groups.end());
    row_groups.erase(std::unique(row_groups.begin(), row_groups.end()), row_groups.end());
    const int ncols = static_cast<int>(col_groups.size());
    const int nrows = static_cast<int>(row_groups.size());
    std::vector<double> xs, ys;
    for (int g : col_groups) xs.push_back(v.pos[static_cast<std::size_t>(g)]);
    xs.push_back(v.pos[static_cast<std::size_t>(right)]);
    for (int g : row_groups) ys.push_back(h.pos[static_cast<std::size_t>(g)]);
    ys.push_back(h.pos[static_cast<std::size_t>(bottom)]);

    // Each lattice position points at the (possibly spanning) cell covering it.
    struct Span {
      int c0, c1, r0, r1;
    };
    std::vector<Span> spans(cells.size());
    std::vector<int> at(static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows), -1);
    auto first_at_or_after = [](const std::vector<int>& groups, int g) {
      return static_cast<int>(std::lower_bound(groups.begin(), groups.end(), g) - groups.begin());
    };
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const CellBox& c = cells[i];
      Span s{first_at_or_after(col_groups, c.left), first_at_or_after(col_groups, c.right),
             first_at_or_after(row_groups, c.top), first_at_or_after(row_groups, c.bottom)};
      spans[i] = s;
      for (int r = s.r0; r < s.r1; ++r) {
        for (int k = s.c0; k < s.c1; ++k) {
          int& slot = at[static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols) +
                         static_cast<std::size_t>(k)];
          if (slot < 0) slot = static_cast<int>(i);
        }
      }
    }

    // A glyph belongs to the cell holding its centre, with half-open intervals.
    std::vector<char> used_col(static_cast<std::size_t>(ncols), 0),
        used_row(static_cast<std::size_t>(nrows), 0);
    members.clear();
    auto lo = std::lower_bound(centres.ys.begin(), centres.ys.end(), ys.front());
    auto hi = std::lower_bound(centres.ys.begin(), centres.ys.end(), ys.back());
    for (auto it = lo; it != hi; ++it) {
      const int g = centres.order[static_cast<std::size_t>(it - centres.ys.begin())];
      if (glyph_table[static_cast<std::size_t>(g)] >= 0) continue;
      const Rect& b = glyphs[static_cast<std::size_t>(g)].box;
      const double cx = (b.x0 + b.x1) / 2, cy = *it;
      const int k = interval(xs, cx), r = interval(ys, cy);
      if (k < 0 || r < 0) continue;
      used_col[static_cast<std::size_t>(k)] = 1;
      used_row[static_cast<std::size_t>(r)] = 1;
      const int cell = at[static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols) +
                          static_cast<std::size_t>(k)];
      if (cell < 0) continue;
      const CellBox& c = cells[static_cast<std::size_t>(cell)];
      if (cx >= v.pos[static_cast<std::size_t>(c.right)] ||
          cy >= h.pos[static_cast<std::size_t>(c.bottom)]) {
        continue;
      }
      glyph_table[static_cast<std::size_t>(g)] = table_index;
      members.emplace_back(cell, g);
    }
    std::sort(members.begin(), members.end());

    const std::vector<int> keep_col = kept_positions(xs, used_col, options.sliver_size);
    const std::vector<int> keep_row = kept_positions(ys, used_row, options.sliver_size);
    TableLayout layout;
    layout.cols = static_cast<int>(std::count_if(keep_col.begin(), keep_col.end(),
                                                 [](int k) { return k >= 0; }));
    layout.rows = static_cast<int>(std::count_if(keep_row.begin(), keep_row.end(),
                                                 [](int k) { return k >= 0; }));
    layout.box = {xs.front(), ys.front(), xs.back(), ys.back()};
    std::size_t m = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      indices.clear();
      for (; m < members.size() && members[m].first == static_cast<int>(i); ++m) {
        indices.push_back(members[m].second);
      }
      const auto [col, col_span] = kept_span(keep_col, spans[i].c0, spans[i].c1);
      const auto [row, row_span] = kept_span(keep_row, spans[i].r0, spans[i].r1);
      if (col_span == 0 || row_span == 0) continue;  // lies wholly in a dropped sliver
      const CellBox& c = cells[i];
      CellLayout cl;
      cl.row = row;
      cl.col = col;
      cl.row_span = row_span;
      cl.col_span = col_span;
      cl.box = {v.pos[static_cast<std::size_t>(c.left)], h.pos[static_cast<std::size_t>(c.top)],
                v.pos[static_cast<std::size_t>(c.right)], h.pos[static_cast<std::size_t>(c.bottom)]};
      if (!indices.empty()) {
        std::string s = text.build(glyphs, indices);
        if (!s.empty()) cl.text = std::move(s);
      }
      layout.cells.push_back(std::move(cl));
    }
    std::sort(layout.cells.begin(), layout.cells.end(), [](const CellLayout& a, const CellLayout& b) {
      return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    return layout;
  }

 private:
  const std::vector<Glyph>& glyphs;
  const EdgeSet& h;
  const EdgeSet& v;
  const FinderOptions& options;
  const Centres& centres;
  std::vector<int>& glyph_table;
  TextBuilder text;
  std::vector<std::pair<int, int>> members;  // (cell, glyph)
  std::vector<int> indices;
};

}  // namespace

int turn_upright(PageGeometry& page) {
  const int turns = sideways_turns(page);
  if (turns == 0) return 0;
  const double w = page.bounds.x0 + page.bounds.x1, hgt = page.bounds.y0 + page.bounds.y1;
  // Down-running text: (x, y) -> (y, w - x); up-running: (x, y) -> (hgt - y, x).
  auto map = [&](double& x, double& y) {
    const double ox = x, oy = y;
    if (turns == 1) {
      x = oy;
      y = w - ox;
    } else {
      x = hgt - oy;
      y = ox;
    }
  };
  auto map_rect = [&](Rect& r) {
    map(r.x0, r.y0);
    map(r.x1, r.y1);
    if (r.x0 > r.x1) std::swap(r.x0, r.x1);
    if (r.y0 > r.y1) std::swap(r.y0, r.y1);
  };
  map_rect(page.bounds);
  for (Segment& s : page.segments) {
    map(s.x0, s.y0);
    map(s.x1, s.y1);
  }
  for (Rect& r : page.filled) map_rect(r);
  for (Rect& r : page.stroked) map_rect(r);
  for (Glyph& g : page.glyphs) {
    map_rect(g.box);
    map(g.origin_x, g.origin_y);
    const double dx = g.dir_x, dy = g.dir_y;
    g.dir_x = turns == 1 ? dy : -dy;
    g.dir_y = turns == 1 ? -dx : dx;
  }
  return turns;
}

PageLayout find_table_layout(const PageGeometry& input, const FinderOptions& options) {
  PageLayout layout;
  layout.glyph_table.assign(input.glyphs.size(), -1);
  const PageGeometry* page = &input;
  PageGeometry turned;
  if (sideways_turns(input) != 0) {
    turned = input;
    layout.quarter_turns = turn_upright(turned);
    page = &turned;
  }

  std::vector<finder::Piece> hp, vp;
  finder::collect_pieces(*page, options, hp, vp);
  if (hp.empty() || vp.empty()) return layout;
  EdgeSet h = finder::build_edges(hp, options);
  EdgeSet v = finder::build_edges(vp, options);
  if (h.edges.empty() || v.edges.empty()) return layout;
  std::vector<finder::Crossing> crossings;
  if (!finder::find_crossings(h, v, options, crossings)) return layout;
  if (finder::close_open_boundaries(h, v, crossings, options)) {
    crossings.clear();
    if (!finder::find_crossings(h, v, options, crossings)) return layout;
  }
  const auto tables = finder::find_cell_tables(h, v, crossings, options);
  if (tables.empty()) return layout;

  const Centres centres = sorted_centres(page->glyphs);
  Builder builder(page->glyphs, h, v, options, centres, layout.glyph_table);
  for (const auto& cells : tables) {
    const int index = static_cast<int>(layout.tables.size());
    TableLayout t = builder.build(cells, index);
    if (t.cells.empty()) continue;  // only empty slivers; none of its glyph marks were set
    layout.tables.push_back(std::move(t));
  }
  return layout;
}

Table table_of(const TableLayout& layout) {
  Table table(static_cast<std::size_t>(layout.rows),
              TableRow(static_cast<std::size_t>(layout.cols)));
  for (const CellLayout& c : layout.cells) {
    if (c.row < 0 || c.row >= layout.rows || c.col < 0 || c.col >= layout.cols) continue;
    table[static_cast<std::size_t>(c.row)][static_cast<std::size_t>(c.col)] = c.text;
  }
  return table;
}

std::vector<Table> find_tables(const PageGeometry& page, const FinderOptions& options) {
  std::vector<Table> out;
  const PageLayout layout = find_table_layout(page, options);
  out.reserve(layout.tables.size());
  for (const TableLayout& t : layout.tables) out.push_back(table_of(t));
  return out;
}

}  // namespace kav::pdf
