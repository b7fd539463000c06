/*
 * Turns the lines and rectangles drawn on a page into horizontal and vertical rules and finds
 * where they cross. Shapes first become loose pieces, each a position with a start and an end;
 * pieces at nearly the same position snap into one group, and those that touch within a group join
 * into edges. Crossings then pair horizontal with vertical edges, and connected edges whose ends
 * stick out on a side get a closing rule there. Group positions stay ascending and edges stay
 * sorted by group and start, since the binary searches and the crossing indices depend on it. Once
 * closing rules are added, crossings found earlier may point at the wrong edges.
 */
#include "pdf/finder_edges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

#include "pdf/finder_fills.hpp"

namespace kav::pdf::finder {

namespace {

// Nominally straight rules carry float noise; anything more slanted is no table rule.
constexpr double kOrientationTolerance = 1.0;

// One NaN would break the ordering that the later sorts and binary searches need, so callers skip
// a whole shape when a single coordinate is not finite.
bool finite(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Corners can come in either order; the pieces made from the result need start <= end.
Rect normalised(const Rect& r) {
  return {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)};
}

void add_sides(const Rect& r, bool strong, std::vector<Piece>& h, std::vector<Piece>& v) {
  h.push_back({r.y0, r.x0, r.x1, strong});
  h.push_back({r.y1, r.x0, r.x1, strong});
  v.push_back({r.x0, r.y0, r.y1, strong});
  v.push_back({r.x1, r.y0, r.y1, strong});
}

// Merges the edges of each group that overlap or lie within the join tolerance.
// `edges` must be sorted by (group, a).
void join_sorted(std::vector<Edge>& edges, double join_tolerance) {
  std::size_t out = 0;
  // `out` never passes i, so the merged edges can overwrite the front of the same vector.
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (out > 0 && edges[out - 1].group == edges[i].group &&
        edges[i].a <= edges[out - 1].b + join_tolerance) {
      // The max matters for nested edges: 0 to 10 followed by 2 to 5 must still end at 10.
      edges[out - 1].b = std::max(edges[out - 1].b, edges[i].b);
    } else {
      edges[out++] = edges[i];
    }
  }
  edges.resize(out);
}

bool by_group_then_start(const Edge& x, const Edge& y) {
  return x.group != y.group ? x.group < y.group : x.a < y.a;
}

// Adds edges at the given positions, into an existing group within the snap tolerance or a
// new one, then renumbers the groups by position and joins again.
void add_edges(EdgeSet& set, const std::vector<Piece>& added, const FinderOptions& o) {
  const std::size_t old_groups = set.pos.size();
  for (const Piece& p : added) {
    int group = -1;
    double best = o.snap_tolerance;
    // Only the groups present at the start are sorted, so the binary search stops at old_groups.
    // The nearest of them is either the first at or after the position or the one just before it.
    auto it = std::lower_bound(set.pos.begin(), set.pos.begin() + static_cast<long>(old_groups), p.pos);
    for (auto c : {it, it - (it == set.pos.begin() ? 0 : 1)}) {
      if (c == set.pos.begin() + static_cast<long>(old_groups)) continue;
      if (std::abs(*c - p.pos) <= best) {
        best = std::abs(*c - p.pos);
        group = static_cast<int>(c - set.pos.begin());
      }
    }
    // Groups appended by earlier pieces of this call are in no order, so they are scanned one by
    // one, and the first within tolerance is taken.
    for (std::size_t g = old_groups; group < 0 && g < set.pos.size(); ++g) {
      if (std::abs(set.pos[g] - p.pos) <= o.snap_tolerance) group = static_cast<int>(g);
    }
    if (group < 0) {
      group = static_cast<int>(set.pos.size());
      set.pos.push_back(p.pos);
    }
    set.edges.push_back({group, p.a, p.b});
  }
  if (set.pos.size() > old_groups) {
    std::vector<int> order(set.pos.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
      return set.pos[static_cast<std::size_t>(x)] < set.pos[static_cast<std::size_t>(y)];
    });
    // order[i] is the old number of the group that comes i-th by position; rank is the inverse and
    // maps the old number stored in an edge to its new one.
    std::vector<int> rank(order.size());
    std::vector<double> pos(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      rank[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
      pos[i] = set.pos[static_cast<std::size_t>(order[i])];
    }
    set.pos = std::move(pos);
    for (Edge& e : set.edges) e.group = rank[static_cast<std::size_t>(e.group)];
  }
  // The new edges were appended at the end, and join_sorted only compares neighbours.
  std::sort(set.edges.begin(), set.edges.end(), by_group_then_start);
  join_sorted(set.edges, o.join_tolerance);
}

}  // namespace

