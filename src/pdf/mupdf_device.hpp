#pragma once
// Our MuPDF device: records the page's visible straight drawings (segments, filled and
// stroked rectangles, cut to the clip and the page box) and forwards every call unchanged
// to a target device (the structured-text device), so the page is interpreted only once.
// The device borrows the collector and the target; both must outlive it. One thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <mupdf/fitz.h>

#include "pdf/geometry.hpp"

namespace kav::pdf {

// Bounds on what one page may hold; beyond them reading the page fails instead of
// consuming unbounded time and memory (real vouchers stay far below).
struct PageLimits {
  size_t max_drawings = 2'000'000;  // segments and rectangles
  size_t max_glyphs = 1'000'000;    // characters drawn
};

// Collects the drawings of one page into a PageGeometry. Every method is noexcept and
// returns nullptr or a static error message (so no C++ exception crosses MuPDF frames).
class DrawingCollector {
 public:
  // Once `*stop` is set (if given), every further drawing call fails the page run: content
  // MuPDF runs without looking at a cookie (tiling patterns) ends there too.
  DrawingCollector(PageGeometry& out, Rect page_box, const PageLimits& limits,
                   const std::atomic<bool>* stop = nullptr);
  void set_page_box(Rect page_box) noexcept { page_ = page_box; }
  // nullptr, or the error that ends the run once the stop flag is set.
  const char* stopped() const noexcept {
    return stop_ && stop_->load(std::memory_order_relaxed) ? kStopped : nullptr;
  }
  static constexpr const char* kStopped = "reading was stopped";

  const char* fill_path(fz_context* ctx, const fz_path* path, fz_matrix ctm, fz_colorspace* cs,
                        const float* color, float alpha) noexcept;
  const char* stroke_path(fz_context* ctx, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                          fz_colorspace* cs, const float* color, float alpha) noexcept;
  // Clip regions: bounds intersected with the enclosing clip; pop_clip ends the latest.
  const char* push_clip(Rect bounds) noexcept;
  const char* push_unchanged_clip() noexcept;
  void pop_clip() noexcept;
  // A soft mask is being defined between begin_mask and end_mask (its drawings are not
  // visible); after end_mask it clips like any other clip until pop_clip.
  const char* begin_mask(Rect area) noexcept;
  const char* end_mask() noexcept;
  // A tiling pattern fills `area` (page space) between begin_tile and end_tile; its cell's
  // drawings are not recorded, but a pattern that paints something fills its area.
  void begin_tile(Rect area) noexcept;
  void end_tile() noexcept;
  // Counts drawn characters against the limit.
  const char* count_text(const fz_text* text) noexcept;

  // The first error met (the page must then fail even if MuPDF swallowed it).
  const char* error() const { return error_; }

  // Path walking, called from the fz_path_walker callbacks.
  void walk_moveto(fz_point p) noexcept;
  void walk_lineto(fz_point p) noexcept;
  void walk_curveto(fz_point c1, fz_point c2, fz_point p) noexcept;
  void walk_closepath() noexcept;
  void walk_rect(fz_point a, fz_point b) noexcept;  // untransformed corners
  fz_point current_point() const { return current_raw_; }

 private:
  struct Piece {
    fz_point a, b;  // page space
  };
  enum class Mode { fill, stroke };

  const char* paint(fz_context* ctx, const fz_path* path, fz_matrix ctm, Mode mode, double width,
                    fz_colorspace* cs, const float* color, float alpha) noexcept;
  void flush_subpath();
  void emit_segment(fz_point a, fz_point b);
  void emit_rect(Rect r);
  bool admit(const Rect& bounds) const;  // visible here (white paint only on a dark area)
  void add_dark_area(const Rect& area);  // a non-white fill covers `area`
  void push_fill(const Rect& r, std::uint32_t colour);
  bool over_limit();
  Rect clip() const { return clips_.empty() ? page_ : clips_.back(); }

  PageGeometry& out_;
  Rect page_;
  PageLimits limits_;
  const std::atomic<bool>* stop_ = nullptr;
  std::vector<Rect> clips_;
  std::vector<Rect> mask_areas_;
  std::vector<Rect> dark_areas_;  // non-white filled rectangles painted so far
  int hidden_depth_ = 0;          // inside a soft-mask definition or a tiling pattern cell
  struct Tile {
    Rect area;         // where the pattern is painted, page space
    int depth = 0;     // hidden_depth_ at its start
    bool ink = false;  // its cell paints something visible
  };
  std::vector<Tile> tiles_;
  size_t glyphs_ = 0;
  const char* error_ = nullptr;

  // State of the path being walked.
  fz_matrix ctm_{};
  Mode mode_ = Mode::fill;
  double width_ = 0;
  bool white_ = false;
  std::uint32_t colour_ = kUnknownColour;  // of a fill
  bool failed_walk_ = false;
  fz_point start_{}, current_{}, current_raw_{};
  bool sub_curved_ = false;
  std::vector<Piece> sub_;
};

// A new device recording into `collector` and forwarding everything to `target`.
// Throws (MuPDF) on allocation failure; drop it with fz_drop_device after fz_close_device.
fz_device* new_drawing_device(fz_context* ctx, DrawingCollector& collector, fz_device* target);

}  // namespace kav::pdf
