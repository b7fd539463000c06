#include "app/normalise/timestamps.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace kav::normalise {
namespace {

// Seconds since the epoch of a YYYY-MM-DD HH:MM:SS read as UTC.
std::time_t as_utc(int y, int mo, int d, int h, int mi, int s) {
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
