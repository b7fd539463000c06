// Text of a set of glyphs: line grouping, word breaks, overprints, code points; the page text
// and the cell text follow the same rules.
#include "pdf/text_assembly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "pdf/text_order.hpp"

namespace kav::pdf {
namespace {

// Glyphs of `text` (code points) from (x, baseline), each 0.5 * size wide, box one size tall.
void put(std::vector<Glyph>& out, double x, double baseline, std::u32string_view text, double size = 10,
         double advance = -1) {
  // A negative advance means half the size, which sets the boxes edge to edge with no gap. An
  // advance of 0 is kept, so a control or mark takes its place without shifting what follows.
  if (advance < 0) advance = 0.5 * size;
  for (char32_t c : text) {
    Glyph g;
    g.c = c;
    // At size 10 on baseline 100 the box runs from 92 to 102. Line and direction keep their
    // defaults, so glyphs from several calls count as one structured-text line and only index gaps
    // or baselines split them into runs.
    g.box = {x, baseline - 0.8 * size, x + 0.5 * size, baseline + 0.2 * size};
    g.origin_x = x;
    g.origin_y = baseline;
    g.size = size;
    out.push_back(g);
    x += advance;
  }
}

// Glyphs of `text` running down (turn 1), upside down (2) or up (3) the page from the
// baseline origin (x, y), each 0.5 * size along the line and one size across it.
void put_turned(std::vector<Glyph>& out, double x, double y, std::u32string_view text, int turn,
                double size = 10) {
  const double adv = 0.5 * size, up = 0.8 * size, down = 0.2 * size;
  for (char32_t c : text) {
    Glyph g;
    g.c = c;
    g.origin_x = x;
    g.origin_y = y;
    g.size = size;
    switch (turn) {
      case 1:
        // Each box is what put() would draw after the page is turned. From (200, 100) at size 10
        // this one covers x 198 to 208 and y 100 to 105, which turned_glyph() maps to x 100 to 105
        // and y -208 to -198 around baseline -200.
        g.box = {x - down, y, x + up, y + adv}, g.dir_x = 0, g.dir_y = 1, y += adv;
        break;
      case 2:
        g.box = {x - adv, y - down, x, y + up}, g.dir_x = -1, g.dir_y = 0, x -= adv;
        break;
      default:
        g.box = {x - up, y - adv, x + down, y}, g.dir_x = 0, g.dir_y = -1, y -= adv;
        break;
    }
    out.push_back(g);
  }
}

// One glyph `c` with its box from x0 to x1 on baseline 100 (size 10).
void put_at(std::vector<Glyph>& out, char32_t c, double x0, double x1) {
  // Takes both edges of the box, so a blank's width and the gap across it can be chosen
  // independently; the height matches put() at size 10.
  Glyph g;
  g.c = c;
  g.box = {x0, 92, x1, 102};
  g.origin_x = x0;
  g.origin_y = 100;
  g.size = 10;
  out.push_back(g);
}

// Reverses only the index list, never the glyphs themselves. assemble() sorts the indices back
// into page order, so both ways must give the same text.
std::string text_of(const std::vector<Glyph>& glyphs, bool reversed = false) {
  std::vector<int> idx(glyphs.size());
  std::iota(idx.begin(), idx.end(), 0);
  if (reversed) std::reverse(idx.begin(), idx.end());
  TextAssembler b;
  return b.assemble(glyphs, idx);
}

TEST(TextAssembler, LinesWordsAndCodePoints) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*make)(std::vector<Glyph>&);
    const char* want;
  };
  const Case cases[] = {
      {"14-pt label and 9-pt value on one baseline",
       [](auto& g) {
         put(g, 100, 100, U"Issue No:", 14);
         // The label ends at 163 and the value starts at 166. The gap of 3 exceeds a quarter of
         // the smaller size (2.25) but not of the larger (3.5), so this fails if the wrong size is
         // used.
         put(g, 100 + 9 * 7 + 3, 100, U"IV/117", 9);
       },
       "Issue No: IV/117"},
      {"8-pt lines 10 apart stay apart",
       [](auto& g) {
         // The boxes span 93.6 to 101.6 and 103.6 to 111.6: no overlap, and baselines 10 apart
         // exceed both the run limit of 4.8 and the line tolerance of 3.
         put(g, 100, 100, U"Paracetamol", 8);
         put(g, 100, 110, U"500 mg", 8);
       },
       "Paracetamol\n500 mg"},
      {"gap just wider than a quarter of the size is a word break",
       [](auto& g) {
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
         // Shifted by 0.2 both ways, within the 0.5 allowed for a copy. Sorting by left edge puts
         // each copy right after its original.
         put(g, 100.2, 100.2, U"Issue");
       },
       "Issue"},
      {"a real double letter stays double", [](auto& g) { put(g, 100, 100, U"Cotton"); }, "Cotton"},
      {"a superscript joins its line",
       [](auto& g) {
         put(g, 100, 100, U"cm");
         // The baseline is 4 higher, more than the line tolerance of 3, but the run limit is 6 for
         // a first glyph of size 10, so the digit already belongs to the run of "cm".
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

// Where the page text and the cell text once went by different rules: both read these alike.
TEST(TextAssembler, PageTextAndCellTextShareTheRules) {
  struct Case {
    const char* name;
    void (*make)(std::vector<Glyph>&);
    const char* want;
  };
  const Case cases[] = {
      {"a 9-pt value a small gap after its 14-pt label is a word of its own",
       [](auto& g) {
         put(g, 100, 100, U"No:", 14);
         put(g, 100 + 3 * 7 + 3, 100, U"IV/117", 9);
       },
       "No: IV/117"},
      {"a control character inside a word is dropped, not a word break",
       [](auto& g) {
         put(g, 100, 100, U"Para");
         put(g, 120, 100, U"\u0001", 10, 0);
         put(g, 120, 100, U"ceta");
         put(g, 140, 100, U"\u0090", 10, 0);
         put(g, 140, 100, U"mol");
       },
       "Paracetamol"},
      {"next line, narrow no-break and zero-width spaces separate words",
       [](auto& g) {
         put(g, 100, 100, U"5\u0085mg 1\u202F000");
         put(g, 100, 120, U"Gloves");
         // Shares its left edge with the "s" that follows and sorts first by index. The gap
         // between the words is 0, so only the rule that a zero-width space always shows can
         // separate them.
         put(g, 130, 120, U"\u200B", 10, 0);
         put(g, 130, 120, U"sterile");
       },
       "5 mg 1 000\nGloves sterile"},
      {"a bold copy counts once when a mark sits between it and its original",
       [](auto& g) {
         // By left edge the order is e, mark, copied e, copied mark, so the search for a copy has
         // to look past the last kept glyph.
         for (double d : {0.0, 0.3}) {
           put(g, 100 + d, 100 + d, U"Caf");
           put(g, 115 + d, 100 + d, U"e");
           put(g, 115.1 + d, 100 + d, U"\u0301", 10, 0);
         }
       },
       "Cafe\u0301"},
      {"a gap counts from the right-most edge so far, not from a mark inside the glyph before",
       [](auto& g) {
         put(g, 100, 100, U"W", 18);      // 9 wide
         put(g, 103, 100, U"\u0301", 4);  // 2 wide
         // Starts exactly at the right edge of the W, a gap of 0. Measured from the mark's edge at
         // 105 the gap would be 4, well over the limit of 1 for size 4.
         put(g, 109, 100, U"ater");
       },
       "W\u0301ater"},
      {"without a font size the box height measures the gap",
       [](auto& g) {
         put(g, 100, 100, U"ab");
         put(g, 111, 100, U"cd");
         put(g, 124, 100, U"ef");
         // With size 0 the box height of 10 sets the limit to 2.5: the gap of 1 before "cd" joins,
         // the gap of 3 before "ef" splits.
         for (Glyph& x : g) x.size = 0;
       },
       "abcd ef"},
      {"a glyph without a finite position or size is left out",
       [](auto& g) {
         put(g, 100, 100, U"123");
         put(g, 105, 100, U"xy");
         // Indices 3 and 4 are the "x" and "y" laid over "23"; if either survived, it would show
         // up inside the number.
         g[3].box.x0 = std::numeric_limits<double>::quiet_NaN();
         g[4].origin_y = std::numeric_limits<double>::infinity();
         put(g, 100, 120, U"Qty");
         g.back().size = std::numeric_limits<double>::quiet_NaN();
       },
       "123\nQt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Glyph> g;
    c.make(g);
    EXPECT_EQ(text_of(g), c.want) << "cell text";
    EXPECT_EQ(text_of(g, true), c.want) << "cell text, glyphs in reverse";
    EXPECT_EQ(page_text(g), c.want) << "page text";
  }
}

// A blank glyph is a word break only where it shows; text running along another direction
// reads along it, as one block among the lines across the page.
TEST(TextAssembler, HiddenBlanksAndTurnedText) {
  struct Case {
    const char* name;
    void (*make)(std::vector<Glyph>&);
    const char* want;
  };
  const Case cases[] = {
      {"a blank the next glyph is drawn over is no word break",
       [](auto& g) {
         put_at(g, U'0', 100, 105);
         put_at(g, U' ', 105, 107.5);
         // The gap is 0.25. The blank would need 1.0 to show, the smaller of half its width (1.25)
         // and a tenth of the size.
         put_at(g, U'3', 105.25, 110.25);
       },
       "03"},
      {"a blank under the glyph before is no word break",
       [](auto& g) {
         put_at(g, U'0', 100, 105);
         // Sorts between the two digits by its left edge, yet they touch, so the gap is 0 and the
         // blank stays hidden.
         put_at(g, U' ', 102, 104.5);
         put_at(g, U'3', 105, 110);
       },
       "03"},
      {"a blank shows from a gap of a tenth of the size (below half its width)",
       [](auto& g) {
         put_at(g, U'a', 100, 105);
         // Both gaps in this case stay under the plain word gap of 2.5, so the blanks alone
         // decide; the limit is again 1.0.
         put_at(g, U' ', 105, 107.5);
         put_at(g, U'b', 105.9, 110.9);  // 0.9: hidden
         put_at(g, U' ', 110.9, 113.4);
         put_at(g, U'c', 112, 117);  // 1.1: shows
       },
       "ab c"},
      {"text running up reads bottom to top, its next line to the right",
       [](auto& g) {
         put_turned(g, 100, 200, U"Batch", 3);
         // Turning text that runs up makes the page's x the downward axis, so the larger x reads
         // as the lower line. For text running down the axis is -x and the smaller x comes second.
         put_turned(g, 112, 200, U"No.", 3);
       },
       "Batch\nNo."},
      {"text running down reads top to bottom, its next line to the left",
       [](auto& g) {
         put_turned(g, 200, 100, U"Rate", 1);
         put_turned(g, 188, 100, U"per unit", 1);
       },
       "Rate\nper unit"},
      {"upside-down text reads right to left", [](auto& g) { put_turned(g, 300, 100, U"Qty 4", 2); },
       "Qty 4"},
      {"a word running up goes in among the lines across the page by its top",
       [](auto& g) {
         put(g, 100, 100, U"Issue");
         put(g, 100, 300, U"Total");
         // Its top of 230 lies between the line tops 92 and 292, which places it before "Total".
         put_turned(g, 50, 250, U"COPY", 3);  // from 230 to 250
         put_turned(g, 500, 400, U"ok", 1);   // below every line
       },
       "Issue\nCOPY\nTotal\nok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Glyph> g;
    c.make(g);
    EXPECT_EQ(text_of(g), c.want);
    EXPECT_EQ(text_of(g, true), c.want) << "glyph order must not matter";
    EXPECT_EQ(page_text(g), c.want) << "page text";
  }
}

// The returned string is the assembler's own buffer, so each result is compared before the next
// call overwrites it. The last call checks that an empty index list also clears the earlier text.
TEST(TextAssembler, ReusedBuilderStartsAfresh) {
  std::vector<Glyph> g;
  put(g, 100, 100, U"one");
  put(g, 100, 200, U"two");
  TextAssembler b;
  const int first[] = {0, 1, 2}, second[] = {3, 4, 5};
  EXPECT_EQ(b.assemble(g, first), "one");
  EXPECT_EQ(b.assemble(g, second), "two");
  EXPECT_EQ(b.assemble(g, {}), "");
}

}  // namespace
}  // namespace kav::pdf
