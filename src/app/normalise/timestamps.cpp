#include "app/normalise/timestamps.hpp"

#include <ctime>

#include "app/platform/calendar_time.hpp"

namespace kav::normalise {

namespace {

std::string utc_now(const char* layout) {
  std::time_t now = std::time(nullptr);
  const std::tm tm = platform::utc_calendar(now);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string utc_timestamp() { return utc_now("%Y-%m-%dT%H:%M:%S"); }

std::string utc_file_stamp() { return utc_now("%Y%m%d_%H%M%S"); }

}  // namespace kav::normalise
