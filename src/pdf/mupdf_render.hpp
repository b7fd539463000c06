#pragma once
// Draws one page of a MuPDF document as a viewer shows it (its /Rotate applied) into a PNG
// image, RGB without alpha on white, at the scale render_scale gives. One thread.
#include <string>

#include <mupdf/fitz.h>

namespace kav::pdf {

// Page `index` (0-based) at `dpi` (render_scale's cap applies). A run ended through `cookie`
// (may be nullptr) gives no image: it throws Error like every failure of MuPDF, a page that
// cannot be loaded, and a dpi render_scale refuses.
std::string render_page_png(fz_context* ctx, fz_document* doc, int index, double dpi, fz_cookie* cookie);

}  // namespace kav::pdf
