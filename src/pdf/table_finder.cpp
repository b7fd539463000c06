#include "pdf/table_finder.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

#include "pdf/finder_cells.hpp"
#include "pdf/finder_edges.hpp"
#include "pdf/text_assembly.hpp"

namespace kav::pdf {

namespace {

using finder::CellBox;
using finder::EdgeSet;

// 1 when most visible glyphs run down the page, 3 when they run up, else 0.
int sideways_turns(const PageGeometry& page) {
  std::size_t counted = 0, down = 0, up = 0, other = 0;
  const std::size_t half = page.glyphs.size() / 2;
  for (const Glyph& g : page.glyphs) {
    if (is_blank_glyph(g.c) || !std::isfinite(g.dir_x) || !std::isfinite(g.dir_y)) continue;
    ++counted;
    if (g.dir_y > 0.7) {
      ++down;
    } else if (g.dir_y < -0.7) {
      ++up;
    } else if (++other > half) {
      return 0;  // most glyphs run across: an upright page
    }
  }
  if (2 * down > counted) return 1;
  if (2 * up > counted) return 3;
  return 0;
}

bool finite_glyph(const Glyph& g) {
  return std::isfinite(g.box.x0) && std::isfinite(g.box.y0) && std::isfinite(g.box.x1) &&
         std::isfinite(g.box.y1);
}

// Index of the lattice interval [bounds[k], bounds[k + 1]) holding `x`, or -1.
int interval(const std::vector<double>& bounds, double x) {
  if (!(x >= bounds.front()) || !(x < bounds.back())) return -1;
  std::size_t lo = 0, n = bounds.size() - 1;  // bounds[lo] <= x < bounds[lo + n]
  while (n > 1) {
    const std::size_t half = n / 2;
    if (bounds[lo + half] <= x) {
      lo += half;
      n -= half;
    } else {
      n = half;
    }
  }
  return static_cast<int>(lo);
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

// The indices of the marked entries.
std::vector<int> marked(const std::vector<int>& marks) {
  std::vector<int> out;
  for (std::size_t g = 0; g < marks.size(); ++g) {
    if (marks[g]) out.push_back(static_cast<int>(g));
  }
  return out;
}

// For each group 0..count-1, the number of `groups` (sorted) below it: the position of the
// first of them at or after it.
std::vector<int> first_at_or_after(const std::vector<int>& groups, std::size_t count) {
  std::vector<int> out(count);
  std::size_t k = 0;
  for (std::size_t g = 0; g < count; ++g) {
    while (k < groups.size() && static_cast<std::size_t>(groups[k]) < g) ++k;
    out[g] = static_cast<int>(k);
  }
  return out;
}

// The lattice of one table: its grid lines and, per grid position, the cell covering it.
struct Grid {
  struct Span {
    int c0, c1, r0, r1;  // grid positions covered: columns [c0, c1), rows [r0, r1)
  };
  const std::vector<CellBox>* cells = nullptr;
  std::vector<double> xs, ys;                // column lefts then the right side; row tops then the bottom
  std::vector<Span> spans;                   // per cell
  std::vector<int> at;                       // per grid position (row-major): covering cell, or -1
  std::vector<char> used_col, used_row;      // a glyph centre lies in that column / row
  std::vector<std::pair<int, int>> members;  // (cell, glyph)

  int cols() const { return static_cast<int>(xs.size()) - 1; }
  int rows() const { return static_cast<int>(ys.size()) - 1; }

  Grid(const std::vector<CellBox>& table, const EdgeSet& h, const EdgeSet& v) : cells(&table) {
    // the snap groups of the column lefts and row tops; then per snap group the first
    // column (row) of the table at or after it
    std::vector<int> col_from(v.pos.size(), 0), row_from(h.pos.size(), 0);
    int right = table.front().right, bottom = table.front().bottom;
    for (const CellBox& c : table) {
      col_from[static_cast<std::size_t>(c.left)] = 1;
      row_from[static_cast<std::size_t>(c.top)] = 1;
      right = std::max(right, c.right);
      bottom = std::max(bottom, c.bottom);
    }
    const std::vector<int> col_groups = marked(col_from), row_groups = marked(row_from);
    col_from = first_at_or_after(col_groups, v.pos.size());
    row_from = first_at_or_after(row_groups, h.pos.size());
    for (int g : col_groups) xs.push_back(v.pos[static_cast<std::size_t>(g)]);
    xs.push_back(v.pos[static_cast<std::size_t>(right)]);
    for (int g : row_groups) ys.push_back(h.pos[static_cast<std::size_t>(g)]);
    ys.push_back(h.pos[static_cast<std::size_t>(bottom)]);
    const auto ncols = static_cast<std::size_t>(cols());
    used_col.assign(ncols, 0);
    used_row.assign(static_cast<std::size_t>(rows()), 0);
    at.assign(ncols * static_cast<std::size_t>(rows()), -1);
    spans.resize(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
      const CellBox& c = table[i];
      auto col = [&](int g) { return col_from[static_cast<std::size_t>(g)]; };
      auto row = [&](int g) { return row_from[static_cast<std::size_t>(g)]; };
      const Span s{col(c.left), col(c.right), row(c.top), row(c.bottom)};
      spans[i] = s;
      for (int r = s.r0; r < s.r1; ++r) {
        for (int k = s.c0; k < s.c1; ++k) {
          int& slot = at[static_cast<std::size_t>(r) * ncols + static_cast<std::size_t>(k)];
          if (slot < 0) slot = static_cast<int>(i);
        }
      }
    }
  }

  // The cell holding the point (half-open on every side), or -1; marks its row and column.
  int place(double cx, double cy, const EdgeSet& h, const EdgeSet& v) {
    const int k = interval(xs, cx), r = interval(ys, cy);
    if (k < 0 || r < 0) return -1;
    used_col[static_cast<std::size_t>(k)] = 1;
    used_row[static_cast<std::size_t>(r)] = 1;
    const int cell =
        at[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols()) + static_cast<std::size_t>(k)];
    if (cell < 0) return -1;
    const CellBox& c = (*cells)[static_cast<std::size_t>(cell)];
    if (cx >= v.pos[static_cast<std::size_t>(c.right)] || cy >= h.pos[static_cast<std::size_t>(c.bottom)]) {
      return -1;
    }
    return cell;
  }
};

double cell_area(const CellBox& c, const EdgeSet& h, const EdgeSet& v) {
  return (v.pos[static_cast<std::size_t>(c.right)] - v.pos[static_cast<std::size_t>(c.left)]) *
         (h.pos[static_cast<std::size_t>(c.bottom)] - h.pos[static_cast<std::size_t>(c.top)]);
}

Rect cell_box(const CellBox& c, const EdgeSet& h, const EdgeSet& v) {
  return {v.pos[static_cast<std::size_t>(c.left)], h.pos[static_cast<std::size_t>(c.top)],
          v.pos[static_cast<std::size_t>(c.right)], h.pos[static_cast<std::size_t>(c.bottom)]};
}

Rect grid_box(const Grid& g) { return {g.xs.front(), g.ys.front(), g.xs.back(), g.ys.back()}; }

bool contains(const Rect& outer, const Rect& inner, double tolerance) {
  return inner.x0 >= outer.x0 - tolerance && inner.y0 >= outer.y0 - tolerance &&
         inner.x1 <= outer.x1 + tolerance && inner.y1 <= outer.y1 + tolerance;
}

double area(const Rect& r) { return (r.x1 - r.x0) * (r.y1 - r.y0); }

// A frame: a table one of whose cells holds another table and most of its own area (a page
// border, or header and footer rules that box the page in). Its text belongs to the page.
std::vector<char> frames(const std::vector<Grid>& grids, const EdgeSet& h, const EdgeSet& v,
                         double tolerance) {
  std::vector<char> frame(grids.size(), 0);
  for (std::size_t t = 0; t < grids.size(); ++t) {
    const Rect outer = grid_box(grids[t]);
    for (std::size_t u = 0; u < grids.size() && !frame[t]; ++u) {
      const Rect inner = grid_box(grids[u]);
      if (u == t || !contains(outer, inner, tolerance) || area(inner) >= area(outer)) continue;
      for (const CellBox& c : *grids[t].cells) {
        const Rect box = cell_box(c, h, v);
        if (contains(box, inner, tolerance) && 2 * area(box) >= area(outer)) {
          frame[t] = 1;
          break;
        }
      }
    }
  }
  return frame;
}

// Gives each glyph to the innermost cell holding its centre (a table drawn inside a cell of
// another keeps its own text), through the tables whose rows reach it.
void place_glyphs(const std::vector<Glyph>& glyphs, std::vector<Grid>& grids, const EdgeSet& h,
                  const EdgeSet& v, std::vector<int>& glyph_table) {
  std::fill(glyph_table.begin(), glyph_table.end(), -1);
  // tables come by top; reach[i] is the lowest bottom of tables 0..i
  std::vector<double> tops, reach;
  for (Grid& g : grids) {
    g.members.clear();
    std::fill(g.used_col.begin(), g.used_col.end(), 0);
    std::fill(g.used_row.begin(), g.used_row.end(), 0);
    tops.push_back(g.ys.front());
    reach.push_back(std::max(reach.empty() ? g.ys.back() : reach.back(), g.ys.back()));
  }
  if (grids.empty()) return;
  for (Grid& g : grids) g.members.reserve(glyphs.size() / grids.size() + 16);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (!finite_glyph(glyphs[i])) continue;
    const Rect& b = glyphs[i].box;
    const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    long t = (std::upper_bound(tops.begin(), tops.end(), cy) - tops.begin()) - 1;
    int owner = -1, owner_cell = -1;
    double owner_area = 0;
    for (; t >= 0 && reach[static_cast<std::size_t>(t)] > cy; --t) {
      Grid& g = grids[static_cast<std::size_t>(t)];
      const int cell = g.place(cx, cy, h, v);
      if (cell < 0) continue;
      // the smallest cell wins; between equal ones, the first table in reading order
      const double a = cell_area((*g.cells)[static_cast<std::size_t>(cell)], h, v);
      if (owner < 0 || a <= owner_area) {
        owner = static_cast<int>(t);
        owner_cell = cell;
        owner_area = a;
      }
    }
    if (owner < 0) continue;
    glyph_table[i] = owner;
    grids[static_cast<std::size_t>(owner)].members.emplace_back(owner_cell, static_cast<int>(i));
  }
}

// Whether the regular lines of a table are a chart's grid: text in few of its cells, and
// axis labels outside it, centred on at least three evenly spaced lines.
bool is_chart(const Grid& g, const std::vector<Glyph>& glyphs, const std::vector<int>& glyph_table) {
  const std::size_t cells = g.cells->size();
  std::vector<char> has_text(cells, 0);
  std::size_t with_text = 0;
  for (const auto& [cell, glyph] : g.members) {
    if (is_blank_glyph(glyphs[static_cast<std::size_t>(glyph)].c)) continue;
    if (!has_text[static_cast<std::size_t>(cell)]) ++with_text;
    has_text[static_cast<std::size_t>(cell)] = 1;
  }
  if (3 * with_text > cells) return false;
  constexpr double kAxisReach = 72;  // labels stand this close to the plot at most
  const Rect box = grid_box(g);
  std::vector<char> row_label(g.ys.size(), 0), col_label(g.xs.size(), 0);
  // The grid line within a glyph's half-height of `at`, or -1.
  auto line_at = [](const std::vector<double>& lines, double at, double tolerance) {
    auto it = std::lower_bound(lines.begin(), lines.end(), at - tolerance);
    return it != lines.end() && *it <= at + tolerance ? static_cast<long>(it - lines.begin()) : -1L;
  };
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (glyph_table[i] >= 0 || is_blank_glyph(glyphs[i].c) || !finite_glyph(glyphs[i])) continue;
    const Rect& b = glyphs[i].box;
    const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    const double tolerance = std::max(1.0, (b.y1 - b.y0) / 2);
    const bool beside =
        (cx < box.x0 && cx > box.x0 - kAxisReach) || (cx > box.x1 && cx < box.x1 + kAxisReach);
    const bool level = (cy < box.y0 && cy > box.y0 - kAxisReach) || (cy > box.y1 && cy < box.y1 + kAxisReach);
    if (beside && cy >= box.y0 - tolerance && cy <= box.y1 + tolerance) {
      if (const long k = line_at(g.ys, cy, tolerance); k >= 0) row_label[static_cast<std::size_t>(k)] = 1;
    } else if (level && cx >= box.x0 - tolerance && cx <= box.x1 + tolerance) {
      if (const long k = line_at(g.xs, cx, std::max(1.0, (b.x1 - b.x0) / 2)); k >= 0)
        col_label[static_cast<std::size_t>(k)] = 1;
    }
  }
  auto evenly_labelled = [](const std::vector<double>& lines, const std::vector<char>& labelled) {
    std::vector<double> at;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (labelled[k]) at.push_back(lines[k]);
    }
    if (at.size() < 3) return false;
    double lo = at[1] - at[0], hi = lo;
    for (std::size_t k = 2; k < at.size(); ++k) {
      lo = std::min(lo, at[k] - at[k - 1]);
      hi = std::max(hi, at[k] - at[k - 1]);
    }
    return hi <= 1.2 * lo;
  };
  return evenly_labelled(g.ys, row_label) || evenly_labelled(g.xs, col_label);
}

