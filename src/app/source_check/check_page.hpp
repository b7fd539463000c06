#pragma once
// The HTML of the check page of one source file: the outcome and checks, then each page's
// image with the found tables drawn over it (an SVG in the page's points, so it stays sharp
// at any zoom) beside what was read from it. Every text is escaped; no script is needed.
// Pure function, thread-safe.
#include <string>

#include "app/source_check/source_check.hpp"

namespace kav::source_check {

// Dots per inch of the page images the page asks for.
inline constexpr int PAGE_IMAGE_DPI = 110;

std::string check_page_html(const SourceCheck& check);

}  // namespace kav::source_check
