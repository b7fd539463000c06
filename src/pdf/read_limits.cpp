/*
 * Turns an environment setting into a time budget, with a fixed fallback for unusable text.
 */
#include "pdf/read_limits.hpp"

#include <cstdlib>

#include "base/integers.hpp"

namespace kav::pdf {

std::chrono::milliseconds default_time_budget() {
  constexpr std::chrono::milliseconds kDefault{60'000};
  const char* text = std::getenv("KAV_PDF_TIME_BUDGET_MS");
  if (!text) return kDefault;
  const std::optional<std::int64_t> ms = base::parse_int64(text);
  // "0" or "-5" gives 60 s as well, never an empty budget.
  if (!ms || *ms <= 0) return kDefault;
  return std::chrono::milliseconds{*ms};
}

}  // namespace kav::pdf
