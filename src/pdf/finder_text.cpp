/*
 * Turns a selection of positioned glyphs into plain text, with helpers that classify white space
 * and encode UTF-8. The builder first forms lines from the visible glyphs alone, then attaches
 * blanks to the finished lines, re-sorts everything by line and left edge, and writes it out in
 * one pass. One item list serves both sorts, so its key changes meaning halfway and the order of
 * the steps matters.
 */
#include "pdf/finder_text.hpp"

#include <algorithm>
#include <cmath>

namespace kav::pdf {

namespace {

// A NaN coordinate would break the strict ordering that std::sort needs, so such glyphs are
// dropped before any comparison.
bool finite_box(const Glyph& g) {
  return std::isfinite(g.box.x0) && std::isfinite(g.box.y0) && std::isfinite(g.box.x1) &&
         std::isfinite(g.box.y1) && std::isfinite(g.origin_x) && std::isfinite(g.origin_y) &&
         std::isfinite(g.size);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

constexpr double kBaselineTolerance = 3.0;
constexpr double kOverprintDistance = 0.5;

}  // namespace

bool is_blank_glyph_slow(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The branches pick the sequence length. U+20AC takes the third: 0xE0|2, 0x80|2, 0x80|0x2C, giving
// E2 82 AC.
void append_utf8_slow(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string TextBuilder::build(std::span<const Glyph> glyphs, std::span<const int> indices) {
  items_.clear();
  blanks_.clear();
  lines_.clear();
  for (int i : indices) {
    const Glyph& g = glyphs[static_cast<std::size_t>(i)];
    if (!finite_box(g)) continue;
    const double cy = (g.box.y0 + g.box.y1) / 2;
    // Blank is tested before control because tab, line feed and 0x1C to 0x1F are both, and must
    // still separate words.
    if (is_blank_glyph(g.c)) {
      blanks_.push_back({i, -1, cy});
    } else if (!is_control(g.c)) {
      items_.push_back({i, -1, cy});
    }
  }
  if (items_.empty()) return {};

  // Lines: visible glyphs by centre height, each joining the line above it when they overlap.
  // glyphs usually arrive in reading order already
  auto by_height = [](const Item& a, const Item& b) {
    // The glyph index breaks ties, so equal heights give the same order on every run.
    return a.key != b.key ? a.key < b.key : a.glyph < b.glyph;
  };
  if (!std::is_sorted(items_.begin(), items_.end(), by_height)) {
    std::sort(items_.begin(), items_.end(), by_height);
  }
  // A line at 100 to 110 and a glyph at 104 to 112 overlap by 6, over half of the smaller height
  // 8, so they join. Boxes without height need only touch. The baseline compared is that of the
  // line's first glyph and does not move as the line grows.
  auto same_line = [](const Line& l, const Glyph& g) {
    const double h = std::min(l.y1 - l.y0, g.box.y1 - g.box.y0);
    const double overlap = std::min(l.y1, g.box.y1) - std::max(l.y0, g.box.y0);
    if (h > 0 ? overlap >= 0.5 * h : overlap >= 0) return true;
    return std::abs(g.origin_y - l.base) <= kBaselineTolerance;
  };
  for (Item& it : items_) {
    const Glyph& g = glyphs[static_cast<std::size_t>(it.glyph)];
    if (!lines_.empty() && same_line(lines_.back(), g)) {
      Line& l = lines_.back();
      l.y0 = std::min(l.y0, g.box.y0);
      l.y1 = std::max(l.y1, g.box.y1);
    } else {
      // Items arrive by centre height, so `first` ascends from line to line; the binary search for
      // blanks relies on it.
      lines_.push_back({g.box.y0, g.box.y1, g.origin_y, it.key});
    }
    it.line = static_cast<int>(lines_.size()) - 1;
  }
  // Blanks only mark word breaks: each goes to the nearest line it belongs to, or nowhere.
  for (Item& b : blanks_) {
    const Glyph& g = glyphs[static_cast<std::size_t>(b.glyph)];
    auto it = std::lower_bound(lines_.begin(), lines_.end(), b.key,
                               [](const Line& l, double y) { return l.first < y; });
    int best = -1;
    double best_distance = 0;
    // Only the lines on either side of the blank's height are tried; end() stands in when there is
    // none before.
    for (auto cand : {it, it == lines_.begin() ? lines_.end() : it - 1}) {
      if (cand == lines_.end() || !same_line(*cand, g)) continue;
      const double d = std::abs((cand->y0 + cand->y1) / 2 - b.key);
      if (best < 0 || d < best_distance) {
        best = static_cast<int>(cand - lines_.begin());
        best_distance = d;
      }
    }
    if (best >= 0) {
      b.line = best;
      // Added only once all lines exist, so a tall blank cannot stretch a line or merge two.
      items_.push_back(b);
    }
  }
  // From here the key is the left edge; the centre heights are no longer needed.
  for (Item& it : items_) it.key = glyphs[static_cast<std::size_t>(it.glyph)].box.x0;
  auto by_line_then_x = [](const Item& a, const Item& b) {
    if (a.line != b.line) return a.line < b.line;
    if (a.key != b.key) return a.key < b.key;
    return a.glyph < b.glyph;
  };
  if (!std::is_sorted(items_.begin(), items_.end(), by_line_then_x)) {
    std::sort(items_.begin(), items_.end(), by_line_then_x);
  }

  buffer_.clear();
  int line = -1;
  const Glyph* prev = nullptr;
  bool line_break = false, word_break = false;
  for (const Item& it : items_) {
    const Glyph& g = glyphs[static_cast<std::size_t>(it.glyph)];
    if (it.line != line) {
      line = it.line;
      line_break = prev != nullptr || line_break;
      prev = nullptr;
      word_break = false;
    }
    if (is_blank_glyph(g.c)) {
      // A blank before the line's first visible glyph is ignored, and a run of blanks sets the
      // flag just once.
      word_break = prev != nullptr;
      continue;
    }
    if (prev != nullptr) {
      if (g.c == prev->c && std::abs(g.origin_x - prev->origin_x) <= kOverprintDistance &&
          std::abs(g.origin_y - prev->origin_y) <= kOverprintDistance) {
        // Skipping leaves `prev` and a pending word break untouched for the next glyph.
        continue;
      }
      double size = std::min(g.size, prev->size);
      // Without a usable font size the smaller box height stands in. With sizes 10 and 12 and
      // ratio 0.25, a gap above 2.5 becomes a blank.
      if (size <= 0) size = std::min(g.box.y1 - g.box.y0, prev->box.y1 - prev->box.y0);
      if (g.box.x0 - prev->box.x1 > word_gap_ratio_ * std::max(size, 0.0)) word_break = true;
    }
    if (line_break && buffer_.empty()) line_break = false;
    if (line_break) {
      buffer_ += '\n';
    } else if (word_break) {
      buffer_ += ' ';
    }
    line_break = word_break = false;
    append_utf8(buffer_, g.c);
    prev = &g;
  }
  // Returns a copy, so the buffer keeps its capacity for the next call.
  return buffer_;
}

}  // namespace kav::pdf
