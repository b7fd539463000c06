#include "pdf/text_assembly.hpp"

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"

namespace kav::pdf {

namespace {

constexpr double kRunBaselineShare = 0.6;  // of the first glyph's font size
constexpr double kBaselineTolerance = 3;
constexpr double kMinOverlapShare = 0.5;
constexpr std::size_t kOpenLines = 4;  // a run may join one of the latest few lines
constexpr double kOverprint = 0.5;     // the same glyph this close to the same origin is a fake-bold copy

bool finite_glyph(const Glyph& g) {
  return std::isfinite(g.box.x0) && std::isfinite(g.box.y0) && std::isfinite(g.box.x1) &&
         std::isfinite(g.box.y1) && std::isfinite(g.origin_x) && std::isfinite(g.origin_y) &&
         std::isfinite(g.size);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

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
  items_.clear();
  runs_.clear();
  run_order_.clear();
  run_line_.clear();
  open_.clear();
  lines_.clear();
  text_.clear();
  auto glyph = [&](int i) -> const Glyph& { return glyphs[static_cast<std::size_t>(i)]; };

  // 1. Runs, in page order (the callers' indices mostly come in that order already).
  for (int i : indices) {
    if (finite_glyph(glyph(i))) order_.push_back(i);
  }
  if (!std::is_sorted(order_.begin(), order_.end())) std::sort(order_.begin(), order_.end());
  for (std::size_t a = 0; a < order_.size();) {
    const Glyph& first = glyph(order_[a]);
    const double limit = kRunBaselineShare * std::max(first.size, 1.0);
    std::size_t b = a + 1;
    while (b < order_.size() && order_[b] == order_[b - 1] + 1 && glyph(order_[b]).line == first.line &&
           std::fabs(glyph(order_[b]).origin_y - first.origin_y) <= limit)
      ++b;
    const std::size_t first_item = items_.size();
    const int run = static_cast<int>(runs_.size());
    Run r{};
    bool visible = false;
    double biggest = -1;
    for (std::size_t k = a; k < b; ++k) {
      const Glyph& g = glyph(order_[k]);
      if (is_blank_glyph(g.c)) {
        items_.push_back({order_[k], run, g.box.x0});
        continue;
      }
      if (is_control(g.c)) continue;
      items_.push_back({order_[k], run, g.box.x0});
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
  if (runs_.empty()) return text_;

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
  bool pending_space = false;
  double right = 0;
  const Glyph* prev = nullptr;
  for (const Item& it : items_) {
    const Glyph& g = glyph(it.glyph);
    if (it.line != line) {
      if (!lines_.empty()) lines_.back().end = text_.size();
      if (!text_.empty()) text_ += '\n';
      line = it.line;
      lines_.push_back({open_[static_cast<std::size_t>(line)].top, text_.size(), text_.size()});
      pending_space = false;
      prev = nullptr;
      kept_.clear();
    }
    if (is_blank_glyph(g.c)) {
      pending_space = prev != nullptr;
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
      if (pending_space || g.box.x0 - right > word_gap_share_ * std::max(size, 0.0)) text_ += ' ';
      right = std::max(right, g.box.x1);
    } else {
      right = g.box.x1;
    }
    base::append_utf8(text_, g.c);
    pending_space = false;
    prev = &g;
  }
  lines_.back().end = text_.size();
  return text_;
}

}  // namespace kav::pdf