// Counts the text lines inside boxes of the page; sorts the glyphs on first use only.
class TextLineIndex {
 public:
  explicit TextLineIndex(const std::vector<Glyph>& glyphs) : glyphs_(glyphs) {}

  int lines_in(const Rect& box) {
    if (!built_) build();
    auto it = std::lower_bound(centres_.begin(), centres_.end(), box.y0,
                               [](const Centre& c, double y) { return c.y < y; });
    int lines = 0;
    double last = 0, last_size = 0;
    for (; it != centres_.end() && it->y < box.y1; ++it) {
      if (it->x < box.x0 || it->x >= box.x1) continue;
      // a new line where the centres step down by more than half a glyph
      if (lines == 0 || it->y - last > 0.5 * std::max(last_size, it->size)) ++lines;
      last = it->y;
      last_size = it->size;
    }
    return lines;
  }

 private:
  struct Centre {
    double y, x, size;
  };
  void build() {
    built_ = true;
    centres_.reserve(glyphs_.size());
    for (const Glyph& g : glyphs_) {
      if (is_blank_glyph(g.c) || !finite_glyph(g)) continue;
      const double size = std::isfinite(g.size) && g.size > 0 ? g.size : g.box.y1 - g.box.y0;
      centres_.push_back({(g.box.y0 + g.box.y1) / 2, (g.box.x0 + g.box.x1) / 2, size});
    }
    std::sort(centres_.begin(), centres_.end(), [](const Centre& a, const Centre& b) { return a.y < b.y; });
  }

