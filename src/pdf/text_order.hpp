#pragma once
// The text of a page in reading order, built from its characters' geometry rather than from
// the order of the content stream: visual lines top to bottom, characters left to right, so a
// label printed before its value reads before it even when the two were drawn far apart.
// Pure functions; safe on any thread.
#include <string>
#include <vector>

#include "pdf/geometry.hpp"
#include "pdf/table_finder.hpp"

namespace kav::pdf {

// Lines joined by '\n' (no trailing line break); words on a line separated by one space; lines,
// words and spaces as text_assembly.hpp puts them together.
std::string page_text(const std::vector<Glyph>& glyphs);

// The same, table-aware: each ruled table of `layout` (found from these glyphs) reads once,
// at its top, one line per row with its cells left to right (a cell's lines joined by a
// space), so a label cell and its value cell stay together however their lines sit.
std::string page_text(const std::vector<Glyph>& glyphs, const PageLayout& layout);

}  // namespace kav::pdf
