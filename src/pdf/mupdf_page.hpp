#pragma once
// Reads one page of a MuPDF document into plain PageGeometry: characters with boxes from the
// structured text and the drawings from our device, gathered in a single run of the page.
// Upright content: sideways pages are turned so their text reads left to right.
#include <mupdf/fitz.h>

#include "pdf/geometry.hpp"
#include "pdf/mupdf_device.hpp"

namespace kav::pdf {

// Fills `out` (cleared first) from page `index` (0-based). Throws Error on a damaged page.
void read_page_geometry(fz_context* ctx, fz_document* doc, int index, PageGeometry& out,
                        const PageLimits& limits = {});

// MuPDF's own structured-text pass alone over the same page (the benchmark's yardstick);
// returns the number of characters. Throws Error.
size_t stext_only_pass(fz_context* ctx, fz_document* doc, int index);

}  // namespace kav::pdf
