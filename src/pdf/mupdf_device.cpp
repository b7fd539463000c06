/*
 * Records the rules, rectangles and fills of a page while MuPDF runs it, and passes each device
 * call on to a second device. A device callback hands its path to the collector, which walks it,
 * turns subpaths into rectangles or segments in page space, cuts them to the current clip and
 * appends them to the PageGeometry. Clips, masks and pattern tiles are tracked on stacks, so
 * opening and closing calls must pair up. The first error stays in the collector as a message, and
 * the callback raises it through MuPDF before the target sees the call.
 */
#include "pdf/mupdf_device.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace kav::pdf {

namespace {

constexpr double kWhite = 0.95;          // components at or above this (CMYK: at or below 1 - this) are white
constexpr double kCornerArc = 12;        // a curve this small on both axes is a rounded corner
constexpr double kAxisTolerance = 0.01;  // rectangle sides are axis-parallel within this
constexpr double kBackgroundMin = 3;     // a dark fill thicker than a rule can carry white rules
constexpr double kShapeAreaMin = 12;     // a filled outline this big on both axes is a background
// admit() may scan the whole list for each piece of white paint, so the cap bounds that cost.
constexpr size_t kMaxDarkAreas = 4096;

constexpr double kVisibleOverlap = 0.5;  // white paint must cover this much of a dark area to show

// The messages are string constants because they travel as plain pointers out of noexcept methods
// and into fz_throw, with no string object to destroy.
const char* const kOutOfMemory = "out of memory while reading the page drawings";
const char* const kTooManyDrawings = "the page holds too many drawings to be read";
const char* const kTooManyGlyphs = "the page holds too many characters to be read";

// Rectangles that do not meet give an inverted result (x0 > x1 or y0 > y1), which empty() detects.
// Those that only touch give zero width or height, which does not count as empty, so thin rules
// survive.
Rect intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
bool empty(const Rect& r) { return r.x0 > r.x1 || r.y0 > r.y1; }
bool inside(const Rect& inner, const Rect& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}
Rect to_rect(fz_rect r) { return Rect{r.x0, r.y0, r.x1, r.y1}; }

bool near(double a, double b) { return std::fabs(a - b) <= kAxisTolerance; }

// A colour in device RGB by MuPDF's conversion; false when MuPDF cannot convert it.
// Plain C control flow only: MuPDF may throw (longjmp) inside fz_convert_color.
bool to_device_rgb(fz_context* ctx, fz_colorspace* cs, const float* color, float rgb[3]) {
  fz_try(ctx) { fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, fz_default_color_params); }
  fz_catch(ctx) { return false; }
  return true;
}

// Whether a paint colour is white (or so close to it that it does not show on paper).
// Plain C control flow only: MuPDF may throw (longjmp) inside fz_convert_color.
bool is_white(fz_context* ctx, fz_colorspace* cs, const float* color) {
  // Without a colour space or components the paint counts as not white, so the drawing is kept.
  if (!cs || !color) return false;
  const int n = fz_colorspace_n(ctx, cs);
  switch (fz_colorspace_type(ctx, cs)) {
    case FZ_COLORSPACE_GRAY:
      return n >= 1 && color[0] >= kWhite;
    case FZ_COLORSPACE_RGB:
    case FZ_COLORSPACE_BGR:
      return n >= 3 && color[0] >= kWhite && color[1] >= kWhite && color[2] >= kWhite;
    case FZ_COLORSPACE_CMYK:
      return n >= 4 && color[0] <= 1 - kWhite && color[1] <= 1 - kWhite && color[2] <= 1 - kWhite &&
             color[3] <= 1 - kWhite;
    default:
      break;
  }
  float rgb[3] = {0, 0, 0};
  // A failed conversion also counts as not white, which keeps the drawing rather than losing a
  // rule.
  return to_device_rgb(ctx, cs, color, rgb) && rgb[0] >= kWhite && rgb[1] >= kWhite && rgb[2] >= kWhite;
}

// Blends each channel with white and packs the result as 0xRRGGBB. Black at alpha 0.5 gives 1 -
// 0.5 * 1 = 0.5 per channel, which rounds to 128, so the colour is 0x808080.
std::uint32_t pack(double r, double g, double b, float alpha) {
  // as painted over the white page
  const double a = std::clamp(static_cast<double>(alpha), 0.0, 1.0);
  auto channel = [&](double c) {
    const double over = 1 - a * (1 - std::clamp(c, 0.0, 1.0));
    return static_cast<std::uint32_t>(std::lround(over * 255));
  };
  return channel(r) << 16 | channel(g) << 8 | channel(b);
}

