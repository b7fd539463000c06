// The page as a viewer shows it, from the frame the reader laid it out in. The reader's turns
// (the geometry reader's and the table finder's alike) each take a point (x, y) of a page w
// wide to (y, w - x): a quarter turn anticlockwise that keeps the page's corner at the origin.
// Any number of them is the same turn by their total, undone here. MuPDF's page space, in
// which the viewer's page lies, starts at (0, 0).
#include <algorithm>
#include <utility>

#include "pdf/document.hpp"
#include "pdf/render_scale.hpp"

namespace kav::pdf {

namespace {

int turns_of(const PageFrame& frame) { return ((frame.quarter_turns % 4) + 4) % 4; }

}  // namespace

PageSize displayed_size(const PageFrame& frame) {
  if (turns_of(frame) % 2 != 0) return PageSize{frame.height, frame.width};
  return PageSize{frame.width, frame.height};
}

Rect displayed_box(const PageFrame& frame, const Rect& laid_out) {
  const double w = frame.width, h = frame.height;  // of the turned page
  // (x, y) of the turned page -> the displayed page
  auto back = [&](double x, double y) -> std::pair<double, double> {
    switch (turns_of(frame)) {
      case 1:
        return {h - y, x};
      case 2:
        return {w - x, h - y};
      case 3:
        return {y, w - x};
      default:
        return {x, y};
    }
  };
  const auto [ax, ay] = back(laid_out.x0, laid_out.y0);
  const auto [bx, by] = back(laid_out.x1, laid_out.y1);
  return Rect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

ImageSize render_size(const PageFrame& frame, double dpi) {
  const PageSize page = displayed_size(frame);
  return render_scale(page.width, page.height, dpi).size;
}

}  // namespace kav::pdf
