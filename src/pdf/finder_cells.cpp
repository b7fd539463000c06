#include "pdf/finder_cells.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <span>
#include <utility>

namespace kav::pdf::finder {

namespace {

// One vertex seen from an edge: the vertex's group across the edge and its id.
struct Stop {
  int group;
  int vertex;
  bool operator==(const Stop&) const = default;
};

// Values bucketed by owner: list(i) holds the values of owner i, in the order given.
template <typename T>
class Lists {
 public:
  // Buckets value(i) under owner(i) for i < count, dropping a value equal to the one before
  // it in the same bucket.
  template <typename Owner, typename Value>
  void build(std::size_t count, std::size_t owners, Owner owner, Value value) {
    offsets_.assign(owners + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++offsets_[static_cast<std::size_t>(owner(i)) + 1];
    for (std::size_t o = 1; o <= owners; ++o) offsets_[o] += offsets_[o - 1];
    next_.assign(offsets_.begin(), offsets_.end() - 1);
    values_.resize(count);
    for (std::size_t i = 0; i < count; ++i) values_[next_[static_cast<std::size_t>(owner(i))]++] = value(i);
    std::size_t out = 0, read = 0;
    for (std::size_t o = 0; o < owners; ++o) {
      const std::size_t end = offsets_[o + 1];
      offsets_[o] = out;
      for (; read < end; ++read) {
        if (out > offsets_[o] && values_[out - 1] == values_[read]) continue;
        values_[out++] = values_[read];
      }
    }
    offsets_[owners] = out;
    values_.resize(out);
  }
  std::span<const T> operator()(int owner) const {
    const auto o = static_cast<std::size_t>(owner);
    return {values_.data() + offsets_[o], offsets_[o + 1] - offsets_[o]};
  }

 private:
  std::vector<std::size_t> offsets_, next_;
  std::vector<T> values_;
};

// Position of `group` in a list of stops sorted by group, or -1.
long find_stop(std::span<const Stop> stops, int group) {
  auto it =
      std::lower_bound(stops.begin(), stops.end(), group, [](const Stop& s, int g) { return s.group < g; });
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
    return it != vertices.end() && *it == std::make_pair(hg, vg) ? static_cast<int>(it - vertices.begin())
                                                                 : -1;
  }
};

template <typename T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Crossings come by horizontal edge, then along it; edges are in group order, so every list
// below comes out sorted by bucketing alone.
Lattice build_lattice(const EdgeSet& h, const EdgeSet& v, const std::vector<Crossing>& crossings) {
  Lattice l;
  const std::size_t n = crossings.size();
  std::vector<std::pair<int, int>> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = {h.edges[static_cast<std::size_t>(crossings[i].h)].group,
               v.edges[static_cast<std::size_t>(crossings[i].v)].group};
  }
  std::vector<int> id(n);
  if (std::is_sorted(keys.begin(), keys.end())) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i == 0 || keys[i] != keys[i - 1]) l.vertices.push_back(keys[i]);
      id[i] = static_cast<int>(l.vertices.size()) - 1;
    }
  } else {  // two edges of one group cross the same rules
    l.vertices = keys;
    sort_unique(l.vertices);
    for (std::size_t i = 0; i < n; ++i) id[i] = l.vertex(keys[i].first, keys[i].second);
  }
  l.along_h.build(
      n, h.edges.size(), [&](std::size_t i) { return crossings[i].h; },
      [&](std::size_t i) {
        return Stop{keys[i].second, id[i]};
      });
  l.along_v.build(
      n, v.edges.size(), [&](std::size_t i) { return crossings[i].v; },
      [&](std::size_t i) {
        return Stop{keys[i].first, id[i]};
      });
  l.h_at.build(
      n, l.vertices.size(), [&](std::size_t i) { return id[i]; },
      [&](std::size_t i) { return crossings[i].h; });
  l.v_at.build(
      n, l.vertices.size(), [&](std::size_t i) { return id[i]; },
      [&](std::size_t i) { return crossings[i].v; });
  return l;
}

// The smallest cell with `tl` as its top-left corner whose four corners are vertices and
// whose sides each lie on one edge. A missing inner rule makes the search pass that corner,
// so a merged cell comes out as one larger cell.
class CellSearch {
 public:
  CellSearch(const Lattice& l, const EdgeSet& h, const EdgeSet& v, double tolerance)
      : l_(l), h_(h), v_(v), tolerance_(tolerance) {}