// The colour of a fill as 0xRRGGBB over white, or unknown. Plain C control flow only, as in
// is_white.
std::uint32_t fill_colour(fz_context* ctx, fz_colorspace* cs, const float* color, float alpha) {
  if (!cs || !color) return kUnknownColour;
  const int n = fz_colorspace_n(ctx, cs);
  switch (fz_colorspace_type(ctx, cs)) {
    case FZ_COLORSPACE_GRAY:
      return n >= 1 ? pack(color[0], color[0], color[0], alpha) : kUnknownColour;
    case FZ_COLORSPACE_RGB:
      return n >= 3 ? pack(color[0], color[1], color[2], alpha) : kUnknownColour;
    case FZ_COLORSPACE_BGR:
      return n >= 3 ? pack(color[2], color[1], color[0], alpha) : kUnknownColour;
    case FZ_COLORSPACE_CMYK:
      if (n < 4) return kUnknownColour;
      // Simple ink model: each ink and black both reduce the light, so cyan 0 with black 0.5
      // leaves red at 1 * 0.5 = 0.5.
      return pack((1 - color[0]) * (1 - color[3]), (1 - color[1]) * (1 - color[3]),
                  (1 - color[2]) * (1 - color[3]), alpha);
    default:
      break;
  }
  float rgb[3] = {0, 0, 0};
  return to_device_rgb(ctx, cs, color, rgb) ? pack(rgb[0], rgb[1], rgb[2], alpha) : kUnknownColour;
}

// Liang-Barsky: cuts the segment a-b to r; false when nothing is left.
bool clip_segment(fz_point& a, fz_point& b, const Rect& r) {
  // t0 and t1 bound the part of the segment still inside, as fractions of its length. From (0,5)
  // to (20,5) with r spanning 0 to 10 on both axes, the right edge gives t = 10 / 20, so t1
  // becomes 0.5 and b moves to (10,5).
  const double dx = b.x - a.x, dy = b.y - a.y;
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - r.x0, r.x1 - a.x, a.y - r.y0, r.y1 - a.y};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this edge, so dividing would fail; it is either wholly beyond
    // the edge or not limited by it. Lying exactly on the edge counts as inside.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
  }
  // Both new ends are computed from the old start, so it must be saved before a is overwritten.
  const fz_point a0 = a;
  a = fz_point{static_cast<float>(a0.x + t0 * dx), static_cast<float>(a0.y + t0 * dy)};
  b = fz_point{static_cast<float>(a0.x + t1 * dx), static_cast<float>(a0.y + t1 * dy)};
  return true;
}

// ---- path walker callbacks: each point is handed to the collector in path space ----

void walker_moveto(fz_context*, void* arg, float x, float y) {
  static_cast<DrawingCollector*>(arg)->walk_moveto({x, y});
}
void walker_lineto(fz_context*, void* arg, float x, float y) {
  static_cast<DrawingCollector*>(arg)->walk_lineto({x, y});
}
void walker_curveto(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
  static_cast<DrawingCollector*>(arg)->walk_curveto({x1, y1}, {x2, y2}, {x3, y3});
}
void walker_closepath(fz_context*, void* arg) { static_cast<DrawingCollector*>(arg)->walk_closepath(); }
// The one control point is passed twice instead of being converted to an exact cubic. walk_curveto
// uses the control points just for the extent of the curve and the side it bulges to.
void walker_quadto(fz_context*, void* arg, float x1, float y1, float x2, float y2) {
  static_cast<DrawingCollector*>(arg)->walk_curveto({x1, y1}, {x1, y1}, {x2, y2});
}
void walker_curvetov(fz_context*, void* arg, float x2, float y2, float x3, float y3) {
  // This form of curve has its first control point at the current point. walk_curveto applies the
  // matrix itself, so that point has to be given in path space like the others.
  auto* c = static_cast<DrawingCollector*>(arg);
  c->walk_curveto(c->current_point(), {x2, y2}, {x3, y3});
}
void walker_curvetoy(fz_context*, void* arg, float x1, float y1, float x3, float y3) {
  static_cast<DrawingCollector*>(arg)->walk_curveto({x1, y1}, {x3, y3}, {x3, y3});
}
void walker_rectto(fz_context*, void* arg, float x0, float y0, float x1, float y1) {
  static_cast<DrawingCollector*>(arg)->walk_rect({x0, y0}, {x1, y1});
}

// The entries are positional and must follow the member order of fz_path_walker. With a rectto
// entry, rectangles arrive whole instead of as separate lines.
const fz_path_walker kWalker = {walker_moveto, walker_lineto,   walker_curveto,  walker_closepath,
                                walker_quadto, walker_curvetov, walker_curvetoy, walker_rectto};

}  // namespace

DrawingCollector::DrawingCollector(PageGeometry& out, Rect page_box, const PageLimits& limits,
                                   const std::atomic<bool>* stop)
    : out_(out), page_(page_box), limits_(limits), stop_(stop) {}

// Segments, fills and stroked rectangles share one limit. With a limit of 100 the 100th is stored
// and the next is refused, which sets the error and makes the rest of the walk do nothing.
bool DrawingCollector::over_limit() {
  if (out_.segments.size() + out_.filled.size() + out_.stroked.size() < limits_.max_drawings) return false;
  if (!error_) error_ = kTooManyDrawings;
  failed_walk_ = true;
  return true;
}

