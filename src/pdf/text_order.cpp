#include "pdf/text_order.hpp"

#include <cstddef>
#include <limits>

#include "pdf/text_assembly.hpp"

namespace kav::pdf {

namespace {

// One line per row: the row's non-empty cells left to right, each cell's lines joined by a space.
void append_table(std::string& out, const TableLayout& table) {
  std::string row_text;
  int row = -1;
  auto flush = [&] {
    if (row_text.empty()) return;
    if (!out.empty()) out += '\n';
    out += row_text;
    row_text.clear();
  };
  for (const CellLayout& cell : table.cells) {  // by row, then column
    if (cell.row != row) {
      flush();
      row = cell.row;
    }
    if (!cell.text || cell.text->empty()) continue;
    if (!row_text.empty()) row_text += ' ';
    for (char ch : *cell.text) row_text += ch == '\n' ? ' ' : ch;
  }
  flush();
}

}  // namespace

std::string page_text(const std::vector<Glyph>& glyphs) { return page_text(glyphs, PageLayout{}); }

std::string page_text(const std::vector<Glyph>& glyphs, const PageLayout& layout) {
  const bool marked = layout.glyph_table.size() == glyphs.size();
  std::vector<int> outside;  // the glyphs outside every table
  outside.reserve(glyphs.size());
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (!marked || layout.glyph_table[i] < 0) outside.push_back(static_cast<int>(i));
  }
  TextAssembler assembler;
  const std::string& text = assembler.assemble(glyphs, outside);

  // The lines top to bottom, each table's rows at the table's top.
  std::string out;
  out.reserve(text.size());
  std::size_t next_table = 0;
  auto emit_tables_above = [&](double top) {
    for (; next_table < layout.tables.size() && layout.tables[next_table].box.y0 <= top; ++next_table)
      append_table(out, layout.tables[next_table]);
  };
  for (const TextLine& line : assembler.lines()) {
    emit_tables_above(line.top);
    if (!out.empty()) out += '\n';
    out.append(text, line.begin, line.end - line.begin);
  }
  emit_tables_above(std::numeric_limits<double>::infinity());
  return out;
}

}  // namespace kav::pdf
