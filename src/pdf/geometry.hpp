#pragma once
// Plain geometry of one page, in page space (origin top-left, y grows downwards,
// page rotation applied), as the MuPDF adapter hands it to the table finder.
#include <cstdint>
#include <vector>

namespace kav::pdf {

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x0 <= x1, y0 <= y1
};

// A straight stroked segment (a line, or one side of a stroked rectangle).
struct Segment {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width = 0;  // stroke width
};

// One character with its box and the line of the page's structured text it belongs to.
struct Glyph {
  char32_t c = 0;
  Rect box;
  double origin_x = 0, origin_y = 0;  // baseline origin
  double size = 0;                    // font size
  int line = 0;                       // index of its text line in content order
  double dir_x = 1, dir_y = 0;        // writing direction of its line (unit vector, page space)
};

// The colour of a fill as 0xRRGGBB, or unknown (a pattern, or not recorded).
inline constexpr std::uint32_t kUnknownColour = 0xFFFFFFFFu;
inline constexpr std::uint32_t kWhiteColour = 0xFFFFFFu;

struct PageGeometry {
  Rect bounds;     // the page box
  int rotate = 0;  // the page's own rotation (/Rotate: 0, 90, 180 or 270), already applied
  // Quarter turns anticlockwise the reader applied after it, so that sideways text reads left
  // to right (0 to 3); everything here is in the turned page.
  int quarter_turns = 0;
  std::vector<Segment> segments;
  std::vector<Rect> filled;  // filled rectangles in painting order (thin ones are rules; cell shading too)
  // The colour of each filled rectangle as painted over white; entries beyond its end are
  // unknown.
  std::vector<std::uint32_t> fill_colours;
  std::vector<Rect> stroked;  // stroked rectangles
  std::vector<Glyph> glyphs;
};

}  // namespace kav::pdf