bool DrawingCollector::admit(const Rect& b) const {
  if (!white_) return true;
  // White paint shows where it covers some of a dark area (a white rule across a zebra
  // table shows on its dark stripes only).
  for (const Rect& d : dark_areas_) {
    // A rule can have no thickness, so an overlap of zero on one axis is accepted as long as the
    // other axis exceeds the minimum. A flat white line crossing 30 units of a dark stripe has iy
    // = 0 and ix = 30 and is admitted.
    const double ix = std::min(b.x1, d.x1) - std::max(b.x0, d.x0);
    const double iy = std::min(b.y1, d.y1) - std::max(b.y0, d.y0);
    if (ix >= 0 && iy >= 0 && std::max(ix, iy) > kVisibleOverlap) return true;
  }
  return false;
}

void DrawingCollector::add_dark_area(const Rect& area) {
  // Only the visible part is stored, and it must be thicker than a rule on both axes. The list
  // holds what was painted so far, so white paint is compared with the areas beneath it and not
  // with later ones. Once the list is full, further areas are left out.
  const Rect v = intersect(area, clip());
  if (!white_ && v.x1 - v.x0 > kBackgroundMin && v.y1 - v.y0 > kBackgroundMin &&
      dark_areas_.size() < kMaxDarkAreas)
    dark_areas_.push_back(v);
}

// Keeps fill_colours aligned with filled: if there are three fills after the push and no colours
// yet, two unknowns are added before this colour. Should growing the colours throw, filled is
// merely longer, and missing entries mean unknown.
void DrawingCollector::push_fill(const Rect& r, std::uint32_t colour) {
  out_.filled.push_back(r);
  // colours of earlier fills the caller left unknown stay unknown
  out_.fill_colours.resize(out_.filled.size() - 1, kUnknownColour);
  out_.fill_colours.push_back(colour);
}

