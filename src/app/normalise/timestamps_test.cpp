/*
 * Checks the two UTC writers against the system clock and the local display against the C library.
 * as_utc turns calendar fields into epoch seconds for both tests. Expected local texts are
 * computed at run time, so the tests do not depend on the time zone of the machine.
 */
#include "app/normalise/timestamps.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace kav::normalise {
namespace {

// Seconds since the epoch of a YYYY-MM-DD HH:MM:SS read as UTC.
std::time_t as_utc(int y, int mo, int d, int h, int mi, int s) {
  // tm counts years from 1900 and months from 0, so June 2024 is stored as 124 and 5. timegm reads
  // the fields as UTC, where mktime would apply the local zone.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

TEST(Timestamps, UtcLayoutsCloseToNow) {
  // The clock is read before and after the two calls. All values are whole seconds, so a stamp
  // made within the same second equals a bound, and the comparisons below must allow equality.
  std::time_t before = std::time(nullptr);
  std::string ts = utc_timestamp();
  std::string fs = utc_file_stamp();
  std::time_t after = std::time(nullptr);

  std::smatch m;
  ASSERT_TRUE(std::regex_match(ts, m, std::regex(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2}))")))
      << ts;
  std::time_t t = as_utc(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                         std::stoi(m[6]));
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);

  ASSERT_TRUE(std::regex_match(fs, m, std::regex(R"((\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2}))"))) << fs;
  std::time_t f = as_utc(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                         std::stoi(m[6]));
  EXPECT_GE(f, before);
  EXPECT_LE(f, after);
}

}  // namespace
}  // namespace kav::normalise

namespace kav::normalise {
namespace {

TEST(Timestamps, StoredUtcTimesShowAsLocalDayMonthYear) {
  // What the local time zone makes of each moment, worked out through the C library.
  auto local = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, "%d-%m-%Y %H:%M", &tm));
  };
  EXPECT_EQ(local_display_time("2024-06-02T10:00:00"), local(as_utc(2024, 6, 2, 10, 0, 0)));
  // The fraction is ignored and the seconds are not displayed. East of UTC the expected text
  // already falls in 2025.
  EXPECT_EQ(local_display_time("2024-12-31 23:59:59.123"), local(as_utc(2024, 12, 31, 23, 59, 59)));
  EXPECT_EQ(local_display_time("2024-02-29T00:05"), local(as_utc(2024, 2, 29, 0, 5, 0)));
  // These inputs stop at different checks: "2024-06-02" is too short, X is no separator, hour 25
  // is out of range, month 13 and 29 February 2023 are no calendar dates, and "7x" is not two
  // digits.
  for (const char* kept : {"", "yesterday", "2023-02-29T10:00:00", "2024-06-02", "2024-06-02T25:00:00",
                           "2024-06-02X10:00:00", "2024-13-01T10:00:00", "2024-06-02T10:00:7x"})
    EXPECT_EQ(local_display_time(kept), kept) << kept;
}

}  // namespace
}  // namespace kav::normalise
