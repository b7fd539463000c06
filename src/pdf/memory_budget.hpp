#pragma once
// Memory the MuPDF contexts of one run may hold at once: any number of documents, read on any
// number of threads, draw from one MemoryBudget together (lock-free). It must outlive every
// context drawing from it (each holds a shared_ptr to it).
#include <atomic>
#include <cstddef>
#include <string>

namespace kav::pdf {

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes` when they fit under the limit beside what is taken already (true);
  // otherwise takes nothing (false).
  bool take(size_t bytes) noexcept;
  // Takes `bytes` even beyond the limit (for memory already in hand).
  void take_anyway(size_t bytes) noexcept;
  // Returns bytes taken before.
  void give_back(size_t bytes) noexcept;

  size_t limit() const noexcept { return limit_; }
  size_t used() const noexcept { return used_.load(std::memory_order_relaxed); }
  // The most that was taken at once.
  size_t peak() const noexcept { return peak_.load(std::memory_order_relaxed); }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
  std::atomic<size_t> peak_{0};
};

// The budget of a run unless told otherwise: the smaller of 2 GiB and a quarter of the
// machine's physical memory; KAV_PDF_MEMORY_BUDGET_MB (tests) sets another.
size_t default_memory_budget();

// A byte count for people: "512 KiB", "48.0 MiB", "2.0 GiB".
std::string readable_size(size_t bytes);

}  // namespace kav::pdf