  bool find(int tl, CellBox& cell, int corners[4]) {
    const auto [top, left] = l_.vertices[static_cast<std::size_t>(tl)];
    // the rules through tl that go on to the right, and tl's place on them
    rights_.clear();
    for (int hi : l_.h_at(tl)) {
      const auto across = l_.along_h(hi);
      const long j = find_stop(across, left);
      if (j >= 0 && static_cast<std::size_t>(j) + 1 < across.size()) {
        rights_.push_back(across.subspan(static_cast<std::size_t>(j) + 1));
      }
    }
    if (rights_.empty()) return false;
    for (int vi : l_.v_at(tl)) {
      const auto down = l_.along_v(vi);
      const long k = find_stop(down, top);
      if (k < 0) continue;
      for (std::size_t b = static_cast<std::size_t>(k) + 1; b < down.size(); ++b) {
        const Stop bl = down[b];
        // no bottom side can run further right than the rules through bl
        double reach = -std::numeric_limits<double>::infinity();
        for (int hi : l_.h_at(bl.vertex)) reach = std::max(reach, h_.edges[static_cast<std::size_t>(hi)].b);
        for (const auto across : rights_) {
          for (const Stop tr : across) {
            if (v_.pos[static_cast<std::size_t>(tr.group)] > reach + tolerance_) break;
            const int br = right_side(tr, bl.group);
            if (br < 0 || !bottom_side(bl, tr.group)) continue;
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

 private:
  // The vertex at row `row` on a vertical rule through tr, or -1.
  int right_side(Stop tr, int row) const {
    for (int vi : l_.v_at(tr.vertex)) {
      const auto side = l_.along_v(vi);
      const long s = find_stop(side, row);
      if (s >= 0) return side[static_cast<std::size_t>(s)].vertex;
    }
    return -1;
  }
  // Whether one horizontal rule runs from bl to the column `col`.
  bool bottom_side(Stop bl, int col) const {
    for (int hi : l_.h_at(bl.vertex)) {
      if (find_stop(l_.along_h(hi), col) >= 0) return true;
    }
    return false;
  }

  const Lattice& l_;
  const EdgeSet& h_;
  const EdgeSet& v_;
  double tolerance_;
  std::vector<std::span<const Stop>> rights_;
};

// How much taller than the table's usual row a full-width row may be per line of text
// it holds and still be a row of the table (a title, section, totals or footnote row).
constexpr double kFullWidthRowShare = 1.5;

double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<long>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// Splits a table where a box drawn against the grid meets it, so that the item grid's
// header stays its first row. Full-width rows (title, section, totals, footnote rows) stay
// rows of the table, as one cell spanning the width; a full-width area much taller than
// its text needs (a frame drawn flush with the table's sides) does not.
void split_table(std::vector<CellBox>& cells, const EdgeSet& h, const EdgeSet& v, const LineCounter& lines_in,
                 std::vector<std::vector<CellBox>>& out) {
  const int horizontal_groups = static_cast<int>(h.pos.size());
  const int vertical_groups = static_cast<int>(v.pos.size());
  // the row lines of the table, numbered top to bottom
  std::vector<int> line_of(static_cast<std::size_t>(horizontal_groups), -1);
  int left = cells.front().left, right = cells.front().right;
  for (const CellBox& c : cells) {
    line_of[static_cast<std::size_t>(c.top)] = 0;
    line_of[static_cast<std::size_t>(c.bottom)] = 0;
    left = std::min(left, c.left);
    right = std::max(right, c.right);
  }
  std::vector<int> lines;
  for (int g = 0; g < horizontal_groups; ++g) {
    if (line_of[static_cast<std::size_t>(g)] == 0) {
      line_of[static_cast<std::size_t>(g)] = static_cast<int>(lines.size());
      lines.push_back(g);
    }
  }
  auto index = [&](int group) { return line_of[static_cast<std::size_t>(group)]; };
  const std::size_t n = lines.size();
  std::vector<int> spanned(n + 1, 0);
  // Per row line, the inner column rules that meet it: from a cell above ending there (1),
  // from a cell below starting there (2), or both (3: the rule goes on through the line).
  struct Meet {
    int line, rule, side;
  };
  std::vector<Meet> meets;
  meets.reserve(cells.size() * 4);
  for (const CellBox& c : cells) {
    const int t = index(c.top), b = index(c.bottom);
    if (b - t > 1) {
      spanned[static_cast<std::size_t>(t) + 1] += 1;
      spanned[static_cast<std::size_t>(b)] -= 1;
    }
    for (int side : {c.left, c.right}) {
      if (side == left || side == right) continue;
      meets.push_back({b, side, 1});
      meets.push_back({t, side, 2});
    }
  }
  // per line: rules ending there from above, starting there below, going on through it
  std::vector<int> ends(n, 0), starts(n, 0), through(n, 0);
  std::vector<int> mask(static_cast<std::size_t>(vertical_groups), 0),
      seen_at(static_cast<std::size_t>(vertical_groups), -1);
  std::vector<std::size_t> first(n + 1, 0);
  for (const Meet& m : meets) ++first[static_cast<std::size_t>(m.line) + 1];
  for (std::size_t j = 1; j <= n; ++j) first[j] += first[j - 1];
  std::vector<Meet> by_line(meets.size());
  {
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (const Meet& m : meets) by_line[next[static_cast<std::size_t>(m.line)]++] = m;
  }
  std::vector<int> rules_here;
  for (std::size_t j = 0; j < n; ++j) {
    rules_here.clear();
    for (std::size_t e = first[j]; e < first[j + 1]; ++e) {
      const auto r = static_cast<std::size_t>(by_line[e].rule);
      if (seen_at[r] != static_cast<int>(j)) {
        seen_at[r] = static_cast<int>(j);
        mask[r] = 0;
        rules_here.push_back(static_cast<int>(r));
      }
      mask[r] |= by_line[e].side;
    }
    for (int r : rules_here) {
      const int m = mask[static_cast<std::size_t>(r)];
      (m == 3 ? through : m == 1 ? ends : starts)[j] += 1;
    }
  }
  // A line is where two parts meet when no cell spans it and either one side has no inner
  // rules at all (a full-width row against the grid), or both sides have rules of their own
  // and most rules stop there. A header cell spanning sub-columns is no such line: its
  // rules all go on below.
  auto meeting = [&](std::size_t j) {
    const int above = ends[j] + through[j], below = starts[j] + through[j];
    if ((above == 0) != (below == 0)) return true;
    const int all = ends[j] + starts[j] + through[j];
    return ends[j] > 0 && starts[j] > 0 && 2 * through[j] < all;
  };
  std::vector<int> band_of_line(n, 0);
  int band = 0, running = 0;
  for (std::size_t j = 0; j < n; ++j) {
    running += spanned[j];
    const bool inner = j > 0 && j + 1 < n;
    if (inner && running == 0 && meeting(j)) ++band;
    band_of_line[j] = band;
  }
  if (band == 0) {
    out.push_back(std::move(cells));
    return;
  }
  const auto parts_count = static_cast<std::size_t>(band) + 1;
  std::vector<std::vector<CellBox>> parts(parts_count);
  for (const CellBox& c : cells) {
    parts[static_cast<std::size_t>(band_of_line[static_cast<std::size_t>(index(c.top))])].push_back(c);
  }

  // The usual row height: cells of one row that are not full width.
  auto full_width = [&](const CellBox& c) { return c.left == left && c.right == right; };
  auto height = [&](const CellBox& c) {
    return h.pos[static_cast<std::size_t>(c.bottom)] - h.pos[static_cast<std::size_t>(c.top)];
  };
  std::vector<double> heights;
  for (const CellBox& c : cells) {
    if (!full_width(c) && index(c.bottom) - index(c.top) == 1) heights.push_back(height(c));
  }
  const double row_height = median(heights);
  // Per part: made of full-width rows only, each of them row-sized; its inner column rules.
  std::vector<char> bare(parts_count, 1), row_sized(parts_count, 1);
  std::vector<std::vector<int>> rules(parts_count);
  for (std::size_t p = 0; p < parts_count; ++p) {
    for (const CellBox& c : parts[p]) {
      if (!full_width(c)) {
        bare[p] = 0;
        for (int side : {c.left, c.right}) {
          if (side != left && side != right) rules[p].push_back(side);
        }
        continue;
      }
      const Rect box{v.pos[static_cast<std::size_t>(c.left)], h.pos[static_cast<std::size_t>(c.top)],
                     v.pos[static_cast<std::size_t>(c.right)], h.pos[static_cast<std::size_t>(c.bottom)]};
      const int text_lines = lines_in ? lines_in(box) : 1;
      if (!(height(c) <= kFullWidthRowShare * row_height * std::max(1, text_lines))) row_sized[p] = 0;
    }
    std::sort(rules[p].begin(), rules[p].end());
    rules[p].erase(std::unique(rules[p].begin(), rules[p].end()), rules[p].end());
  }
  // Two parts of rules on either side of a full-width row are one grid when most of the
  // column rules of each are rules of the other.
  auto same_columns = [&](std::size_t a, std::size_t c) {
    std::vector<int> both;
    std::set_intersection(rules[a].begin(), rules[a].end(), rules[c].begin(), rules[c].end(),
                          std::back_inserter(both));
    return 2 * both.size() >= rules[a].size() && 2 * both.size() >= rules[c].size();
  };
  // A row-sized full-width part heads the part below it (a title or section row); the last
  // one closes the part above it (totals, amount in words, footnotes); between two parts of
  // the same columns it joins them into one table.
  std::vector<char> joins_next(parts_count, 0);  // part p and p + 1 are one table
  for (std::size_t p = 0; p < parts_count; ++p) {
    if (!bare[p] || !row_sized[p]) continue;
    const bool has_above = p > 0 && !bare[p - 1], has_below = p + 1 < parts_count && !bare[p + 1];
    if (has_below) joins_next[p] = 1;
    if (has_above && (!has_below || same_columns(p - 1, p + 1))) joins_next[p - 1] = 1;
  }
  std::vector<CellBox> joined;
  for (std::size_t p = 0; p < parts_count; ++p) {
    joined.insert(joined.end(), parts[p].begin(), parts[p].end());
    if (joins_next[p] && p + 1 < parts_count) continue;
    if (joined.size() >= 2) out.push_back(std::move(joined));
    joined.clear();
  }
}

}  // namespace

std::vector<std::vector<CellBox>> find_cell_tables(const EdgeSet& h, const EdgeSet& v,
                                                   const std::vector<Crossing>& crossings,
                                                   const FinderOptions& o, const LineCounter& lines_in) {
  std::vector<std::vector<CellBox>> tables;
  if (crossings.empty()) return tables;
  const Lattice lattice = build_lattice(h, v, crossings);

  std::vector<CellBox> cells;
  DisjointSets corners_of(lattice.vertices.size());
  CellSearch search(lattice, h, v, o.intersection_tolerance);
  for (int id = 0; id < static_cast<int>(lattice.vertices.size()); ++id) {
    CellBox cell;
    int corners[4];
    if (!search.find(id, cell, corners)) continue;
    cells.push_back(cell);
    for (int k = 1; k < 4; ++k) corners_of.unite(corners[0], corners[k]);
  }
  if (cells.empty()) return tables;

  // Cells sharing a corner form one table. Cells were found in vertex order, that is by
  // (top, left), and bucketing by table keeps that order.
  std::vector<int> root(cells.size());
  std::vector<std::size_t> count(lattice.vertices.size() + 1, 0);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    root[i] = corners_of.find(lattice.vertex(cells[i].top, cells[i].left));
    ++count[static_cast<std::size_t>(root[i]) + 1];
  }
  for (std::size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
  std::vector<CellBox> grouped(cells.size());
  {
    std::vector<std::size_t> next(count.begin(), count.end() - 1);
    for (std::size_t i = 0; i < cells.size(); ++i)
      grouped[next[static_cast<std::size_t>(root[i])]++] = cells[i];
  }
  for (std::size_t r = 0; r + 1 < count.size(); ++r) {
    if (count[r + 1] - count[r] < 2) continue;
    std::vector<CellBox> table(grouped.begin() + static_cast<long>(count[r]),
                               grouped.begin() + static_cast<long>(count[r + 1]));
    split_table(table, h, v, lines_in, tables);
  }
  std::sort(tables.begin(), tables.end(), [](const std::vector<CellBox>& a, const std::vector<CellBox>& b) {
    const int ta = a.front().top, tb = b.front().top;
    int la = a.front().left, lb = b.front().left;
    for (const CellBox& c : a) la = std::min(la, c.left);
    for (const CellBox& c : b) lb = std::min(lb, c.left);
    return ta != tb ? ta < tb : la < lb;
  });
  return tables;
}

}  // namespace kav::pdf::finder
