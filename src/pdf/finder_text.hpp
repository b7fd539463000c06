#pragma once
// Text of a set of glyphs: lines top to bottom, glyphs left to right, one blank between
// words, lines joined by '\n'. Used for cell text and usable for any block of page text.
// A TextBuilder reuses its buffers from call to call: one per thread.
#include <span>
#include <string>
#include <vector>

#include "pdf/geometry.hpp"

namespace kav::pdf {

bool is_blank_glyph_slow(char32_t c);
void append_utf8_slow(std::string& out, char32_t c);

// True for the white-space code points (blank, tabs, line and paragraph separators, NBSP, ...).
inline bool is_blank_glyph(char32_t c) {
  if (c > 0x20 && c < 0x7F) return false;
  return is_blank_glyph_slow(c);
}

// Appends the UTF-8 form of `c` (U+FFFD for a surrogate or a value beyond U+10FFFF).
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    append_utf8_slow(out, c);
  }
}

class TextBuilder {
 public:
  // A gap between glyphs wider than word_gap_ratio times the smaller font size is a word break.
  explicit TextBuilder(double word_gap_ratio = 0.25) : word_gap_ratio_(word_gap_ratio) {}

  // The text of glyphs[i] for each i of `indices` (in any order). Two glyphs are on one line
  // when their boxes overlap vertically by at least half the smaller height, or their baselines
  // are within 3. A blank glyph or a wide gap separates words; a glyph printed again within 0.5
  // of the same origin (fake bold) counts once; control characters are dropped. Empty when no
  // glyph is visible.
  std::string build(std::span<const Glyph> glyphs, std::span<const int> indices);

 private:
  struct Item {
    int glyph;
    int line;
    double key;  // centre y while lines are formed, then left x
  };
  struct Line {
    double y0, y1, base;
    double first;  // centre height of its first glyph: lines are in this order
  };
  double word_gap_ratio_;
  std::vector<Item> items_;
  std::vector<Item> blanks_;
  std::vector<Line> lines_;
  std::string buffer_;
};

}  // namespace kav::pdf
