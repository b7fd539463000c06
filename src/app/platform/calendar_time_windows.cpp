#include "app/platform/calendar_time.hpp"

#include <time.h>

namespace kav::platform {

// The Windows C library's thread-safe forms take their arguments the other way round.
std::tm utc_calendar(std::time_t t) {
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

std::tm local_calendar(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

}  // namespace kav::platform