void DrawingCollector::emit_segment(fz_point a, fz_point b) {
  // Clipping comes before admit(), so white paint is judged by the part that can be seen.
  if (!clip_segment(a, b, clip())) return;
  Rect bounds{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  // The limit is checked last, so paint that does not show cannot trigger the error.
  if (!admit(bounds) || over_limit()) return;
  out_.segments.push_back(Segment{a.x, a.y, b.x, b.y, width_});
}

void DrawingCollector::emit_rect(Rect r) {
  const Rect c = clip();
  if (mode_ == Mode::stroke) {
    // A stroked rectangle stays one rectangle while wholly visible, else its visible sides.
    if (r.x1 - r.x0 > kAxisTolerance && r.y1 - r.y0 > kAxisTolerance && inside(r, c)) {
      // Returning here rather than falling through keeps the sides from being recorded a second
      // time as segments.
      if (!admit(r) || over_limit()) return;
      out_.stroked.push_back(r);
      return;
    }
    const fz_point p0{float(r.x0), float(r.y0)}, p1{float(r.x1), float(r.y0)}, p2{float(r.x1), float(r.y1)},
        p3{float(r.x0), float(r.y1)};
    // Each side is clipped on its own. If a rectangle 100 wide meets a clip that ends at 60, its
    // top and bottom are cut to 60, its left side stays and its right side disappears. A rectangle
    // that is flat on one axis gives its long side once, not twice.
    emit_segment(p0, p1);
    if (r.y1 - r.y0 > kAxisTolerance) emit_segment(p3, p2);
    if (r.x1 - r.x0 > kAxisTolerance) {
      emit_segment(p0, p3);
      emit_segment(p1, p2);
    } else if (r.y1 - r.y0 > kAxisTolerance) {
      emit_segment(p0, p3);
    }
    return;
  }
  // Only a single point is dropped here. A fill with no width or no height, but not both, can
  // still be a rule and goes on.
  if (r.x1 - r.x0 <= 0 && r.y1 - r.y0 <= 0) return;
  const Rect v = intersect(r, c);
  if (empty(v) || !admit(v) || over_limit()) return;
  // The fill is pushed before it is noted as a dark area, and both use the clipped rectangle.
  push_fill(v, colour_);
  add_dark_area(v);
}

// Ends the current subpath: it becomes one rectangle if its shape allows, otherwise its separate
// pieces, and sub_ is left empty for the next one.
void DrawingCollector::flush_subpath() {
  // sub_ is also empty after a subpath of large curves alone, because walk_curveto adds no pieces
  // for those.
  if (sub_.empty()) return;
  if (mode_ == Mode::fill) {
    // Filling closes an open subpath implicitly, so the closing side is added here. Strokes stay
    // open unless the path closes them.
    if (sub_.size() >= 2 && !(near(current_.x, start_.x) && near(current_.y, start_.y)))
      sub_.push_back(Piece{current_, start_});
    if (sub_.size() < 3) {  // a line has no area to fill
      sub_.clear();
      return;
    }
  }
  // A closed four-sided axis-parallel loop is a rectangle.
  if (!sub_curved_ && sub_.size() == 4) {
    bool rect = true;
    // Each side must be horizontal or vertical but not both, must alternate with the next one and
    // must end where that one starts. The index wraps, so the fourth side has to meet the first,
    // and an open four-piece stroke is not taken for a rectangle. A side shorter than the
    // tolerance counts as both and fails.
    for (size_t i = 0; i < 4 && rect; ++i) {
      const Piece& p = sub_[i];
      const Piece& q = sub_[(i + 1) % 4];
      const bool h = near(p.a.y, p.b.y), v = near(p.a.x, p.b.x);
      const bool qh = near(q.a.y, q.b.y);
      rect = (h != v) && (h != qh) && near(p.b.x, q.a.x) && near(p.b.y, q.a.y);
    }
    if (rect) {
      // The end points of the four sides are its four corners, so the loop needs only p.b,
      // whichever way round the path was drawn.
      Rect r{sub_[0].a.x, sub_[0].a.y, sub_[0].a.x, sub_[0].a.y};
      for (const Piece& p : sub_) {
        r.x0 = std::min<double>(r.x0, p.b.x);
        r.y0 = std::min<double>(r.y0, p.b.y);
        r.x1 = std::max<double>(r.x1, p.b.x);
        r.y1 = std::max<double>(r.y1, p.b.y);
      }
      sub_.clear();
      emit_rect(r);
      return;
    }
  }
  // Outlines of any other shape are kept as their straight pieces. For fills these segments have
  // width 0, as fill_path passes no stroke width.
  for (const Piece& p : sub_) emit_segment(p.a, p.b);
  // A filled outline of any shape can carry white rules; small ones (glyphs drawn as
  // outlines) are left out so that the list stays short.
  if (mode_ == Mode::fill) {
    // Only a fill gets here, and one with fewer than three pieces returned earlier, so sub_[0]
    // exists.
    Rect box{sub_[0].a.x, sub_[0].a.y, sub_[0].a.x, sub_[0].a.y};
    for (const Piece& p : sub_) {
      box.x0 = std::min<double>({box.x0, p.a.x, p.b.x});
      box.y0 = std::min<double>({box.y0, p.a.y, p.b.y});
      box.x1 = std::max<double>({box.x1, p.a.x, p.b.x});
      box.y1 = std::max<double>({box.y1, p.a.y, p.b.y});
    }
    if (box.x1 - box.x0 > kShapeAreaMin && box.y1 - box.y0 > kShapeAreaMin) add_dark_area(box);
  }
  sub_.clear();
}

// A new start point ends the previous subpath, so that one is flushed first. The walk methods are
// noexcept because MuPDF's C code calls them and no C++ exception may pass through it; failures
// are kept in flags instead.
void DrawingCollector::walk_moveto(fz_point p) noexcept {
  if (failed_walk_) return;
  try {
    flush_subpath();
  } catch (...) {
    // The walk cannot be broken off from here, so this flag turns its remaining callbacks into
    // no-ops.
    failed_walk_ = true;
    if (!error_) error_ = kOutOfMemory;
    return;
  }
  // The point is kept twice: in path space for curves that reuse it as a control point, and in
  // page space for building pieces.
  current_raw_ = p;
  start_ = current_ = fz_transform_point(p, ctm_);
  sub_curved_ = false;
}

void DrawingCollector::walk_lineto(fz_point p) noexcept {
  if (failed_walk_) return;
  const fz_point q = fz_transform_point(p, ctm_);
  try {
    sub_.push_back(Piece{current_, q});
  } catch (...) {
    failed_walk_ = true;
    if (!error_) error_ = kOutOfMemory;
  }
  current_raw_ = p;
  current_ = q;
}

void DrawingCollector::walk_curveto(fz_point c1, fz_point c2, fz_point p) noexcept {
  if (failed_walk_) return;
  const fz_point a = current_;
  const fz_point t1 = fz_transform_point(c1, ctm_), t2 = fz_transform_point(c2, ctm_);
  const fz_point b = fz_transform_point(p, ctm_);
  // Set for large curves too, although they add no pieces. Otherwise four straight sides joined by
  // curves could be taken for a plain rectangle. The current point also moves before the early
  // returns, so that the next piece starts in the right place.
  sub_curved_ = true;
  current_raw_ = p;
  current_ = b;
  // The extent includes the control points, so it can be larger than the arc itself but never
  // smaller.
  const double x0 = std::min({a.x, t1.x, t2.x, b.x}), x1 = std::max({a.x, t1.x, t2.x, b.x});
  const double y0 = std::min({a.y, t1.y, t2.y, b.y}), y1 = std::max({a.y, t1.y, t2.y, b.y});
  if (x1 - x0 > kCornerArc || y1 - y0 > kCornerArc) return;
  // With its ends level on one axis, the curve has no corner between them and adds nothing.
  if (std::fabs(b.x - a.x) <= kAxisTolerance || std::fabs(b.y - a.y) <= kAxisTolerance) return;
  // A rounded corner: the two straight legs to the corner the arc bulges towards, so the
  // straight sides of the outline meet.
  const fz_point k1{b.x, a.y}, k2{a.x, b.y};
  // Of the two possible corners, the one nearer the middle of the control points wins. For an arc
  // from (0,10) to (10,0) with control points (0,4) and (4,0) the middle is (2,2); (10,10) is at
  // squared distance 128 and (0,0) at 8, so the corner is (0,0).
  const double mx = (t1.x + t2.x) / 2, my = (t1.y + t2.y) / 2;
  const double d1 = (k1.x - mx) * (k1.x - mx) + (k1.y - my) * (k1.y - my);
  const double d2 = (k2.x - mx) * (k2.x - mx) + (k2.y - my) * (k2.y - my);
  const fz_point k = d1 <= d2 ? k1 : k2;
  try {
    sub_.push_back(Piece{a, k});
    sub_.push_back(Piece{k, b});
  } catch (...) {
    failed_walk_ = true;
    if (!error_) error_ = kOutOfMemory;
  }
}

void DrawingCollector::walk_closepath() noexcept {
  if (failed_walk_) return;
  // The closing side is added only if the path has not already returned to its start. A
  // zero-length fifth piece would stop a loop of four drawn sides from being recognised as a
  // rectangle.
  if (!(near(current_.x, start_.x) && near(current_.y, start_.y))) {
    try {
      sub_.push_back(Piece{current_, start_});
    } catch (...) {
      failed_walk_ = true;
      if (!error_) error_ = kOutOfMemory;
      return;
    }
  }
  // The loop stays in sub_ until the next start point, the next rectangle or the end of the walk
  // flushes it.
  current_ = start_;
}

void DrawingCollector::walk_rect(fz_point a, fz_point b) noexcept {
  if (failed_walk_) return;
  try {
    flush_subpath();
    // All four corners are transformed, since the matrix may turn or skew the rectangle.
    const fz_point p0 = fz_transform_point(a, ctm_), p1 = fz_transform_point({b.x, a.y}, ctm_);
    const fz_point p2 = fz_transform_point(b, ctm_), p3 = fz_transform_point({a.x, b.y}, ctm_);
    // The second half of the test accepts a quarter turn, where the first side becomes vertical.
    // At other angles the four sides are passed on as segments.
    const bool axis = (near(p0.y, p1.y) && near(p1.x, p2.x)) || (near(p0.x, p1.x) && near(p1.y, p2.y));
    if (axis) {
      emit_rect(Rect{std::min({p0.x, p1.x, p2.x, p3.x}), std::min({p0.y, p1.y, p2.y, p3.y}),
                     std::max({p0.x, p1.x, p2.x, p3.x}), std::max({p0.y, p1.y, p2.y, p3.y})});
    } else {
      emit_segment(p0, p1);
      emit_segment(p1, p2);
      emit_segment(p2, p3);
      emit_segment(p3, p0);
    }
    // A rectangle leaves the current point at its first corner, where any piece that follows will
    // start.
    current_raw_ = a;
    start_ = current_ = p0;
    sub_curved_ = false;
  } catch (...) {
    failed_walk_ = true;
    if (!error_) error_ = kOutOfMemory;
  }
}

// Sets up the state shared by the walk methods, walks one path and returns the error, if any. An
// earlier error is returned at once, so nothing more is recorded after the first failure.
const char* DrawingCollector::paint(fz_context* ctx, const fz_path* path, fz_matrix ctm, Mode mode,
                                    double width, fz_colorspace* cs, const float* color,
                                    float alpha) noexcept {
  if (error_) return error_;
  if (alpha <= 0) return nullptr;
  // What is drawn inside a mask or a pattern cell is not painted on the page itself, so nothing is
  // recorded. The depth test matches paint directly in the innermost cell and not in a mask nested
  // within it.
  if (hidden_depth_ > 0) {
    // inside a pattern cell: note that the pattern shows
    if (!tiles_.empty() && hidden_depth_ == tiles_.back().depth + 1 && !is_white(ctx, cs, color))
      tiles_.back().ink = true;
    return nullptr;
  }
  ctm_ = ctm;
  mode_ = mode;
  width_ = width;
  // admit() and add_dark_area() read this during the walk, so it has to be set before
  // fz_walk_path.
  white_ = is_white(ctx, cs, color);
  colour_ = mode == Mode::fill ? fill_colour(ctx, cs, color, alpha) : kUnknownColour;
  failed_walk_ = false;
  sub_curved_ = false;
  sub_.clear();
  start_ = current_ = current_raw_ = fz_point{0, 0};
  fz_walk_path(ctx, path, &kWalker, this);
  if (!failed_walk_) {
    try {
      // No further start point follows the last subpath, so it has to be flushed here.
      flush_subpath();
    } catch (...) {
      if (!error_) error_ = kOutOfMemory;
    }
  }
  sub_.clear();
  return error_;
}

const char* DrawingCollector::fill_path(fz_context* ctx, const fz_path* path, fz_matrix ctm,
                                        fz_colorspace* cs, const float* color, float alpha) noexcept {
  return paint(ctx, path, ctm, Mode::fill, 0, cs, color, alpha);
}

const char* DrawingCollector::stroke_path(fz_context* ctx, const fz_path* path, const fz_stroke_state* stroke,
                                          fz_matrix ctm, fz_colorspace* cs, const float* color,
                                          float alpha) noexcept {
  // fz_matrix_expansion is the square root of the area scale, so a line of width 2 under a matrix
  // scaling by 4 and 1 gets width 2 * 2 = 4. Without a stroke state the width starts from 1.
  const double w = (stroke ? stroke->linewidth : 1.0f) * fz_matrix_expansion(ctm);
  return paint(ctx, path, ctm, Mode::stroke, w, cs, color, alpha);
}

const char* DrawingCollector::push_clip(Rect bounds) noexcept {
  if (error_) return error_;
  try {
    // Each entry is already cut by those below it, so the top one alone describes the whole clip.
    // An empty result is pushed as well, because a pop will follow for it.
    clips_.push_back(intersect(bounds, clip()));
  } catch (...) {
    error_ = kOutOfMemory;
  }
  return error_;
}

// Repeats the present clip so that the matching pop removes this copy and not an outer clip.
const char* DrawingCollector::push_unchanged_clip() noexcept { return push_clip(clip()); }

void DrawingCollector::pop_clip() noexcept {
  if (!clips_.empty()) clips_.pop_back();
}

// Until end_mask the calls describe the mask and not page content, so the depth is raised to hide
// them. The area is kept for the clip that end_mask opens.
const char* DrawingCollector::begin_mask(Rect area) noexcept {
  if (error_) return error_;
  ++hidden_depth_;
  try {
    mask_areas_.push_back(area);
  } catch (...) {
    error_ = kOutOfMemory;
  }
  return error_;
}

// The finished mask acts as a clip on what follows, and MuPDF closes it with pop_clip. Pushing its
// area here gives that pop an entry to remove.
const char* DrawingCollector::end_mask() noexcept {
  if (hidden_depth_ > 0) --hidden_depth_;
  Rect area = page_;
  if (!mask_areas_.empty()) {
    area = mask_areas_.back();
    mask_areas_.pop_back();
  }
  return push_clip(area);
}

void DrawingCollector::begin_tile(Rect area) noexcept {
  try {
    // The depth is stored before it is raised. A cell opened on the page stores 0 and its content
    // runs at depth 1, which is the depth + 1 that paint() looks for; a mask inside the cell runs
    // at 2 and leaves no ink.
    tiles_.push_back(Tile{intersect(area, clip()), hidden_depth_, false});
  } catch (...) {
    if (!error_) error_ = kOutOfMemory;
  }
  // Raised even if the push failed, since end_tile lowers it in either case.
  ++hidden_depth_;
}

void DrawingCollector::end_tile() noexcept {
  if (hidden_depth_ > 0) --hidden_depth_;
  if (tiles_.empty()) return;
  const Tile tile = tiles_.back();
  tiles_.pop_back();
  // A cell without ink held nothing that would show, such as white paint alone, so it leaves no
  // fill.
  if (!tile.ink) return;
  // The depth is back at the level around this tile. If that is directly inside another cell, the
  // ink counts for the outer cell as well, which may then be recorded when it ends.
  if (!tiles_.empty() && hidden_depth_ == tiles_.back().depth + 1) tiles_.back().ink = true;
  // A tiling pattern painted on the page (not inside other hidden content) fills its area:
  // a thin one is a dashed or dotted rule. Its colour is not known.
  if (hidden_depth_ > 0 || error_ || empty(tile.area)) return;
  if (tile.area.x1 - tile.area.x0 <= 0 && tile.area.y1 - tile.area.y0 <= 0) return;
  try {
    // admit() is not asked here: white_ still belongs to the last path painted on the page, and
    // ink already rules out cells with nothing but white.
    if (over_limit()) return;
    push_fill(tile.area, kUnknownColour);
  } catch (...) {
    if (!error_) error_ = kOutOfMemory;
  }
}

// Adds up the characters of all text calls, not just this one. The count is taken before the text
// is forwarded, so the target never receives the call that exceeds the limit.
const char* DrawingCollector::count_text(const fz_text* text) noexcept {
  if (error_) return error_;
  if (!text) return nullptr;
  for (const fz_text_span* s = text->head; s; s = s->next)
    glyphs_ += static_cast<size_t>(std::max(s->len, 0));
  if (glyphs_ > limits_.max_glyphs) error_ = kTooManyGlyphs;
  return error_;
}

// ---------------------------------------------------------------------------------------
// The device. Each callback records what it needs, then forwards the call to the target.
// Errors are raised with fz_throw only after every C++ object of the callback is gone.

namespace {

// super must stay the first member, as self() casts MuPDF's fz_device pointer back to this struct.
// MuPDF allocates it as plain memory and runs no C++ destructors, so it holds bare pointers; the
// collector and the target must outlive the device.
struct DrawingDevice {
  fz_device super;
  DrawingCollector* collector;
  fz_device* target;
};

DrawingDevice* self(fz_device* dev) { return reinterpret_cast<DrawingDevice*>(dev); }

// fz_throw jumps out and does not return, so nothing after a call to fail() runs in the callback.
void fail(fz_context* ctx, const char* message) { fz_throw(ctx, FZ_ERROR_GENERIC, "%s", message); }

// Every call that draws or opens a clip, group, mask or tile first looks at the stop flag.
void check_stop(fz_context* ctx, fz_device* dev) {
  if (const char* e = self(dev)->collector->stopped()) fail(ctx, e);
}

// Closing this device closes the target too, so the caller should not close the target separately.
void dev_close(fz_context* ctx, fz_device* dev) { fz_close_device(ctx, self(dev)->target); }

void dev_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  check_stop(ctx, dev);
  // The collector goes first, so on an error the target does not see the path. The fill rule is
  // not recorded; it matters to the target alone.
  if (const char* e = self(dev)->collector->fill_path(ctx, path, ctm, cs, color, alpha)) fail(ctx, e);
  fz_fill_path(ctx, self(dev)->target, path, even_odd, ctm, cs, color, alpha, cp);
}

void dev_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                     fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  check_stop(ctx, dev);
  if (const char* e = self(dev)->collector->stroke_path(ctx, path, stroke, ctm, cs, color, alpha))
    fail(ctx, e);
  fz_stroke_path(ctx, self(dev)->target, path, stroke, ctm, cs, color, alpha, cp);
}

