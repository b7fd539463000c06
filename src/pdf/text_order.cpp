#include "pdf/text_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "pdf/finder_text.hpp"

namespace kav::pdf {

namespace {

constexpr double kBaselineTolerance = 3;
constexpr double kMinOverlapShare = 0.5;
constexpr size_t kOpenLines = 4;    // a unit may join one of the latest few lines
constexpr double kOverprint = 0.5;  // the same glyph this close to the same origin is a fake-bold copy

bool is_space(char32_t c) {
  return c == U' ' || c == U'\u00A0' || c < 0x20 || (c >= 0x2000 && c <= 0x200B) || c == U'\u3000';
}

// A run of characters drawn on one baseline (a structured-text line, split where the baseline jumps).
struct Unit {
  size_t first = 0, last = 0;  // glyph index range [first, last)
  double top = 0, bottom = 0, baseline = 0, x0 = 0;
};

struct Line {
  double top, bottom, baseline;  // the reference: its first (topmost) unit
  std::vector<size_t> units;
};

bool same_line(const Line& l, const Unit& u) {
  if (std::fabs(l.baseline - u.baseline) <= kBaselineTolerance) return true;
  const double overlap = std::min(l.bottom, u.bottom) - std::max(l.top, u.top);
  const double smaller = std::min(l.bottom - l.top, u.bottom - u.top);
  return smaller > 0 && overlap >= kMinOverlapShare * smaller;
}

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
  auto in_table = [&](size_t i) { return marked && layout.glyph_table[i] >= 0; };
  // 1. Units: consecutive glyphs of one structured-text line on one baseline, outside tables.
  std::vector<Unit> units;
  for (size_t i = 0; i < glyphs.size();) {
    if (in_table(i)) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    const double limit = 0.6 * std::max(glyphs[i].size, 1.0);
    while (j < glyphs.size() && !in_table(j) && glyphs[j].line == glyphs[i].line &&
           std::fabs(glyphs[j].origin_y - glyphs[i].origin_y) <= limit)
      ++j;
    Unit u;
    u.first = i;
    u.last = j;
    bool any = false;
    double biggest = -1;
    for (size_t k = i; k < j; ++k) {
      const Glyph& g = glyphs[k];
      if (is_space(g.c)) continue;
      if (!any) {
        u.top = g.box.y0, u.bottom = g.box.y1, u.x0 = g.box.x0;
        any = true;
      }
      u.top = std::min(u.top, g.box.y0);
      u.bottom = std::max(u.bottom, g.box.y1);
      u.x0 = std::min(u.x0, g.box.x0);
      if (g.size > biggest) biggest = g.size, u.baseline = g.origin_y;
    }
    if (any) units.push_back(u);
    i = j;
  }
  std::vector<size_t> order(units.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (units[a].top != units[b].top) return units[a].top < units[b].top;
    return units[a].x0 < units[b].x0;
  });

  // 2. Visual lines, top to bottom.
  std::vector<Line> lines;
  for (size_t ui : order) {
    const Unit& u = units[ui];
    Line* target = nullptr;
    for (size_t k = lines.size(); k > 0 && lines.size() - k < kOpenLines; --k) {
      if (same_line(lines[k - 1], u)) {
        target = &lines[k - 1];
        break;
      }
    }
    if (!target) {
      lines.push_back(Line{u.top, u.bottom, u.baseline, {}});
      target = &lines.back();
    }
    target->units.push_back(ui);
  }

  // 3. Each line left to right, words split at space glyphs and wide gaps; each table's
  // rows at the table's top.
  std::string out;
  std::vector<size_t> members, kept;
  size_t next_table = 0;
  auto emit_tables_above = [&](double top) {
    for (; next_table < layout.tables.size() && layout.tables[next_table].box.y0 <= top; ++next_table)
      append_table(out, layout.tables[next_table]);
  };
  for (const Line& line : lines) {
    emit_tables_above(line.top);
    members.clear();
    for (size_t ui : line.units)
      for (size_t k = units[ui].first; k < units[ui].last; ++k) members.push_back(k);
    std::stable_sort(members.begin(), members.end(),
                     [&](size_t a, size_t b) { return glyphs[a].box.x0 < glyphs[b].box.x0; });
    if (!out.empty()) out += '\n';
    bool pending_space = false, started = false;
    double prev_x1 = 0, prev_size = 0;
    kept.clear();
    for (size_t k : members) {
      const Glyph& g = glyphs[k];
      if (is_space(g.c)) {
        pending_space = started;
        continue;
      }
      // A copy drawn over an earlier glyph (fake bold) sits next to it in x order.
      bool copy = false;
      for (size_t b = kept.size(); b > 0 && !copy; --b) {
        const Glyph& e = glyphs[kept[b - 1]];
        if (e.box.x0 < g.box.x0 - 2 * kOverprint) break;
        copy = e.c == g.c && std::fabs(e.origin_x - g.origin_x) <= kOverprint &&
               std::fabs(e.origin_y - g.origin_y) <= kOverprint;
      }
      if (copy) continue;
      kept.push_back(k);
      if (started) {
        const double gap = g.box.x0 - prev_x1;
        if (pending_space || gap > kWordGapShare * std::max(prev_size, g.size)) out += ' ';
      }
      append_utf8(out, g.c);
      started = true;
      pending_space = false;
      prev_x1 = std::max(prev_x1, g.box.x1);
      prev_size = g.size;
    }
  }
  emit_tables_above(std::numeric_limits<double>::infinity());
  return out;
}

}  // namespace kav::pdf
