#include "pdf/render_scale.hpp"

#include <algorithm>
#include <cmath>

namespace kav::pdf {

namespace {

// Pixels covered by `points` at `scale`; MuPDF's rounding of a bounding box forgives
// 0.001 pixel of float error.
double pixels(double points, double scale) { return std::max(1.0, std::ceil(points * scale - 0.001)); }

}  // namespace

void check_dpi(double dpi) {
  if (!std::isfinite(dpi) || dpi <= 0) throw Error("the resolution of a page image must be a number above 0");
}

RenderScale render_scale(double width, double height, double dpi) {
  check_dpi(dpi);
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0)
    throw Error("the page has no size it can be drawn at");
  constexpr double kCap = static_cast<double>(kMaxRenderPixels);
  double scale = dpi / 72;
  if (const double area = width * height; area > 0) scale = std::min(scale, std::sqrt(kCap / area));
  // a side of less than a pixel counts as one
  if (const double side = std::max(width, height); side > 0) scale = std::min(scale, kCap / side);
  double w = pixels(width, scale), h = pixels(height, scale);
  // Rounding up (or a side of less than a pixel) may still exceed the cap: shrink until it fits.
  while (w * h > kCap) {
    scale *= std::min(0.9999, std::sqrt(kCap / (w * h)));
    w = pixels(width, scale);
    h = pixels(height, scale);
  }
  return RenderScale{scale, ImageSize{static_cast<int>(w), static_cast<int>(h)}};
}

}  // namespace kav::pdf