void dev_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                   fz_rect scissor) {
  check_stop(ctx, dev);
  // The clip for rules is the bounding box of the path, so a round or slanted clip lets through
  // whatever lies within its box.
  const fz_rect b = fz_bound_path(ctx, path, nullptr, ctm);
  if (const char* e = self(dev)->collector->push_clip(to_rect(b))) fail(ctx, e);
  fz_clip_path(ctx, self(dev)->target, path, even_odd, ctm, scissor);
}

void dev_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_rect scissor) {
  check_stop(ctx, dev);
  // Passing the stroke state makes the box include the line width.
  const fz_rect b = fz_bound_path(ctx, path, stroke, ctm);
  if (const char* e = self(dev)->collector->push_clip(to_rect(b))) fail(ctx, e);
  fz_clip_stroke_path(ctx, self(dev)->target, path, stroke, ctm, scissor);
}

void dev_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params cp) {
  check_stop(ctx, dev);
  if (const char* e = self(dev)->collector->count_text(text)) fail(ctx, e);
  fz_fill_text(ctx, self(dev)->target, text, ctm, cs, color, alpha, cp);
}

void dev_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                     fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  check_stop(ctx, dev);
  if (const char* e = self(dev)->collector->count_text(text)) fail(ctx, e);
  fz_stroke_text(ctx, self(dev)->target, text, stroke, ctm, cs, color, alpha, cp);
}