DisjointSets::DisjointSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }

// Each step points a node at its grandparent, which shortens the path for later lookups. It
// therefore writes to parent_ even though it is a query.
int DisjointSets::find(int x) {
  while (parent_[static_cast<std::size_t>(x)] != x) {
    int& p = parent_[static_cast<std::size_t>(x)];
    p = parent_[static_cast<std::size_t>(p)];
    x = p;
  }
  return x;
}

// The smaller root becomes the parent, so a set's root is its smallest member, whatever the order
// of the calls.
void DisjointSets::unite(int a, int b) {
  a = find(a);
  b = find(b);
  if (a != b) parent_[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
}

void collect_pieces(const PageGeometry& page, const FinderOptions& o, std::vector<Piece>& h,
                    std::vector<Piece>& v) {
  for (const Segment& s : page.segments) {
    if (!finite(s.x0, s.y0, s.x1, s.y1)) continue;
    const double dx = std::abs(s.x1 - s.x0), dy = std::abs(s.y1 - s.y0);
    // A segment from (0, 10) to (50, 10.6) becomes a horizontal piece at 10.3 from 0 to 50. One
    // with dx equal to dy, both within the tolerance, passes both tests and goes into both lists.
    if (dy <= kOrientationTolerance && dx >= dy) {
      h.push_back({(s.y0 + s.y1) / 2, std::min(s.x0, s.x1), std::max(s.x0, s.x1), true});
    }
    if (dx <= kOrientationTolerance && dy >= dx) {
      v.push_back({(s.x0 + s.x1) / 2, std::min(s.y0, s.y1), std::max(s.y0, s.y1), true});
    }
  }
  for (const Rect& raw : page.stroked) {
    if (!finite(raw.x0, raw.y0, raw.x1, raw.y1)) continue;
    add_sides(normalised(raw), true, h, v);
  }
  for (const Rect& raw : page.filled) {
    if (!finite(raw.x0, raw.y0, raw.x1, raw.y1)) continue;
    const Rect r = normalised(raw);
    const double w = r.x1 - r.x0, ht = r.y1 - r.y0;
    const double cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
    const bool thin_h = ht <= o.max_rule_thickness, thin_w = w <= o.max_rule_thickness;
    // A bar is one rule along its centre line; a dot is a piece of either kind of rule,
    // and joining keeps whichever chains into a line.
    if (thin_h && (w >= ht || thin_w)) h.push_back({cy, r.x0, r.x1, true});
    if (thin_w && (ht >= w || thin_h)) v.push_back({cx, r.y0, r.y1, true});
  }
  collect_fill_sides(page, o, h, v);
}

// Sorts `pieces` in place. Each snapped group keeps its entry in `pos`, even when none of its runs
// qualifies as an edge.
EdgeSet build_edges(std::vector<Piece>& pieces, const FinderOptions& o) {
  EdgeSet set;
  if (pieces.empty()) return set;
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& x, const Piece& y) { return x.pos != y.pos ? x.pos < y.pos : x.a < y.a; });
  // Snap: a group ends at a gap wider than the tolerance, or when it would span more than
  // twice the tolerance (a staircase of close rules must not collapse into one).
  std::vector<int> group(pieces.size());
  std::size_t first = 0;
  auto close_group = [&](std::size_t end) {
    // Rules place the group, weighted by length so that a long rule outweighs the dots of a
    // dotted rule crossing it; shading sides only follow them.
    double sum = 0, weight = 0, strong_sum = 0, strong_weight = 0;
    for (std::size_t i = first; i < end; ++i) {
      // The floor of 0.1 gives zero-length pieces some weight, so the division below never has a
      // zero divisor.
      const double w = std::max(pieces[i].b - pieces[i].a, 0.1);
      sum += w * pieces[i].pos;
      weight += w;
      if (pieces[i].strong) {
        strong_sum += w * pieces[i].pos;
        strong_weight += w;
      }
    }
    // A rule 100 long at 10 and a dot 1 long at 12 give 1012 / 101, about 10.02. An average lies
    // within its group's own range, so positions come out ascending.
    set.pos.push_back(strong_weight > 0 ? strong_sum / strong_weight : sum / weight);
    for (std::size_t i = first; i < end; ++i) group[i] = static_cast<int>(set.pos.size()) - 1;
    first = end;
  };
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    // With a tolerance of 3, pieces at 0, 2, 4, 6 and 8 have gaps of only 2, but 8 is more than 6
    // away from the first, so it starts a new group.
    if (pieces[i].pos - pieces[i - 1].pos > o.snap_tolerance ||
        pieces[i].pos - pieces[first].pos > 2 * o.snap_tolerance) {
      close_group(i);
    }
  }
  close_group(pieces.size());

  // Join: the pieces of each group by start.
  struct Tagged {
    Edge e;
    bool strong;
  };
  std::vector<Tagged> tagged(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    tagged[i] = {{group[i], pieces[i].a, pieces[i].b}, pieces[i].strong};
  }
  std::sort(tagged.begin(), tagged.end(),
            [](const Tagged& x, const Tagged& y) { return by_group_then_start(x.e, y.e); });
  bool open = false, strong = false;
  Edge cur;
  auto flush = [&] {
    // A run needs at least one strong piece, so shading sides can bridge or extend rules but never
    // form an edge alone. The length is tested on the joined run, which lets short dashes add up
    // to an edge.
    if (open && strong && cur.b - cur.a >= o.min_edge_length) set.edges.push_back(cur);
    open = false;
  };
  for (const Tagged& t : tagged) {
    if (open && cur.group == t.e.group && t.e.a <= cur.b + o.join_tolerance) {
      cur.b = std::max(cur.b, t.e.b);
      strong = strong || t.strong;
      continue;
    }
    flush();
    cur = t.e;
    strong = t.strong;
    open = true;
  }
  // The loop emits a run only when the next one starts, so the last is still pending here.
  flush();
  return set;
}

