#include "pdf/finder_fills.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kav::pdf::finder {

namespace {

constexpr int kColourStep = 12;           // of 255 per channel: a step the eye sees (#F2F2F2 on white)
constexpr double kOutside = 0.5;          // the colour beside a side is looked at this far from it
constexpr double kPageEdge = 1.0;         // a side this close to the page's edge is no boundary
constexpr int kMaxBuckets = 64;           // per axis, for the colour look-up
constexpr std::size_t kMaxRuleWalk = 64;  // rule groups looked through for a fill's enclosing cell

Rect normalised(const Rect& r) {
  return {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)};
}

bool finite(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// The colour on top at a point: the last fill painted there, or the unpainted page.
class ColourMap {
 public:
  ColourMap(const std::vector<Rect>& fills, const std::vector<std::uint32_t>& colours,
            const std::vector<char>& usable)
      : fills_(fills), colours_(colours) {
    bool any = false;
    for (std::size_t i = 0; i < fills.size(); ++i) {
      if (!usable[i]) continue;
      const Rect& r = fills[i];
      area_ = any ? Rect{std::min(area_.x0, r.x0), std::min(area_.y0, r.y0), std::max(area_.x1, r.x1),
                         std::max(area_.y1, r.y1)}
                  : r;
      any = true;
    }
    if (!any) return;
    const int per_axis =
        std::clamp(static_cast<int>(2 * std::sqrt(static_cast<double>(fills.size()))), 1, kMaxBuckets);
    nx_ = ny_ = per_axis;
    cw_ = std::max((area_.x1 - area_.x0) / nx_, 1e-6);
    ch_ = std::max((area_.y1 - area_.y0) / ny_, 1e-6);
    offsets_.assign(static_cast<std::size_t>(nx_ * ny_) + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::size_t> next;
      if (pass == 1) {
        for (std::size_t b = 1; b < offsets_.size(); ++b) offsets_[b] += offsets_[b - 1];
        next.assign(offsets_.begin(), offsets_.end() - 1);
        members_.resize(offsets_.back());
      }
      for (std::size_t i = 0; i < fills.size(); ++i) {
        if (!usable[i]) continue;
        const Rect& r = fills[i];
        for (int by = bucket(r.y0, area_.y0, ch_, ny_); by <= bucket(r.y1, area_.y0, ch_, ny_); ++by) {
          for (int bx = bucket(r.x0, area_.x0, cw_, nx_); bx <= bucket(r.x1, area_.x0, cw_, nx_); ++bx) {
            const auto b = static_cast<std::size_t>(by * nx_ + bx);
            if (pass == 0) {
              ++offsets_[b + 1];
            } else {
              members_[next[b]++] = static_cast<int>(i);  // in painting order
            }
          }
        }
      }
    }
  }

  std::uint32_t at(double x, double y) const {
    if (members_.empty() || x < area_.x0 || x > area_.x1 || y < area_.y0 || y > area_.y1) return kWhiteColour;
    const auto b =
        static_cast<std::size_t>(bucket(y, area_.y0, ch_, ny_) * nx_ + bucket(x, area_.x0, cw_, nx_));
    for (std::size_t k = offsets_[b + 1]; k > offsets_[b]; --k) {
      const auto i = static_cast<std::size_t>(members_[k - 1]);
      const Rect& r = fills_[i];
      if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) return colours_[i];
    }
    return kWhiteColour;
  }

 private:
  static int bucket(double v, double origin, double size, int count) {
    const double k = (v - origin) / size;
    if (!(k >= 0)) return 0;  // also NaN, from extents too large to subtract
    return k >= count - 1 ? count - 1 : static_cast<int>(k);
  }

  const std::vector<Rect>& fills_;
  const std::vector<std::uint32_t>& colours_;
  Rect area_;
  int nx_ = 0, ny_ = 0;
  double cw_ = 1, ch_ = 1;
  std::vector<std::size_t> offsets_;
  std::vector<int> members_;
};

bool differ(std::uint32_t a, std::uint32_t b) {
  if (a == kUnknownColour || b == kUnknownColour) return false;  // cannot tell
  return clearly_different(a, b);
}

// The drawn rules of one orientation, for finding the cell that holds a fill.
class Rules {
 public:
  explicit Rules(EdgeSet set) : set_(std::move(set)) {
    first_.assign(set_.pos.size() + 1, 0);
    for (const Edge& e : set_.edges) ++first_[static_cast<std::size_t>(e.group) + 1];
    for (std::size_t g = 1; g < first_.size(); ++g) first_[g] += first_[g - 1];
  }