// Text used as a clip does not narrow the clip for rules (its outline is not a box).
void dev_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
  check_stop(ctx, dev);
  const char* e = self(dev)->collector->count_text(text);
  // A clip entry is still pushed, because the pop_clip that ends the text clip removes one.
  if (!e) e = self(dev)->collector->push_unchanged_clip();
  if (e) fail(ctx, e);
  fz_clip_text(ctx, self(dev)->target, text, ctm, scissor);
}

void dev_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                          fz_matrix ctm, fz_rect scissor) {
  check_stop(ctx, dev);
  const char* e = self(dev)->collector->count_text(text);
  if (!e) e = self(dev)->collector->push_unchanged_clip();
  if (e) fail(ctx, e);
  fz_clip_stroke_text(ctx, self(dev)->target, text, stroke, ctm, scissor);
}

void dev_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  check_stop(ctx, dev);
  // Text that is not painted counts towards the same limit, as the target receives it too.
  if (const char* e = self(dev)->collector->count_text(text)) fail(ctx, e);
  fz_ignore_text(ctx, self(dev)->target, text, ctm);
}

void dev_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
                    fz_color_params cp) {
  check_stop(ctx, dev);
  // Shadings and images are forwarded without being recorded, so they add neither fills nor dark
  // areas that white rules could show on.
  fz_fill_shade(ctx, self(dev)->target, shade, ctm, alpha, cp);
}

