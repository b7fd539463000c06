#include "pdf/read_limits.hpp"

#include <cerrno>
#include <cstdlib>

namespace kav::pdf {

std::chrono::milliseconds default_time_budget() {
  constexpr std::chrono::milliseconds kDefault{60'000};
  const char* text = std::getenv("KAV_PDF_TIME_BUDGET_MS");
  if (!text || !*text) return kDefault;
  char* end = nullptr;
  errno = 0;
  const long long ms = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || ms <= 0) return kDefault;
  return std::chrono::milliseconds{ms};
}

}  // namespace kav::pdf
