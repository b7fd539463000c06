#pragma once
// Reads one page of a MuPDF document into plain PageGeometry: characters with boxes from the
// structured text and the drawings from our device, gathered in a single run of the page.
// Upright content: sideways pages are turned so their text reads left to right. One thread.
#include <atomic>

#include <mupdf/fitz.h>

#include "pdf/geometry.hpp"
#include "pdf/mupdf_device.hpp"

namespace kav::pdf {

// What may end a page run early: MuPDF's cookie (its `errors` also count the content errors
// MuPDF read past) and a flag, set from any thread, that stops our device. Either may be
// nullptr. A run aborted through the cookie returns normally with part of the page; one
// stopped through the flag throws Error.
struct PageRun {
  fz_cookie* cookie = nullptr;
  const std::atomic<bool>* stop = nullptr;
};

// Loads page `index` (0-based) as the reader does: a page the page tree names but the file
// does not hold fails. Throws MuPDF errors: call it inside fz_try.
fz_page* load_page(fz_context* ctx, fz_document* doc, int index);

// Fills `out` (cleared first) from page `index` (0-based). Throws Error on a damaged page,
// including a page the page tree names but the file does not hold.
void read_page_geometry(fz_context* ctx, fz_document* doc, int index, PageGeometry& out,
                        const PageLimits& limits = {}, const PageRun& run = {});

// MuPDF's own structured-text pass alone over the same page (the benchmark's yardstick);
// returns the number of characters. Throws Error.
size_t stext_only_pass(fz_context* ctx, fz_document* doc, int index, fz_cookie* cookie = nullptr);

}  // namespace kav::pdf