void dev_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
                    fz_color_params cp) {
  check_stop(ctx, dev);
  fz_fill_image(ctx, self(dev)->target, image, ctm, alpha, cp);
}

void dev_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                         const float* color, float alpha, fz_color_params cp) {
  check_stop(ctx, dev);
  fz_fill_image_mask(ctx, self(dev)->target, image, ctm, cs, color, alpha, cp);
}

void dev_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
  check_stop(ctx, dev);
  // An image covers the unit square in its own space, so the matrix alone gives its box on the
  // page.
  const fz_rect b = fz_transform_rect(fz_unit_rect, ctm);
  if (const char* e = self(dev)->collector->push_clip(to_rect(b))) fail(ctx, e);
  fz_clip_image_mask(ctx, self(dev)->target, image, ctm, scissor);
}

void dev_pop_clip(fz_context* ctx, fz_device* dev) {
  self(dev)->collector->pop_clip();
  fz_pop_clip(ctx, self(dev)->target);
}

void dev_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs,
                    const float* bc, fz_color_params cp) {
  check_stop(ctx, dev);
  if (const char* e = self(dev)->collector->begin_mask(to_rect(area))) fail(ctx, e);
  fz_begin_mask(ctx, self(dev)->target, area, luminosity, cs, bc, cp);
}