  const std::vector<Glyph>& glyphs_;
  bool built_ = false;
  std::vector<Centre> centres_;
};

// Lays out the tables of one page; keeps its buffers from table to table.
class Builder {
 public:
  Builder(const std::vector<Glyph>& glyphs, const EdgeSet& h, const EdgeSet& v, const FinderOptions& options)
      : glyphs(glyphs), h(h), v(v), options(options), text(options.word_gap_ratio) {}

  // The laid-out table, or no cells when nothing of it is left.
  TableLayout build(const Grid& grid) {
    const std::vector<CellBox>& cells = *grid.cells;
    // each cell's glyphs together, in page order (stable bucketing)
    starts.assign(cells.size() + 1, 0);
    for (const auto& m : grid.members) ++starts[static_cast<std::size_t>(m.first) + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    by_cell.resize(grid.members.size());
    fill.assign(starts.begin(), starts.end() - 1);
    for (const auto& m : grid.members) by_cell[fill[static_cast<std::size_t>(m.first)]++] = m.second;

    const std::vector<int> keep_col = kept_positions(grid.xs, grid.used_col, options.sliver_size);
    const std::vector<int> keep_row = kept_positions(grid.ys, grid.used_row, options.sliver_size);
    TableLayout layout;
    layout.cols =
        static_cast<int>(std::count_if(keep_col.begin(), keep_col.end(), [](int k) { return k >= 0; }));
    layout.rows =
        static_cast<int>(std::count_if(keep_row.begin(), keep_row.end(), [](int k) { return k >= 0; }));
    layout.box = {grid.xs.front(), grid.ys.front(), grid.xs.back(), grid.ys.back()};
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::span<const int> indices(by_cell.data() + starts[i], starts[i + 1] - starts[i]);
      const auto [col, col_span] = kept_span(keep_col, grid.spans[i].c0, grid.spans[i].c1);
      const auto [row, row_span] = kept_span(keep_row, grid.spans[i].r0, grid.spans[i].r1);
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
        std::string s = text.assemble(glyphs, indices);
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
  TextAssembler text;
  std::vector<std::size_t> starts, fill;  // a table's glyphs bucketed by cell
  std::vector<int> by_cell;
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
  TextLineIndex text_lines(page->glyphs);
  const auto tables = finder::find_cell_tables(h, v, crossings, options,
                                               [&](const Rect& box) { return text_lines.lines_in(box); });
  if (tables.empty()) return layout;

  std::vector<Grid> grids;
  grids.reserve(tables.size());
  for (const auto& cells : tables) grids.emplace_back(cells, h, v);
  auto drop = [&](const std::vector<char>& gone) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < grids.size(); ++i) {
      if (gone[i]) continue;
      if (out != i) grids[out] = std::move(grids[i]);
      ++out;
    }
    grids.erase(grids.begin() + static_cast<long>(out), grids.end());
  };
  if (grids.size() > 1) drop(frames(grids, h, v, options.intersection_tolerance));
  place_glyphs(page->glyphs, grids, h, v, layout.glyph_table);
  std::vector<char> charts(grids.size(), 0);
  bool any_chart = false;
  for (std::size_t i = 0; i < grids.size(); ++i) {
    charts[i] = is_chart(grids[i], page->glyphs, layout.glyph_table);
    any_chart = any_chart || charts[i];
  }
  if (any_chart) {
    drop(charts);
    place_glyphs(page->glyphs, grids, h, v, layout.glyph_table);
  }
  Builder builder(page->glyphs, h, v, options);
  std::vector<int> index_of(grids.size(), -1);
  for (std::size_t i = 0; i < grids.size(); ++i) {
    TableLayout t = builder.build(grids[i]);
    if (t.cells.empty()) continue;  // only empty slivers, so no glyph points at it
    index_of[i] = static_cast<int>(layout.tables.size());
    layout.tables.push_back(std::move(t));
  }
  for (int& owner : layout.glyph_table) {
    if (owner >= 0) owner = index_of[static_cast<std::size_t>(owner)];
  }
  return layout;
}

