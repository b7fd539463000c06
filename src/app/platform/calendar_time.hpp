#pragma once
// Calendar fields of a moment, as the C library's thread-safe calls give them.
#include <ctime>

namespace kav::platform {

// The calendar fields of `t` in UTC, and in the local time zone.
std::tm utc_calendar(std::time_t t);
std::tm local_calendar(std::time_t t);

}  // namespace kav::platform