// Appends to `out` without clearing it, so entries already there count towards max_crossings. At
// the limit it returns false and leaves the list incomplete. Output is ordered by horizontal edge,
// then by vertical edge, which build_lattice relies on.
bool find_crossings(const EdgeSet& h, const EdgeSet& v, const FinderOptions& o, std::vector<Crossing>& out) {
  const double tol = o.intersection_tolerance;
  for (std::size_t hi = 0; hi < h.edges.size(); ++hi) {
    const Edge& he = h.edges[hi];
    const double y = h.at(he);
    auto it = std::lower_bound(v.edges.begin(), v.edges.end(), he.a - tol,
                               [&](const Edge& e, double x) { return v.at(e) < x; });
    for (; it != v.edges.end() && v.at(*it) <= he.b + tol; ++it) {
      // The tolerance applies at both ends, so a vertical edge that stops slightly short of the
      // horizontal one still crosses it.
      if (it->a - tol <= y && y <= it->b + tol) {
        if (out.size() >= o.max_crossings) return false;
        out.push_back({static_cast<int>(hi), static_cast<int>(it - v.edges.begin())});
      }
    }
  }
  return true;
}

// Returns true only if it added rules to `h` or `v`; `crossings` must hold indices into both as
// they are on entry.
bool close_open_boundaries(EdgeSet& h, EdgeSet& v, const std::vector<Crossing>& crossings,
                           const FinderOptions& o) {
  if (crossings.empty()) return false;
  const int nh = static_cast<int>(h.edges.size());
  const std::size_t n = h.edges.size() + v.edges.size();
  DisjointSets sets(n);
  // Horizontal edge i is node i and vertical edge j is node nh + j, so one set of nodes covers
  // both directions.
  for (const Crossing& c : crossings) sets.unite(c.h, nh + c.v);

  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Extent {
    bool crossed = false;
    double top = inf, bottom = -inf;                  // outermost horizontal edges
    double left = inf, right = -inf;                  // outermost vertical edges
    double x0 = inf, x1 = -inf, y0 = inf, y1 = -inf;  // everything
  };
  std::vector<Extent> ext(n);
  // Edges without a crossing stay alone in their set and are left out below. A crossed component
  // has edges of both directions, so its extents are all finite.
  for (const Crossing& c : crossings) ext[static_cast<std::size_t>(sets.find(c.h))].crossed = true;
  for (int i = 0; i < nh; ++i) {
    Extent& e = ext[static_cast<std::size_t>(sets.find(i))];
    if (!e.crossed) continue;
    const Edge& he = h.edges[static_cast<std::size_t>(i)];
    const double y = h.at(he);
    e.top = std::min(e.top, y);
    e.bottom = std::max(e.bottom, y);
    e.y0 = std::min(e.y0, y);
    e.y1 = std::max(e.y1, y);
    e.x0 = std::min(e.x0, he.a);
    e.x1 = std::max(e.x1, he.b);
  }
  for (std::size_t j = 0; j < v.edges.size(); ++j) {
    Extent& e = ext[static_cast<std::size_t>(sets.find(nh + static_cast<int>(j)))];
    if (!e.crossed) continue;
    const Edge& ve = v.edges[j];
    const double x = v.at(ve);
    e.left = std::min(e.left, x);
    e.right = std::max(e.right, x);
    e.x0 = std::min(e.x0, x);
    e.x1 = std::max(e.x1, x);
    e.y0 = std::min(e.y0, ve.a);
    e.y1 = std::max(e.y1, ve.b);
  }

  enum Side { kTop, kBottom, kLeft, kRight };
  std::vector<std::tuple<int, int, double>> ends;  // component, side, end
  const double tol = o.intersection_tolerance;
  for (int i = 0; i < nh; ++i) {
    const int root = sets.find(i);
    const Extent& e = ext[static_cast<std::size_t>(root)];
    if (!e.crossed) continue;
    const Edge& he = h.edges[static_cast<std::size_t>(i)];
    // An end counts as open when it runs past the outermost rule of the other direction by more
    // than the tolerance.
    if (he.a < e.left - tol) ends.emplace_back(root, kLeft, he.a);
    if (he.b > e.right + tol) ends.emplace_back(root, kRight, he.b);
  }
  for (std::size_t j = 0; j < v.edges.size(); ++j) {
    const int root = sets.find(nh + static_cast<int>(j));
    const Extent& e = ext[static_cast<std::size_t>(root)];
    if (!e.crossed) continue;
    const Edge& ve = v.edges[j];
    if (ve.a < e.top - tol) ends.emplace_back(root, kTop, ve.a);
    if (ve.b > e.bottom + tol) ends.emplace_back(root, kBottom, ve.b);
  }
  if (ends.empty()) return false;
  // Sorting puts the ends of one component and side next to each other in ascending order, so the
  // middle of each run is its median.
  std::sort(ends.begin(), ends.end());

  std::vector<Piece> add_h, add_v;
  for (std::size_t i = 0; i < ends.size();) {
    std::size_t j = i;
    while (j < ends.size() && std::get<0>(ends[j]) == std::get<0>(ends[i]) &&
           std::get<1>(ends[j]) == std::get<1>(ends[i])) {
      ++j;
    }
    if (j - i >= 2) {  // one stray long line does not add a row
      const Extent& e = ext[static_cast<std::size_t>(std::get<0>(ends[i]))];
      // For an even count this is the upper middle: ends at 10 and 12 give 12.
      const double median = std::get<2>(ends[i + (j - i) / 2]);
      const int side = std::get<1>(ends[i]);
      if (side == kTop || side == kBottom) {
        // The closing rule spans the component's full extent, so it also reaches the ends that
        // stick out on the neighbouring sides.
        add_h.push_back({median, e.x0, e.x1, true});
      } else {
        add_v.push_back({median, e.y0, e.y1, true});
      }
    }
    i = j;
  }
  if (add_h.empty() && add_v.empty()) return false;
  if (!add_h.empty()) add_edges(h, add_h, o);
  if (!add_v.empty()) add_edges(v, add_v, o);
  return true;
}

}  // namespace kav::pdf::finder
