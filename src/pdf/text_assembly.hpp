#pragma once
// Characters into text: the one set of rules by which both the page text and the text of a
// table cell are put together from glyph geometry. Pure geometry, no MuPDF.
//
// Glyphs. A glyph whose box, origin or font size is not finite is ignored. A blank glyph
// (is_blank_glyph) only marks a word break; a control character is dropped; every other glyph
// is visible and appears in the text once.
//
// Runs. Glyphs next to each other in the page's glyph order (consecutive indices) that belong
// to one structured-text line (Glyph::line) and whose baselines lie within 0.6 of the first
// one's font size (at least 0.6) form a run. A run spans the heights of its visible glyphs;
// its baseline is that of its largest visible glyph. A run with no visible glyph is dropped,
// its blanks with it.
//
// Lines. Runs are taken by their top (then left edge, then page order). A run joins the newest
// of the latest four lines it shares a line with, else it starts a line. It shares a line when
// its baseline lies within 3 of the line's, or when its height and the line's overlap by at
// least half of the smaller one; a line's height and baseline are those of its first run, so
// a line never grows into the next one. Lines read in the order they started: top to bottom.
//
// Words. Each line reads left to right (left edge, then page order). One space goes before a
// visible glyph whose left edge lies further right of the line's right-most edge so far than
// kWordGapShare times the smaller font size of it and the glyph before it (the smaller box
// height when a size is not positive), or that follows a blank which shows: the gap is at
// least half the widest of the blanks or a tenth of that size (a zero-width space always
// shows). A blank drawn under the glyphs beside it shows nothing, so "03/25/2016" drawn with
// a space glyph under each pair of digits reads as one word. A glyph of the same character
// within 0.5 of the origin of one already kept on its line (left edges within 1) is a copy
// drawn over it to look bold and counts once.
//
// Directions. Glyphs are read along their writing direction (Glyph::dir): those running
// down, upside down or up the page are read as if turned to run left to right, their lines
// stacking the way the turned text's lines do. All lines of one such direction form one
// block, which goes in before the first line across the page whose top lies below the top of
// the block's glyphs (the blocks by their tops, after every line across the page when none).
//
// Text. Lines joined by '\n'; no blank at the start or end of a line; empty when no glyph is
// visible.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "pdf/geometry.hpp"

namespace kav::pdf {

// A gap wider than this share of the font size separates words.
inline constexpr double kWordGapShare = 0.25;

bool is_blank_glyph_slow(char32_t c);

// True for the white-space code points (blank, tabs, line and paragraph separators, NBSP, the
// zero-width space, ...).
inline bool is_blank_glyph(char32_t c) {
  if (c > 0x20 && c < 0x7F) return false;
  return is_blank_glyph_slow(c);
}

// One line of assembled text: the top of its first run (of its block's glyphs for a turned
// direction), and its text as the range [begin, end) of the assembled string.
struct TextLine {
  double top = 0;
  std::size_t begin = 0, end = 0;
};

// Assembles text by the rules above. Keeps its buffers from call to call: one per thread.
class TextAssembler {
 public:
  explicit TextAssembler(double word_gap_share = kWordGapShare) : word_gap_share_(word_gap_share) {}

  // The text of glyphs[i] for each i of `indices` (any order; each index once). The result and
  // lines() stay valid until the next call.
  const std::string& assemble(std::span<const Glyph> glyphs, std::span<const int> indices);

  // The lines of the last assemble(), top to bottom.
  const std::vector<TextLine>& lines() const { return lines_; }

 private:
  struct Item {
    int glyph;
    int line;  // the run's index while runs are formed, then the line's
    double x0;
  };
  struct Run {
    double top, bottom, baseline, x0;
  };
  struct Line {
    double top, bottom, baseline;  // of its first run
  };
  struct Block {  // the lines [first, end) of one writing direction
    int turn;
    double top;
    std::size_t first, end;
  };

  void assemble_directions(std::span<const Glyph> glyphs);
  void assemble_lines(std::span<const Glyph> glyphs, std::span<const int> order);

  double word_gap_share_;
  std::vector<int> order_;
  std::vector<Item> items_;
  std::vector<Run> runs_;
  std::vector<int> run_order_;
  std::vector<int> run_line_;
  std::vector<Line> open_;
  std::vector<int> kept_;
  std::vector<TextLine> lines_;
  std::string text_;
  // other writing directions than across the page
  std::vector<Glyph> turned_;
  std::vector<int> turned_order_;
  std::vector<Block> blocks_;
  std::vector<TextLine> merged_lines_;
  std::string merged_;
};

}  // namespace kav::pdf
