#include "pdf/finder_cells.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

namespace kav::pdf::finder {

namespace {

// One vertex seen from an edge: the vertex's group across the edge and its id.
struct Stop {
  int group;
  int vertex;
};

// Rows of (owner, value) pairs as compressed lists: list(i) holds the values of owner i.
template <typename T>
class Lists {
 public:
  void build(std::vector<std::pair<int, T>>& pairs, std::size_t owners) {
    offsets_.assign(owners + 1, 0);
    values_.resize(pairs.size());
    for (const auto& p : pairs) ++offsets_[static_cast<std::size_t>(p.first) + 1];
    for (std::size_t i = 1; i < offsets_.size(); ++i) offsets_[i] += offsets_[i - 1];
    // pairs are sorted by owner, so values follow in order
    for (std::size_t i = 0; i < pairs.size(); ++i) values_[i] = pairs[i].second;
  }
  std::span<const T> operator()(int owner) const {
    const auto o = static_cast<std::size_t>(owner);
    return {values_.data() + offsets_[o], offsets_[o + 1] - offsets_[o]};
  }

 private:
  std::vector<std::size_t> offsets_;
  std::vector<T> values_;
};

// Position of `group` in a list of stops sorted by group, or -1.
long find_stop(std::span<const Stop> stops, int group) {
  auto it = std::lower_bound(stops.begin(), stops.end(), group,
                             [](const Stop& s, int g) { return s.group < g; });
  return it != stops.end() && it->group == group ? it - stops.begin() : -1;
}

struct Lattice {
  std::vector<std::pair<int, int>> vertices;  // (horizontal group, vertical group), sorted
  Lists<Stop> along_h;                        // per horizontal edge: stops by vertical group
  Lists<Stop> along_v;                        // per vertical edge: stops by horizontal group
  Lists<int> h_at;                            // per vertex: horizontal edges through it
  Lists<int> v_at;                            // per vertex: vertical edges through it

  int vertex(int hg, int vg) const {
    auto it = std::lower_bound(vertices.begin(), vertices.end(), std::make_pair(hg, vg));
    return it != vertices.end() && *it == std::make_pair(hg, vg)
               ? static_cast<int>(it - vertices.begin())
               : -1;
  }
};

template <typename T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

Lattice build_lattice(const EdgeSet& h, const EdgeSet& v, const std::vector<Crossing>& crossings) {
  Lattice l;
  l.vertices.reserve(crossings.size());
  for (const Crossing& c : crossings) {
    l.vertices.emplace_back(h.edges[static_cast<std::size_t>(c.h)].group,
                            v.edges[static_cast<std::size_t>(c.v)].group);
  }
  sort_unique(l.vertices);

  std::vector<std::pair<int, std::pair<int, int>>> on_h, on_v;  // (edge, (group, vertex))
  std::vector<std::pair<int, int>> h_at, v_at;                  // (vertex, edge)
  on_h.reserve(crossings.size());
  on_v.reserve(crossings.size());
  h_at.reserve(crossings.size());
  v_at.reserve(crossings.size());
  for (const Crossing& c : crossings) {
    const int hg = h.edges[static_cast<std::size_t>(c.h)].group;
    const int vg = v.edges[static_cast<std::size_t>(c.v)].group;
    const int id = l.vertex(hg, vg);
    on_h.push_back({c.h, {vg, id}});
    on_v.push_back({c.v, {hg, id}});
    h_at.emplace_back(id, c.h);
    v_at.emplace_back(id, c.v);
  }
  sort_unique(on_h);
  sort_unique(on_v);
  sort_unique(h_at);
  sort_unique(v_at);
  auto to_stops = [](std::vector<std::pair<int, std::pair<int, int>>>& in) {
    std::vector<std::pair<int, Stop>> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      out[i] = {in[i].first, {in[i].second.first, in[i].second.second}};
    }
    return out;
  };
  auto sh = to_stops(on_h);
  auto sv = to_stops(on_v);
  l.along_h.build(sh, h.edges.size());
  l.along_v.build(sv, v.edges.size());
  l.h_at.build(h_at, l.vertices.size());
  l.v_at.build(v_at, l.vertices.size());
  return l;
}

// The smallest cell with `tl` as its top-left corner whose four corners are vertices and
// whose sides each lie on one edge. A missing inner rule makes the search pass that corner,
// so a merged cell comes out as one larger cell.
bool find_cell(const Lattice& l, const EdgeSet& h, const EdgeSet& v, int tl, double tolerance,
               CellBox& cell, int corners[4]) {
  const auto [top, left] = l.vertices[static_cast<std::size_t>(tl)];
  for (int vi : l.v_at(tl)) {
    const auto down = l.along_v(vi);
    const long k = find_stop(down, top);
    if (k < 0) continue;
    for (std::size_t b = static_cast<std::size_t>(k) + 1; b < down.size(); ++b) {
      const Stop bl = down[b];
      double reach = -std::numeric_limits<double>::infinity();
      for (int hi : l.h_at(bl.vertex)) reach = std::max(reach, h.edges[static_cast<std::size_t>(hi)].b);
      for (int hi : l.h_at(tl)) {
        const auto across = l.along_h(hi);
        const long j = find_stop(across, left);
        if (j < 0) continue;
        for (std::size_t r = static_cast<std::size_t>(j) + 1; r < across.size(); ++r) {
          const Stop tr = across[r];
          if (v.pos[static_cast<std::size_t>(tr.group)] > reach + tolerance) break;
          int br = -1;
          for (int vi2 : l.v_at(tr.vertex)) {
            const auto side = l.along_v(vi2);
            const long s = find_stop(side, bl.group);
            if (s >= 0) {
              br = side[static_cast<std::size_t>(s)].vertex;
              break;
            }
          }
          if (br < 0) continue;
          bool bottom_drawn = false;
          for (int hi2 : l.h_at(bl.vertex)) {
            if (find_stop(l.along_h(hi2), tr.group) >= 0) {
              bottom_drawn = true;
              break;
            }
          }
          if (!bottom_drawn) continue;
          cell = {left, top, tr.group, bl.group};
          corners[0] = tl;
          corners[1] = tr.vertex;
          corners[2] = bl.vertex;
          corners[3] = br;
          return true;
        }
      }
    }
  }
  return false;
}

bool reading_order(const CellBox& a, const CellBox& b) {
  return a.top != b.top ? a.top < b.top : a.left < b.left;
}

// Splits a table where a title row or a box drawn against the grid meets it: at a row line
// that no cell spans and that most inner column rules do not pass (each side has its own
// column rules), so the item grid's header stays its first row.
void split_table(std::vector<CellBox>& cells, std::vector<std::vector<CellBox>>& out) {
  std::vector<int> lines;
  lines.reserve(cells.size() * 2);
  int left = cells.front().left, right = cells.front().right;
  for (const CellBox& c : cells) {
    lines.push_back(c.top);
    lines.push_back(c.bottom);
    left = std::min(left, c.left);
    right = std::max(right, c.right);
  }
  sort_unique(lines);
  auto index = [&](int group) {
    return static_cast<int>(std::lower_bound(lines.begin(), lines.end(), group) - lines.begin());
  };
  const std::size_t n = lines.size();
  std::vector<int> spanned(n + 1, 0);
  // (line, column rule, 1 = a cell above ends there, 2 = a cell below starts there)
  std::vector<std::tuple<int, int, int>> rules;
  for (const CellBox& c : cells) {
    const int t = index(c.top), b = index(c.bottom);
    if (b - t > 1) {
      spanned[static_cast<std::size_t>(t) + 1] += 1;
      spanned[static_cast<std::size_t>(b)] -= 1;
    }
    for (int side : {c.left, c.right}) {
      if (side == left || side == right) continue;
      rules.emplace_back(b, side, 1);
      rules.emplace_back(t, side, 2);
    }
  }
  sort_unique(rules);
  std::vector<int> both(n, 0), any(n, 0);
  for (std::size_t i = 0; i < rules.size();) {
    std::size_t j = i;
    int mask = 0;
    while (j < rules.size() && std::get<0>(rules[j]) == std::get<0>(rules[i]) &&
           std::get<1>(rules[j]) == std::get<1>(rules[i])) {
      mask |= std::get<2>(rules[j]);
      ++j;
    }
    const auto line = static_cast<std::size_t>(std::get<0>(rules[i]));
    any[line] += 1;
    if (mask == 3) both[line] += 1;
    i = j;
  }
  std::vector<int> band_of_line(n, 0);
  int band = 0, running = 0;
  for (std::size_t j = 0; j < n; ++j) {
    running += spanned[j];
    const bool inner = j > 0 && j + 1 < n;
    if (inner && running == 0 && any[j] > 0 && 2 * both[j] < any[j]) ++band;
    band_of_line[j] = band;
  }
  if (band == 0) {
    out.push_back(std::move(cells));
    return;
  }
  std::vector<std::vector<CellBox>> parts(static_cast<std::size_t>(band) + 1);
  for (const CellBox& c : cells) {
    parts[static_cast<std::size_t>(band_of_line[static_cast<std::size_t>(index(c.top))])].push_back(c);
  }
  for (auto& p : parts) {
    if (p.size() >= 2) out.push_back(std::move(p));
  }
}

}  // namespace

