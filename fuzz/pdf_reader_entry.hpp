#pragma once
// Fuzz entry for the PDF reader and the table finder. An input that starts with '%' is a
// PDF file: it opens or fails with pdf::Error, and each page reads or fails the same way,
// with tables whose rows all have one cell per grid column, valid UTF-8 text, and the
// same tables whether the page is read whole or through its geometry. Any other input is
// page geometry for the table finder directly (segments, rectangles, glyphs), whose
// layout must stay inside its own grid.
#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "check.hpp"
#include "pdf/document.hpp"
#include "pdf/table_finder.hpp"

namespace kav::fuzz {

namespace pdf_reader_detail {

inline void check_tables(const std::vector<pdf::Table>& tables) {
  for (const auto& table : tables) {
    check(!table.empty(), "a table without rows");
    for (const auto& row : table) {
      check(row.size() == table.front().size(), "table rows of different widths");
      for (const auto& cell : row) {
        if (cell) check(base::is_valid_utf8(*cell), "cell text is not valid UTF-8");
      }
    }
  }
}

inline void check_layout(const pdf::PageLayout& layout, const pdf::PageGeometry& geometry) {
  check(layout.glyph_table.size() == geometry.glyphs.size(), "glyph table map of the wrong size");
  for (const int t : layout.glyph_table) {
    check(t >= -1 && t < static_cast<int>(layout.tables.size()), "a glyph maps to no table");
  }
  for (const auto& table : layout.tables) {
    check(table.rows > 0 && table.cols > 0, "a table with an empty grid");
    for (const auto& cell : table.cells) {
      check(cell.row >= 0 && cell.col >= 0 && cell.row_span >= 1 && cell.col_span >= 1 &&
                cell.row + cell.row_span <= table.rows && cell.col + cell.col_span <= table.cols,
            "a cell outside its table's grid");
      check(cell.box.x0 <= cell.box.x1 && cell.box.y0 <= cell.box.y1, "a cell box turned inside out");
    }
  }
}

// Page geometry from bytes: a small page with records of segments (mostly level or plumb,
// so that grids form), filled and stroked rectangles and glyphs.
inline pdf::PageGeometry geometry_of(ByteReader& in) {
  pdf::PageGeometry g;
  g.bounds = {0, 0, 612, 792};
  const auto coord = [&] { return in.u16() % 8000 / 10.0; };
  const char32_t chars[] = {U'1', U'7', U'A', U'b', U' ', U'.', U'-', U'\u20b9', U'\u0966', U'x'};
  while (!in.empty() && g.segments.size() + g.filled.size() + g.stroked.size() + g.glyphs.size() < 3000) {
    const std::uint8_t kind = in.byte();
    switch (kind % 4) {
      case 0: {
        pdf::Segment s{coord(), coord(), 0, 0, in.byte() / 40.0};
        const double length = coord();
        if (kind & 4) {
          s.x1 = s.x0 + length;
          s.y1 = s.y0;
        } else if (kind & 8) {
          s.x1 = s.x0;
          s.y1 = s.y0 + length;
        } else {
          s.x1 = coord();
          s.y1 = coord();
        }
        g.segments.push_back(s);
        break;
      }
      case 1:
      case 2: {
        const double x = coord(), y = coord();
        const pdf::Rect r{x, y, x + in.byte() * (kind & 4 ? 4.0 : 0.05),
                          y + in.byte() * (kind & 8 ? 4.0 : 0.05)};
        if (kind % 4 == 1) {
          // a few colours, white and unknown among them, so that shading makes rules (from
          // bits of `kind`, so committed inputs read as before)
          const std::uint32_t colours[] = {0x000000, 0xDDDDDD, 0x3366CC, pdf::kWhiteColour,
                                           pdf::kUnknownColour};
          g.fill_colours.resize(g.filled.size(), pdf::kUnknownColour);
          g.fill_colours.push_back(colours[(kind >> 4) % std::size(colours)]);
          g.filled.push_back(r);
        } else {
          g.stroked.push_back(r);
        }
        break;
      }
      default: {
        pdf::Glyph glyph;
        glyph.c = chars[in.byte() % std::size(chars)];
        const double x = coord(), y = coord(), size = 1 + in.byte() % 24;
        glyph.box = {x, y - size, x + size * 0.6, y};
        glyph.origin_x = x;
        glyph.origin_y = y;
        glyph.size = size;
        glyph.line = in.byte();
        if (kind & 4) {  // a line running down (or up) the page
          glyph.dir_x = 0;
          glyph.dir_y = kind & 8 ? -1 : 1;
        }
        g.glyphs.push_back(glyph);
        break;
      }
    }
  }
  return g;
}

}  // namespace pdf_reader_detail

inline void pdf_reader_one_input(const std::uint8_t* data, std::size_t size) {
  using namespace pdf_reader_detail;
  if (size > 0 && data[0] == '%') {
    std::optional<pdf::Document> doc;
    try {
      doc.emplace(pdf::Document::open_memory(std::string(as_text(data, size))));
    } catch (const pdf::Error&) {
      return;  // refused as a PDF: expected for most inputs
    }
    check(doc->page_count() >= 0, "a negative page count");
    for (int i = 0; i < doc->page_count() && i < 4; ++i) {
      pdf::Page page;
      pdf::PageGeometry geometry;
      try {
        page = doc->read_page(i);
        geometry = doc->read_geometry(i);
      } catch (const pdf::Error&) {
        continue;  // a damaged page
      }
      check(page.number == i + 1, "page numbered out of order");
      check(base::is_valid_utf8(page.text), "page text is not valid UTF-8");
      check_tables(page.tables);
      check(page.places.size() == page.tables.size(), "a table without its place");
      check(pdf::find_tables(geometry) == page.tables, "tables differ between the page and its geometry");
    }
    return;
  }

  ByteReader in(data, size);
  pdf::PageGeometry geometry = geometry_of(in);
  const pdf::PageLayout layout = pdf::find_table_layout(geometry);
  check_layout(layout, geometry);
  std::vector<pdf::Table> tables;
  for (const auto& t : layout.tables) tables.push_back(pdf::table_of(t));
  check_tables(tables);
  check(pdf::find_tables(geometry) == tables, "find_tables differs from the laid-out tables");

  const std::size_t glyphs = geometry.glyphs.size();
  const int turns = pdf::turn_upright(geometry);
  check(turns == 0 || turns == 1 || turns == 3, "turned by an unexpected number of quarters");
  check(geometry.glyphs.size() == glyphs, "turning lost glyphs");
  check_layout(pdf::find_table_layout(geometry), geometry);
}

}  // namespace kav::fuzz
