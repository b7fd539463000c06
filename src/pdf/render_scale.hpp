#pragma once
// The scale of a page image: pixels per point for the dpi asked, lowered until the image
// holds at most kMaxRenderPixels, and the image's size in whole pixels (a partly covered
// pixel counts, as MuPDF rounds a drawing's bounds; never less than one).
#include "pdf/document.hpp"

namespace kav::pdf {

struct RenderScale {
  double scale = 0;  // pixels per point
  ImageSize size;
};

// Throws Error when `dpi` is not a finite number above 0.
void check_dpi(double dpi);

// For a page of `width` x `height` points. Throws Error as check_dpi, and when the page's
// size is not finite.
RenderScale render_scale(double width, double height, double dpi);

}  // namespace kav::pdf