std::vector<std::vector<CellBox>> find_cell_tables(const EdgeSet& h, const EdgeSet& v,
                                                   const std::vector<Crossing>& crossings,
                                                   const FinderOptions& o) {
  std::vector<std::vector<CellBox>> tables;
  if (crossings.empty()) return tables;
  const Lattice lattice = build_lattice(h, v, crossings);

  std::vector<CellBox> cells;
  DisjointSets corners_of(lattice.vertices.size());
  for (int id = 0; id < static_cast<int>(lattice.vertices.size()); ++id) {
    CellBox cell;
    int corners[4];
    if (!find_cell(lattice, h, v, id, o.intersection_tolerance, cell, corners)) continue;
    cells.push_back(cell);
    for (int k = 1; k < 4; ++k) corners_of.unite(corners[0], corners[k]);
  }
  if (cells.empty()) return tables;

  // Cells sharing a corner form one table.
  std::vector<std::pair<int, int>> by_root(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    by_root[i] = {corners_of.find(lattice.vertex(cells[i].top, cells[i].left)), static_cast<int>(i)};
  }
  std::sort(by_root.begin(), by_root.end());
  for (std::size_t i = 0; i < by_root.size();) {
    std::size_t j = i;
    std::vector<CellBox> table;
    while (j < by_root.size() && by_root[j].first == by_root[i].first) {
      table.push_back(cells[static_cast<std::size_t>(by_root[j].second)]);
      ++j;
    }
    i = j;
    if (table.size() < 2) continue;
    std::sort(table.begin(), table.end(), reading_order);
    split_table(table, tables);
  }
  for (auto& t : tables) std::sort(t.begin(), t.end(), reading_order);
  std::sort(tables.begin(), tables.end(),
            [](const std::vector<CellBox>& a, const std::vector<CellBox>& b) {
              const int ta = a.front().top, tb = b.front().top;
              int la = a.front().left, lb = b.front().left;
              for (const CellBox& c : a) la = std::min(la, c.left);
              for (const CellBox& c : b) lb = std::min(lb, c.left);
              return ta != tb ? ta < tb : la < lb;
            });
  return tables;
}

}  // namespace kav::pdf::finder