void dev_end_mask(fz_context* ctx, fz_device* dev) {
  if (const char* e = self(dev)->collector->end_mask()) fail(ctx, e);
  fz_end_mask(ctx, self(dev)->target);
}

void dev_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated,
                     int knockout, int blendmode, float alpha) {
  check_stop(ctx, dev);
  fz_begin_group(ctx, self(dev)->target, area, cs, isolated, knockout, blendmode, alpha);
}

void dev_end_group(fz_context* ctx, fz_device* dev) { fz_end_group(ctx, self(dev)->target); }

int dev_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep,
                   fz_matrix ctm, int id) {
  check_stop(ctx, dev);
  // The area comes in pattern space and is mapped to the page first. begin_tile returns nothing,
  // so a failure is picked up from error() on the next line.
  self(dev)->collector->begin_tile(to_rect(fz_transform_rect(area, ctm)));
  if (const char* e = self(dev)->collector->error()) fail(ctx, e);
  return fz_begin_tile_id(ctx, self(dev)->target, area, view, xstep, ystep, ctm, id);
}

void dev_end_tile(fz_context* ctx, fz_device* dev) {
  self(dev)->collector->end_tile();
  fz_end_tile(ctx, self(dev)->target);
}

void dev_render_flags(fz_context* ctx, fz_device* dev, int set, int clear) {
  fz_render_flags(ctx, self(dev)->target, set, clear);
}

void dev_set_default_colorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* dcs) {
  fz_set_default_colorspaces(ctx, self(dev)->target, dcs);
}

void dev_begin_layer(fz_context* ctx, fz_device* dev, const char* name) {
  fz_begin_layer(ctx, self(dev)->target, name);
}

void dev_end_layer(fz_context* ctx, fz_device* dev) { fz_end_layer(ctx, self(dev)->target); }

}  // namespace

fz_device* new_drawing_device(fz_context* ctx, DrawingCollector& collector, fz_device* target) {
  // The new device starts zeroed, and MuPDF skips callbacks that are null. A call without an entry
  // below would therefore never reach the target, which is why even those that record nothing are
  // set.
  DrawingDevice* dev = fz_new_derived_device(ctx, DrawingDevice);
  dev->collector = &collector;
  dev->target = target;
  dev->super.close_device = dev_close;
  dev->super.fill_path = dev_fill_path;
  dev->super.stroke_path = dev_stroke_path;
  dev->super.clip_path = dev_clip_path;
  dev->super.clip_stroke_path = dev_clip_stroke_path;
  dev->super.fill_text = dev_fill_text;
  dev->super.stroke_text = dev_stroke_text;
  dev->super.clip_text = dev_clip_text;
  dev->super.clip_stroke_text = dev_clip_stroke_text;
  dev->super.ignore_text = dev_ignore_text;
  dev->super.fill_shade = dev_fill_shade;
  dev->super.fill_image = dev_fill_image;
  dev->super.fill_image_mask = dev_fill_image_mask;
  dev->super.clip_image_mask = dev_clip_image_mask;
  dev->super.pop_clip = dev_pop_clip;
  dev->super.begin_mask = dev_begin_mask;
  dev->super.end_mask = dev_end_mask;
  dev->super.begin_group = dev_begin_group;
  dev->super.end_group = dev_end_group;
  dev->super.begin_tile = dev_begin_tile;
  dev->super.end_tile = dev_end_tile;
  dev->super.render_flags = dev_render_flags;
  dev->super.set_default_colorspaces = dev_set_default_colorspaces;
  dev->super.begin_layer = dev_begin_layer;
  dev->super.end_layer = dev_end_layer;
  return &dev->super;
}

}  // namespace kav::pdf