  // Whether one rule of group g covers [lo, hi].
  bool covers(std::size_t g, double lo, double hi) const {
    const auto begin = set_.edges.begin() + static_cast<long>(first_[g]);
    const auto end = set_.edges.begin() + static_cast<long>(first_[g + 1]);
    auto it = std::upper_bound(begin, end, lo, [](double x, const Edge& e) { return x < e.a; });
    return it != begin && std::prev(it)->b >= hi;
  }
  // Whether a rule of group g overlaps (lo, hi).
  bool crosses(std::size_t g, double lo, double hi) const {
    for (std::size_t k = first_[g]; k < first_[g + 1]; ++k) {
      if (set_.edges[k].a < hi && set_.edges[k].b > lo) return true;
    }
    return false;
  }
  // The position of the nearest rule at or before `at` (after it, when `after`) that covers
  // [lo, hi]; false when there is none close enough to look at.
  bool nearest(double at, bool after, double lo, double hi, double& found) const {
    const auto& pos = set_.pos;
    if (after) {
      auto g = static_cast<std::size_t>(std::lower_bound(pos.begin(), pos.end(), at) - pos.begin());
      for (std::size_t steps = 0; g < pos.size() && steps < kMaxRuleWalk; ++g, ++steps) {
        if (covers(g, lo, hi)) {
          found = pos[g];
          return true;
        }
      }
      return false;
    }
    auto g = static_cast<std::size_t>(std::upper_bound(pos.begin(), pos.end(), at) - pos.begin());
    for (std::size_t steps = 0; g > 0 && steps < kMaxRuleWalk; --g, ++steps) {
      if (covers(g - 1, lo, hi)) {
        found = pos[g - 1];
        return true;
      }
    }
    return false;
  }
  // Whether any rule lies strictly inside (p0, p1) across and overlaps (lo, hi) along.
  bool any_inside(double p0, double p1, double lo, double hi) const {
    const auto& pos = set_.pos;
    for (auto g = static_cast<std::size_t>(std::upper_bound(pos.begin(), pos.end(), p0) - pos.begin());
         g < pos.size() && pos[g] < p1; ++g) {
      if (crosses(g, lo, hi)) return true;
    }
    return false;
  }

 private:
  EdgeSet set_;
  std::vector<std::size_t> first_;
};

// Stripes of one width stacked with unpainted stripes between them no taller than they are
// (a zebra table): the unpainted rows have no sides of their own, so each side of the
// stripes goes on across the gap. `across` swaps the axes (stripes side by side).
void bridge_stripes(const std::vector<Rect>& fills, const std::vector<std::uint8_t>& sides, double tol,
                    bool across, std::vector<Piece>& out) {
  struct Stripe {
    double lo, hi, start, end;  // across the stripes' sides; along them
  };
  const std::uint8_t side_lo = across ? 1 : 4, side_hi = across ? 2 : 8;
  std::vector<Stripe> stripes;
  for (std::size_t i = 0; i < fills.size(); ++i) {
    if ((sides[i] & side_lo) == 0 || (sides[i] & side_hi) == 0) continue;
    const Rect& r = fills[i];
    stripes.push_back(across ? Stripe{r.y0, r.y1, r.x0, r.x1} : Stripe{r.x0, r.x1, r.y0, r.y1});
  }
  if (stripes.size() < 2) return;
  std::sort(stripes.begin(), stripes.end(), [](const Stripe& a, const Stripe& b) { return a.lo < b.lo; });
  std::vector<Stripe> column;
  for (std::size_t first = 0; first < stripes.size();) {
    std::size_t end = first + 1;
    while (end < stripes.size() && stripes[end].lo - stripes[first].lo <= tol) ++end;
    column.assign(stripes.begin() + static_cast<long>(first), stripes.begin() + static_cast<long>(end));
    std::sort(column.begin(), column.end(),
              [](const Stripe& a, const Stripe& b) { return a.start < b.start; });
    for (std::size_t k = 1; k < column.size(); ++k) {
      const Stripe& a = column[k - 1];
      const Stripe& b = column[k];
      const double gap = b.start - a.end;
      // gaps within the join tolerance close by themselves
      if (std::abs(a.hi - b.hi) > tol || gap <= tol ||
          gap > 1.5 * std::max(a.end - a.start, b.end - b.start)) {
        continue;
      }
      out.push_back({(a.lo + b.lo) / 2, a.end, b.start, true});
      out.push_back({(a.hi + b.hi) / 2, a.end, b.start, true});
    }
    first = end;
  }
}

}  // namespace

bool clearly_different(std::uint32_t a, std::uint32_t b) {
  for (int shift : {16, 8, 0}) {
    const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) >= kColourStep) return true;
  }
  return false;
}