Table table_of(const TableLayout& layout) {
  Table table(static_cast<std::size_t>(layout.rows), TableRow(static_cast<std::size_t>(layout.cols)));
  for (const CellLayout& c : layout.cells) {
    if (c.row < 0 || c.row >= layout.rows || c.col < 0 || c.col >= layout.cols) continue;
    table[static_cast<std::size_t>(c.row)][static_cast<std::size_t>(c.col)] = c.text;
  }
  return table;
}

TablePlace place_of(const TableLayout& layout) {
  TablePlace place;
  place.box = layout.box;
  // A column's left edge is where its cells start. A cell that began in a dropped sliver
  // column starts a little further left, so the rightmost start is the column's own.
  const std::size_t cols = static_cast<std::size_t>(std::max(layout.cols, 0));
  std::vector<double> lefts(cols, layout.box.x0);
  std::vector<bool> seen(cols, false);
  for (const CellLayout& c : layout.cells) {
    if (c.col < 0 || c.col >= layout.cols) continue;
    const auto k = static_cast<std::size_t>(c.col);
    if (!seen[k] || c.box.x0 > lefts[k]) lefts[k] = c.box.x0;
    seen[k] = true;
  }
  for (std::size_t k = 1; k < cols; ++k) {
    if (!seen[k]) lefts[k] = lefts[k - 1];  // no cell starts there (cannot happen in a grid)
  }
  place.column_edges = std::move(lefts);
  place.column_edges.push_back(layout.box.x1);
  return place;
}

std::vector<Table> find_tables(const PageGeometry& page, const FinderOptions& options) {
  std::vector<Table> out;
  const PageLayout layout = find_table_layout(page, options);
  out.reserve(layout.tables.size());
  for (const TableLayout& t : layout.tables) out.push_back(table_of(t));
  return out;
}

}  // namespace kav::pdf
