/*
 * Writes the current UTC time in two layouts and turns a stored UTC stamp into local, day-first
 * text. The two writers share one helper and differ only in the layout they pass. The reader
 * checks the punctuation by position, then digits, ranges and the calendar date, and only then
 * converts; text that fails a check comes back unchanged.
 */
#include "app/normalise/timestamps.hpp"

#include <chrono>
#include <ctime>
#include <optional>

#include "app/platform/calendar_time.hpp"

namespace kav::normalise {

namespace {

std::string utc_now(const char* layout) {
  std::time_t now = std::time(nullptr);
  const std::tm tm = platform::utc_calendar(now);
  char buf[32];
  // strftime returns the length without the terminator, or 0 when the text does not fit. The
  // layouts used here need 19 and 15 characters, so a longer one must be checked against the
  // buffer.
  std::size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

// The value of `count` decimal digits at `at`, or nothing.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    // Signs and blanks are refused too, so "+5" is no two-digit number.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string local_display_time(std::string_view utc_stamp) {
  const std::string original(utc_stamp);
  // YYYY-MM-DD?HH:MM
  if (utc_stamp.size() < 16 || utc_stamp[4] != '-' || utc_stamp[7] != '-' || utc_stamp[13] != ':' ||
      (utc_stamp[10] != 'T' && utc_stamp[10] != ' '))
    return original;
  // The length check above guarantees 16 characters, which covers the last of these reads, the
  // minute at 14 and 15.
  const auto year = digits_at(utc_stamp, 0, 4);
  const auto month = digits_at(utc_stamp, 5, 2);
  const auto day = digits_at(utc_stamp, 8, 2);
  const auto hour = digits_at(utc_stamp, 11, 2);
  const auto minute = digits_at(utc_stamp, 14, 2);
  int second = 0;
  if (utc_stamp.size() >= 19 && utc_stamp[16] == ':') {
    const auto s = digits_at(utc_stamp, 17, 2);
    // A leap second written as 60 also returns the text unchanged.
    if (!s || *s > 59) return original;
    second = *s;
  }
  if (!year || !month || !day || !hour || !minute || *hour > 23 || *minute > 59) return original;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                         std::chrono::day(unsigned(*day))};
  // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (!date.ok()) return original;
  // sys_days counts from the Unix epoch in UTC, so the time zone enters only in the local_calendar
  // call below.
  const auto moment = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                      std::chrono::minutes(*minute) + std::chrono::seconds(second);
  const std::tm tm = platform::local_calendar(std::chrono::system_clock::to_time_t(moment));
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%d-%m-%Y %H:%M", &tm);
  return n ? std::string(buf, n) : original;
}

std::string utc_timestamp() { return utc_now("%Y-%m-%dT%H:%M:%S"); }

std::string utc_file_stamp() { return utc_now("%Y%m%d_%H%M%S"); }

}  // namespace kav::normalise
