#pragma once
// One independent MuPDF context (no locks, no clone) with a memory budget and with MuPDF's
// warnings and error prints captured instead of written to the console.
// Not thread-safe: a context and everything made with it belong to one thread at a time.
#include <cstddef>
#include <string>
#include <vector>

#include <mupdf/fitz.h>

namespace kav::pdf {

class MupdfContext {
 public:
  // Memory MuPDF may hold at once for one document; allocations beyond it fail as
  // "out of memory" errors instead of exhausting the machine.
  static constexpr size_t kDefaultMemoryLimit = size_t{1} << 30;
  // Objects MuPDF caches for reuse (fonts, decoded streams) within that budget.
  static constexpr size_t kStoreLimit = size_t{64} << 20;

  explicit MupdfContext(size_t memory_limit = kDefaultMemoryLimit);
  ~MupdfContext();
  MupdfContext(const MupdfContext&) = delete;
  MupdfContext& operator=(const MupdfContext&) = delete;

  fz_context* get() const { return ctx_; }
  // The warnings MuPDF reported so far (the first few, and how many in all).
  const std::vector<std::string>& warnings() const { return warnings_; }
  size_t warning_count() const { return warning_count_; }
  size_t peak_memory() const { return budget_.peak; }

  struct Budget {
    size_t limit = 0, used = 0, peak = 0;
  };

 private:
  static void on_warning(void* user, const char* message);
  static void on_error(void* user, const char* message);

  Budget budget_;
  fz_alloc_context alloc_{};
  fz_context* ctx_ = nullptr;
  std::vector<std::string> warnings_;
  size_t warning_count_ = 0;
};

// A short readable form of a MuPDF error message (first line, trimmed, at most ~100 chars).
std::string readable_mupdf_message(const char* message);

}  // namespace kav::pdf
