#include "pdf/text_assembly.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "base/utf8.hpp"

namespace kav::pdf {

namespace {

constexpr double kRunBaselineShare = 0.6;  // of the first glyph's font size
constexpr double kBaselineTolerance = 3;
constexpr double kMinOverlapShare = 0.5;
constexpr std::size_t kOpenLines = 4;  // a run may join one of the latest few lines
constexpr double kOverprint = 0.5;     // the same glyph this close to the same origin is a fake-bold copy
// A blank marks a word break only when its neighbours leave a gap this wide (either share
// will do): a space drawn under the glyphs beside it shows nothing.
constexpr double kShownBlankShare = 0.5;  // of the blank's own width
constexpr double kShownGapShare = 0.1;    // of the font size
constexpr char32_t kZeroWidthSpace = 0x200B;

bool finite_glyph(const Glyph& g) {
  return std::isfinite(g.box.x0) && std::isfinite(g.box.y0) && std::isfinite(g.box.x1) &&
         std::isfinite(g.box.y1) && std::isfinite(g.origin_x) && std::isfinite(g.origin_y) &&
         std::isfinite(g.size);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The quarter turns that make the glyph's writing direction point right: 1 for text running
// down the page, 2 for upside down, 3 for up; 0 across, slanted or unknown.
int reading_turn(const Glyph& g) {
  if (g.dir_y > 0.7) return 1;
  if (g.dir_x < -0.7) return 2;
  if (g.dir_y < -0.7) return 3;
  return 0;
}

// The glyph in the frame where its direction `turn` points right and its lines stack downwards.
Glyph turned_glyph(const Glyph& g, int turn) {
  auto map = [turn](double x, double y) -> std::pair<double, double> {
    switch (turn) {
      case 1:
        return {y, -x};
      case 2:
        return {-x, -y};
      default:
        return {-y, x};
    }
  };
  Glyph t = g;
  const auto [ax, ay] = map(g.box.x0, g.box.y0);
  const auto [bx, by] = map(g.box.x1, g.box.y1);
  t.box = {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
  std::tie(t.origin_x, t.origin_y) = map(g.origin_x, g.origin_y);
  t.dir_x = 1;
  t.dir_y = 0;
  return t;
}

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
      return c >= 0x2000 && c <= 0x200B;
  }
}

const std::string& TextAssembler::assemble(std::span<const Glyph> glyphs, std::span<const int> indices) {
  order_.clear();
  lines_.clear();
  text_.clear();
  bool turned = false;
  for (int i : indices) {
    const Glyph& g = glyphs[static_cast<std::size_t>(i)];
    if (!finite_glyph(g)) continue;
    order_.push_back(i);
    turned = turned || reading_turn(g) != 0;
  }
  // page order (the callers' indices mostly come in that order already)
  if (!std::is_sorted(order_.begin(), order_.end())) std::sort(order_.begin(), order_.end());
  if (turned) {
    assemble_directions(glyphs);
  } else {
    assemble_lines(glyphs, order_);
  }
  return text_;
}

// Each writing direction on its own, in the frame where it reads left to right; then the
// blocks of the turned directions go in among the lines across the page by their tops.
void TextAssembler::assemble_directions(std::span<const Glyph> glyphs) {
  blocks_.clear();
  for (int turn = 0; turn < 4; ++turn) {
    turned_.clear();
    turned_order_.clear();
    double top = std::numeric_limits<double>::infinity();
    int run_key = 0, prev_index = -2, prev_line = 0;
    for (int i : order_) {
      const Glyph& g = glyphs[static_cast<std::size_t>(i)];
      if (reading_turn(g) != turn) continue;
      if (turn == 0) {
        turned_order_.push_back(i);
        continue;
      }
      if (!is_blank_glyph(g.c)) top = std::min(top, g.box.y0);
      // the turned copies are numbered consecutively: a new line number keeps a run from
      // going on where the page's glyph order skips or its structured-text line changes
      if (i != prev_index + 1 || g.line != prev_line) ++run_key;
      prev_index = i;
      prev_line = g.line;
      Glyph t = turned_glyph(g, turn);
      t.line = run_key;
      turned_order_.push_back(static_cast<int>(turned_.size()));
      turned_.push_back(t);
    }
    if (turned_order_.empty()) continue;
    const std::size_t first = lines_.size();
    if (turn == 0) {
      assemble_lines(glyphs, turned_order_);
    } else {
      assemble_lines(turned_, turned_order_);
      for (std::size_t k = first; k < lines_.size(); ++k) lines_[k].top = top;
    }
    if (lines_.size() > first) blocks_.push_back({turn, top, first, lines_.size()});
  }
  if (blocks_.size() < 2) return;

  std::stable_sort(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) {
    return (a.turn == 0) != (b.turn == 0) ? a.turn == 0 : a.top < b.top;
  });
  merged_.clear();
  merged_lines_.clear();
  auto emit = [&](const TextLine& line) {
    if (!merged_.empty()) merged_ += '\n';
    const std::size_t begin = merged_.size();
    merged_.append(text_, line.begin, line.end - line.begin);
    merged_lines_.push_back({line.top, begin, merged_.size()});
  };
  std::size_t next = 0;
  auto emit_blocks_above = [&](double top) {
    for (; next < blocks_.size() && blocks_[next].top < top; ++next) {
      for (std::size_t k = blocks_[next].first; k < blocks_[next].end; ++k) emit(lines_[k]);
    }
  };
  if (blocks_.front().turn == 0) {
    const Block across = blocks_.front();
    next = 1;
    for (std::size_t k = across.first; k < across.end; ++k) {
      emit_blocks_above(lines_[k].top);
      emit(lines_[k]);
    }
  }
  emit_blocks_above(std::numeric_limits<double>::infinity());
  text_.swap(merged_);
  lines_.swap(merged_lines_);
}

// Appends the lines of glyphs[i] for each i of `order` (page order, finite glyphs).
void TextAssembler::assemble_lines(std::span<const Glyph> glyphs, std::span<const int> order) {
  items_.clear();
  runs_.clear();
  run_order_.clear();
  run_line_.clear();
  open_.clear();
  auto glyph = [&](int i) -> const Glyph& { return glyphs[static_cast<std::size_t>(i)]; };

  // 1. Runs.
  for (std::size_t a = 0; a < order.size();) {
    const Glyph& first = glyph(order[a]);
    const double limit = kRunBaselineShare * std::max(first.size, 1.0);
    std::size_t b = a + 1;
    while (b < order.size() && order[b] == order[b - 1] + 1 && glyph(order[b]).line == first.line &&
           std::fabs(glyph(order[b]).origin_y - first.origin_y) <= limit)
      ++b;
    const std::size_t first_item = items_.size();
    const int run = static_cast<int>(runs_.size());
    Run r{};
    bool visible = false;
    double biggest = -1;
    for (std::size_t k = a; k < b; ++k) {
      const Glyph& g = glyph(order[k]);
      if (is_blank_glyph(g.c)) {
        items_.push_back({order[k], run, g.box.x0});
        continue;
      }
      if (is_control(g.c)) continue;
      items_.push_back({order[k], run, g.box.x0});
      if (!visible) {
        r = {g.box.y0, g.box.y1, g.origin_y, g.box.x0};
        visible = true;
      }
      r.top = std::min(r.top, g.box.y0);
      r.bottom = std::max(r.bottom, g.box.y1);
      r.x0 = std::min(r.x0, g.box.x0);
      if (g.size > biggest) biggest = g.size, r.baseline = g.origin_y;
    }
    if (visible) {
      runs_.push_back(r);
    } else {
      items_.resize(first_item);
    }
    a = b;
  }
  if (runs_.empty()) return;

  // 2. Lines, top to bottom.
  run_order_.resize(runs_.size());
  for (std::size_t k = 0; k < runs_.size(); ++k) run_order_[k] = static_cast<int>(k);
  auto by_top = [&](int a, int b) {
    const Run &ra = runs_[static_cast<std::size_t>(a)], &rb = runs_[static_cast<std::size_t>(b)];
    if (ra.top != rb.top) return ra.top < rb.top;
    if (ra.x0 != rb.x0) return ra.x0 < rb.x0;
    return a < b;
  };
  if (!std::is_sorted(run_order_.begin(), run_order_.end(), by_top))
    std::sort(run_order_.begin(), run_order_.end(), by_top);
  auto same_line = [](const Line& l, const Run& r) {
    if (std::fabs(l.baseline - r.baseline) <= kBaselineTolerance) return true;
    const double overlap = std::min(l.bottom, r.bottom) - std::max(l.top, r.top);
    const double smaller = std::min(l.bottom - l.top, r.bottom - r.top);
    return smaller > 0 && overlap >= kMinOverlapShare * smaller;
  };
  run_line_.resize(runs_.size());
  for (int ri : run_order_) {
    const Run& r = runs_[static_cast<std::size_t>(ri)];
    int line = -1;
    for (std::size_t k = open_.size(); k > 0 && open_.size() - k < kOpenLines; --k) {
      if (same_line(open_[k - 1], r)) {
        line = static_cast<int>(k - 1);
        break;
      }
    }
    if (line < 0) {
      line = static_cast<int>(open_.size());
      open_.push_back({r.top, r.bottom, r.baseline});
    }
    run_line_[static_cast<std::size_t>(ri)] = line;
  }

  // 3. Words: each line left to right.
  for (Item& it : items_) it.line = run_line_[static_cast<std::size_t>(it.line)];
  auto by_line_then_x = [](const Item& a, const Item& b) {
    if (a.line != b.line) return a.line < b.line;
    if (a.x0 != b.x0) return a.x0 < b.x0;
    return a.glyph < b.glyph;
  };
  if (!std::is_sorted(items_.begin(), items_.end(), by_line_then_x))
    std::sort(items_.begin(), items_.end(), by_line_then_x);
  int line = -1;
  // blanks since the last visible glyph: whether one was a zero-width space, the widest other
  bool pending_space = false, pending_zero_width = false;
  double pending_width = 0;
  double right = 0;
  const Glyph* prev = nullptr;
  for (const Item& it : items_) {
    const Glyph& g = glyph(it.glyph);
    if (it.line != line) {
      if (line >= 0) lines_.back().end = text_.size();
      if (!text_.empty()) text_ += '\n';
      line = it.line;
      lines_.push_back({open_[static_cast<std::size_t>(line)].top, text_.size(), text_.size()});
      pending_space = pending_zero_width = false;
      pending_width = 0;
      prev = nullptr;
      kept_.clear();
    }
    if (is_blank_glyph(g.c)) {
      if (prev != nullptr) {
        pending_space = true;
        if (g.c == kZeroWidthSpace) {
          pending_zero_width = true;
        } else {
          pending_width = std::max(pending_width, g.box.x1 - g.box.x0);
        }
      }
      continue;
    }
    bool copy = false;
    for (std::size_t k = kept_.size(); k > 0 && !copy; --k) {
      const Glyph& e = glyph(kept_[k - 1]);
      if (e.box.x0 < g.box.x0 - 2 * kOverprint) break;
      copy = e.c == g.c && std::fabs(e.origin_x - g.origin_x) <= kOverprint &&
             std::fabs(e.origin_y - g.origin_y) <= kOverprint;
    }
    if (copy) continue;
    kept_.push_back(it.glyph);
    if (prev != nullptr) {
      double size = std::min(g.size, prev->size);
      if (size <= 0) size = std::min(g.box.y1 - g.box.y0, prev->box.y1 - prev->box.y0);
      size = std::max(size, 0.0);
      const double gap = g.box.x0 - right;
      bool space = gap > word_gap_share_ * size;
      if (!space && pending_space)
        space =
            pending_zero_width || gap >= std::min(kShownBlankShare * pending_width, kShownGapShare * size);
      if (space) text_ += ' ';
      right = std::max(right, g.box.x1);
    } else {
      right = g.box.x1;
    }
    base::append_utf8(text_, g.c);
    pending_space = pending_zero_width = false;
    pending_width = 0;
    prev = &g;
  }
  lines_.back().end = text_.size();
}

}  // namespace kav::pdf
