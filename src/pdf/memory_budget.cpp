/*
 * Counts bytes against a shared limit with atomics instead of a mutex, and works out the limit a
 * run starts with. Taking raises the used count and then the peak; giving back lowers the used
 * count alone, so callers must return just what they took. The counters guard no other data, which
 * is why relaxed ordering is enough.
 */
#include "pdf/memory_budget.hpp"

#include <cstdint>
#include <cstdlib>

#include <algorithm>
#include <cstdio>

#include "app/platform/physical_memory.hpp"
#include "base/integers.hpp"

namespace kav::pdf {

namespace {

void raise_peak(std::atomic<size_t>& peak, size_t now) noexcept {
  size_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
  // least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

bool MemoryBudget::take(size_t bytes) noexcept {
  size_t used = used_.load(std::memory_order_relaxed);
  do {
    // Subtracting avoids overflow: with limit 1000 and 600 used, 401 is refused because 600 > 599.
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  raise_peak(peak_, used + bytes);
  return true;
}

void MemoryBudget::take_anyway(size_t bytes) noexcept {
  raise_peak(peak_, used_.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void MemoryBudget::give_back(size_t bytes) noexcept { used_.fetch_sub(bytes, std::memory_order_relaxed); }

size_t default_memory_budget() {
  // Tests set a small budget, so that a small hostile file reaches it.
  if (const char* env = std::getenv("KAV_PDF_MEMORY_BUDGET_MB")) {
    const std::optional<std::uint64_t> mb = base::parse_digits(env);
    // The upper bound keeps the shift to bytes from overflowing size_t.
    if (mb && *mb > 0 && *mb <= (SIZE_MAX >> 20)) return static_cast<size_t>(*mb) << 20;
  }
  constexpr size_t kMost = size_t{2} << 30;
  const std::optional<std::uint64_t> physical = platform::physical_memory_bytes();
  if (!physical) return kMost;
  return static_cast<size_t>(std::min<std::uint64_t>(kMost, *physical / 4));
}

std::string readable_size(size_t bytes) {
  constexpr double kKiB = 1024.0, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  char buf[32];
  if (bytes >= kGiB)
    std::snprintf(buf, sizeof buf, "%.1f GiB", bytes / kGiB);
  else if (bytes >= kMiB)
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / kMiB);
  else if (bytes >= 1024)
    std::snprintf(buf, sizeof buf, "%.0f KiB", bytes / kKiB);
  else
    std::snprintf(buf, sizeof buf, "%zu bytes", bytes);
  return buf;
}

}  // namespace kav::pdf
