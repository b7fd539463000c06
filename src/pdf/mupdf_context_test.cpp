// The MuPDF context's allocator: memory refused once stopped or beyond the budget, except while
// MuPDF is inside FreeType, which does not survive a refused allocation.
#include "pdf/mupdf_context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace kav::pdf {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(MupdfContext, FreeTypeIsNeverRefusedMemoryButItCounts) {
  for (const bool stop_first : {true, false}) {
    SCOPED_TRACE(stop_first ? "stopped" : "budget spent");
    auto budget = std::make_shared<MemoryBudget>(4 * kMiB);
    std::atomic<bool> stop{false};
    MupdfContext mu(budget, &stop);
    fz_context* ctx = mu.get();
    // A font loaded before and a small glyph bounded (MuPDF's table of boxes is made); a glyph
    // of many more points bounded after, in memory FreeType takes.
    fz_font* font = fz_new_base14_font(ctx, "Helvetica");
    const int small = fz_encode_character(ctx, font, 'l'), large = fz_encode_character(ctx, font, '@');
    fz_bound_glyph(ctx, font, small, fz_identity);
    stop = stop_first;
    const size_t wanted = stop_first ? kMiB : 8 * kMiB;
    EXPECT_EQ(fz_malloc_no_throw(ctx, wanted), nullptr);

    fz_lock(ctx, FZ_LOCK_FREETYPE);
    void* p = fz_malloc_no_throw(ctx, wanted);
    fz_unlock(ctx, FZ_LOCK_FREETYPE);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(budget->used(), wanted);
    const fz_rect box = fz_bound_glyph(ctx, font, large, fz_identity);
    EXPECT_GT(box.x1 - box.x0, 0.5f);
    fz_free(ctx, p);
    EXPECT_LE(budget->used(), budget->limit());
    EXPECT_EQ(fz_malloc_no_throw(ctx, wanted), nullptr);
    fz_drop_font(ctx, font);
  }
}

}  // namespace
}  // namespace kav::pdf
