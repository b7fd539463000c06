#pragma once
// One independent MuPDF context (not shared, so no locks) drawing on a memory budget that other
// contexts may share, refusing memory once a stop flag is set, its warnings captured, not
// printed. One thread at a time owns a context and everything made with it (the budget is
// shared across threads). MuPDF's calls into FreeType are never refused memory, as FreeType
// does not survive that in every path: what they take counts, beyond the limit if need be.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <mupdf/fitz.h>

#include "pdf/memory_budget.hpp"

namespace kav::pdf {

class MupdfContext {
 public:
  // The budget of a context made without one.
  static constexpr size_t kDefaultMemoryLimit = size_t{1} << 30;
  // Objects MuPDF caches for reuse (fonts, decoded streams) within that budget.
  static constexpr size_t kStoreLimit = size_t{64} << 20;

  // A context with a budget of its own.
  explicit MupdfContext(size_t memory_limit = kDefaultMemoryLimit);
  // A context drawing from `budget`; once `*stop` is set (it must outlive the context),
  // every further allocation is refused, so MuPDF work that never looks at a cookie ends.
  MupdfContext(std::shared_ptr<MemoryBudget> budget, const std::atomic<bool>* stop);
  ~MupdfContext();
  MupdfContext(const MupdfContext&) = delete;
  MupdfContext& operator=(const MupdfContext&) = delete;

  fz_context* get() const { return ctx_; }
  // The warnings MuPDF reported so far (the first few, and how many in all).
  const std::vector<std::string>& warnings() const { return warnings_; }
  size_t warning_count() const { return warning_count_; }
  // Hands every warning MuPDF reports from now on to `watcher` (which must not throw), until
  // unwatch(), which first delivers the repeats MuPDF holds back.
  void watch(std::function<void(std::string_view)> watcher);
  void unwatch();
  // The most this context held at once, and what it holds now.
  size_t peak_memory() const { return alloc_.peak; }
  size_t memory_in_use() const { return alloc_.used; }
  const MemoryBudget& budget() const { return *alloc_.budget; }
  // Whether MuPDF failed for want of memory since the context was made (an allocation the
  // budget refused was not met even after MuPDF emptied its caches). Sticky.
  bool out_of_memory() const { return out_of_memory_; }

  // State of the allocator callbacks (used by this context's thread only).
  struct Allocator {
    MemoryBudget* budget = nullptr;
    const std::atomic<bool>* stop = nullptr;
    size_t used = 0;      // held by MuPDF (usable sizes)
    size_t reserved = 0;  // taken from the budget: `used` and a little spare
    size_t peak = 0;
    int in_freetype = 0;  // MuPDF holds its FreeType lock
  };

 private:
  void start();
  static void on_warning(void* user, const char* message);
  static void on_error(void* user, const char* message);

  std::shared_ptr<MemoryBudget> budget_;
  Allocator alloc_;
  fz_alloc_context alloc_context_{};
  fz_locks_context locks_{};
  fz_context* ctx_ = nullptr;
  std::vector<std::string> warnings_;
  size_t warning_count_ = 0;
  std::function<void(std::string_view)> watcher_;
  bool out_of_memory_ = false;
};

// A short readable form of a MuPDF error message (first line, trimmed, at most ~100 chars).
std::string readable_mupdf_message(const char* message);

}  // namespace kav::pdf
