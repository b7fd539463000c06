// Text of a set of glyphs: line grouping, word breaks, overprints, code points.
#include "pdf/finder_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace kav::pdf {
namespace {

// Glyphs of `text` (code points) from (x, baseline), each 0.5 * size wide, box one size tall.
void put(std::vector<Glyph>& out, double x, double baseline, std::u32string_view text, double size = 10,
         double advance = -1) {
  // Half the size is also the width of each box, so by default neighbouring glyphs touch and leave
  // no gap that could pass for a word break.
  if (advance < 0) advance = 0.5 * size;
  for (char32_t c : text) {
    Glyph g;
    g.c = c;
    g.box = {x, baseline - 0.8 * size, x + 0.5 * size, baseline + 0.2 * size};
    g.origin_x = x;
    g.origin_y = baseline;
    g.size = size;
    out.push_back(g);
    x += advance;
  }
}

// Builds from indices into the glyph list rather than from the list order; reversed hands the same
// glyphs over back to front.
std::string text_of(const std::vector<Glyph>& glyphs, bool reversed = false) {
  std::vector<int> idx(glyphs.size());
  std::iota(idx.begin(), idx.end(), 0);
  if (reversed) std::reverse(idx.begin(), idx.end());
  TextBuilder b;
  return b.build(glyphs, idx);
}

TEST(TextBuilder, LinesWordsAndCodePoints) {
  struct Case {
    const char* name;
    void (*make)(std::vector<Glyph>&);
    const char* want;
  };
  const Case cases[] = {
      {"14-pt label and 9-pt value on one baseline",
       [](auto& g) {
         put(g, 100, 100, U"Issue No:", 14);
         // The nine label glyphs are 7 wide and end at 163, so the value starts after a gap of 3.
         // That is over a quarter of 9 (2.25) but under a quarter of 14 (3.5).
         put(g, 100 + 9 * 7 + 3, 100, U"IV/117", 9);
       },
       "Issue No: IV/117"},
      {"8-pt lines 10 apart stay apart",
       [](auto& g) {
         // The boxes span y 93.6 to 101.6 and 103.6 to 111.6, so they do not overlap.
         put(g, 100, 100, U"Paracetamol", 8);
         put(g, 100, 110, U"500 mg", 8);
       },
       "Paracetamol\n500 mg"},
      {"gap just wider than a quarter of the size is a word break",
       [](auto& g) {
         // At size 10 a quarter is 2.5: the gap of 2.6 must split the words and the gap of 2.4
         // must not.
         put(g, 100, 100, U"ab");
         put(g, 110 + 2.6, 100, U"cd");
         put(g, 100, 120, U"ef");
         put(g, 110 + 2.4, 120, U"gh");
       },
       "ab cd\nefgh"},
      {"runs of blanks of any kind give one blank, none at the ends",
       [](auto& g) { put(g, 100, 100, U"  a \u00a0\u2003 b\t "); }, "a b"},
      {"controls dropped, bad code points replaced, any script kept",
       [](auto& g) { put(g, 100, 100, U"\u0001\u00b5g \u20b9 5\U0001F600\x110000"); },
       "\xc2\xb5g \xe2\x82\xb9 5\xf0\x9f\x98\x80\xef\xbf\xbd"},
      {"a glyph printed twice at nearly the same origin counts once",
       [](auto& g) {
         put(g, 100, 100, U"Issue");
         // The copy is shifted by 0.2, far less than the 5 between the two real s glyphs.
         put(g, 100.2, 100.2, U"Issue");
       },
       "Issue"},
      {"a real double letter stays double", [](auto& g) { put(g, 100, 100, U"Cotton"); }, "Cotton"},
      {"a superscript joins its line",
       [](auto& g) {
         put(g, 100, 100, U"cm");
         // The small box spans y 92 to 97, within the 92 to 102 of the line.
         put(g, 110, 96, U"2", 5);
       },
       "cm2"},
      {"only blanks give nothing", [](auto& g) { put(g, 100, 100, U"   "); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Glyph> g;
    c.make(g);
    EXPECT_EQ(text_of(g), c.want);
    EXPECT_EQ(text_of(g, true), c.want) << "glyph order must not matter";
  }
}

TEST(TextBuilder, ReusedBuilderStartsAfresh) {
  std::vector<Glyph> g;
  put(g, 100, 100, U"one");
  put(g, 100, 200, U"two");
  TextBuilder b;
  const int first[] = {0, 1, 2}, second[] = {3, 4, 5};
  EXPECT_EQ(b.build(g, first), "one");
  EXPECT_EQ(b.build(g, second), "two");
  // No indices give no text, although the glyph list itself is not empty.
  EXPECT_EQ(b.build(g, {}), "");
}

}  // namespace
}  // namespace kav::pdf
