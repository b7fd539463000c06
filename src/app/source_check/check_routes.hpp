#pragma once
// The check page of one source file and the images of its pages.
#include "app/shell/exchange.hpp"

namespace kav::source_check {

// GET /source-file/check?source_file=<name>: what was read from every page of the file.
void source_file_check(shell::Exchange& ex);
// GET /source-file/page.png?source_file=<name>&page=<n>&dpi=<d>: one page as an image
// (PAGE_IMAGE_DPI by default, at most MAX_PAGE_IMAGE_DPI).
void source_file_page_image(shell::Exchange& ex);

inline constexpr int MAX_PAGE_IMAGE_DPI = 200;
inline constexpr int MIN_PAGE_IMAGE_DPI = 24;

}  // namespace kav::source_check