void collect_fill_sides(const PageGeometry& page, const FinderOptions& o, std::vector<Piece>& h,
                        std::vector<Piece>& v) {
  const std::size_t n = page.filled.size();
  if (n == 0) return;
  std::vector<Rect> fills(n);
  std::vector<std::uint32_t> colours(n, kUnknownColour);
  std::vector<char> usable(n, 0), shading(n, 0);
  bool any_known = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!finite(page.filled[i])) continue;
    fills[i] = normalised(page.filled[i]);
    usable[i] = 1;
    if (i < page.fill_colours.size()) colours[i] = page.fill_colours[i];
    const Rect& r = fills[i];
    shading[i] = r.y1 - r.y0 > o.max_rule_thickness && r.x1 - r.x0 > o.max_rule_thickness;
    any_known = any_known || (shading[i] && colours[i] != kUnknownColour);
  }
  // Per shading fill and side (top, bottom, left, right): whether it shows as a boundary.
  std::vector<std::uint8_t> sides(n, 0);
  std::vector<std::size_t> bounded;
  if (any_known) {
    const ColourMap map(fills, colours, usable);
    const Rect& pb = page.bounds;
    const bool paged = pb.x1 > pb.x0 && pb.y1 > pb.y0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!shading[i] || colours[i] == kUnknownColour) continue;
      const Rect& r = fills[i];
      const double in_y = std::min(kOutside, (r.y1 - r.y0) / 4), in_x = std::min(kOutside, (r.x1 - r.x0) / 4);
      // Looks at three points along the side; most of them decide.
      auto boundary = [&](bool horizontal, double at, double a, double b, double step_in, double step_out) {
        int differing = 0, same = 0;
        for (double f : {0.5, 0.25, 0.75}) {
          const double along = a + f * (b - a);
          const double x_in = horizontal ? along : at + step_in, y_in = horizontal ? at + step_in : along;
          const double x_out = horizontal ? along : at + step_out, y_out = horizontal ? at + step_out : along;
          ++(differ(map.at(x_in, y_in), map.at(x_out, y_out)) ? differing : same);
          if (differing == 2 || same == 2) break;
        }
        return differing >= 2;
      };
      std::uint8_t s = 0;
      if (!paged || r.y0 > pb.y0 + kPageEdge) s |= boundary(true, r.y0, r.x0, r.x1, in_y, -kOutside) ? 1 : 0;
      if (!paged || r.y1 < pb.y1 - kPageEdge) s |= boundary(true, r.y1, r.x0, r.x1, -in_y, kOutside) ? 2 : 0;
      if (!paged || r.x0 > pb.x0 + kPageEdge) s |= boundary(false, r.x0, r.y0, r.y1, in_x, -kOutside) ? 4 : 0;
      if (!paged || r.x1 < pb.x1 - kPageEdge) s |= boundary(false, r.x1, r.y0, r.y1, -in_x, kOutside) ? 8 : 0;
      sides[i] = s;
      if (s) bounded.push_back(i);
    }
  }

  // A fill alone in one cell of the drawn rules, crossed by none, is a highlight of that
  // cell: it makes no rules of its own.
  if (!bounded.empty() && !h.empty() && !v.empty()) {
    std::vector<Piece> hp = h, vp = v;
    const Rules across(build_edges(hp, o)), down(build_edges(vp, o));
    const double tol = o.snap_tolerance;
    std::vector<std::pair<double, double>> centres;  // of the bounded fills, by x
    centres.reserve(bounded.size());
    for (std::size_t i : bounded)
      centres.emplace_back((fills[i].x0 + fills[i].x1) / 2, (fills[i].y0 + fills[i].y1) / 2);
    std::sort(centres.begin(), centres.end());
    for (std::size_t i : bounded) {
      const Rect& r = fills[i];
      const double x0 = r.x0 + tol, x1 = r.x1 - tol, y0 = r.y0 + tol, y1 = r.y1 - tol;
      if (x0 >= x1 || y0 >= y1) continue;
      if (down.any_inside(x0, x1, y0, y1) || across.any_inside(y0, y1, x0, x1)) continue;
      Rect cell;
      if (!across.nearest(y0, false, x0, x1, cell.y0) || !across.nearest(y1, true, x0, x1, cell.y1) ||
          !down.nearest(x0, false, y0, y1, cell.x0) || !down.nearest(x1, true, y0, y1, cell.x1)) {
        continue;
      }
      const double cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
      bool alone = true;
      for (auto it = std::lower_bound(centres.begin(), centres.end(), std::make_pair(cell.x0, -1e300));
           it != centres.end() && it->first <= cell.x1 && alone; ++it) {
        if (it->second < cell.y0 || it->second > cell.y1) continue;
        if (it->first != cx || it->second != cy) alone = false;
      }
      if (alone) sides[i] = 0;
    }
  }

  bridge_stripes(fills, sides, o.snap_tolerance, false, v);
  bridge_stripes(fills, sides, o.snap_tolerance, true, h);

  for (std::size_t i = 0; i < n; ++i) {
    if (!shading[i]) continue;
    const Rect& r = fills[i];
    const std::uint8_t s = sides[i];
    h.push_back({r.y0, r.x0, r.x1, (s & 1) != 0});
    h.push_back({r.y1, r.x0, r.x1, (s & 2) != 0});
    v.push_back({r.x0, r.y0, r.y1, (s & 4) != 0});
    v.push_back({r.x1, r.y0, r.y1, (s & 8) != 0});
  }
}

}  // namespace kav::pdf::finder
