/*
 * Turns written dates into YYYY-MM-DD by trying a fixed list of formats against the whole text.
 * Each attempt starts at the first character, reads three fields with one separator between them,
 * and is accepted only when nothing is left over and the calendar has that day. Text that no
 * format reads comes back trimmed, so a caller cannot take the result for a date without testing
 * it, for instance with is_iso_date. That check is stricter: it takes no surrounding blanks and
 * only ASCII digits.
 */
#include "app/normalise/dates.hpp"

#include <array>
#include <cstdio>
#include <optional>

#include <unicode/uchar.h>

#include "app/normalise/unicode.hpp"
#include "base/ascii.hpp"

namespace kav::normalise {

namespace {

enum class Field { Day, Month, MonthAbbrev, MonthName, Year };

struct Format {
  std::array<Field, 3> fields;
  char separator;
};

// Tried in this order; the first that reads the whole text wins.
constexpr std::array<Format, 10> kFormats{{
    {{Field::Year, Field::Month, Field::Day}, '-'},
    {{Field::Day, Field::Month, Field::Year}, '-'},
    {{Field::Day, Field::Month, Field::Year}, '/'},
    {{Field::Month, Field::Day, Field::Year}, '/'},
    {{Field::Day, Field::Month, Field::Year}, '.'},
    {{Field::Year, Field::Month, Field::Day}, '/'},
    {{Field::Day, Field::MonthAbbrev, Field::Year}, '-'},
    {{Field::Day, Field::MonthName, Field::Year}, '-'},
    {{Field::Day, Field::MonthAbbrev, Field::Year}, '/'},
    {{Field::Day, Field::MonthName, Field::Year}, '/'},
}};

// Lower case, because words are lowered before comparison; position plus one is the month number
// and the first three letters are the abbreviation.
constexpr std::array<std::u32string_view, 12> kMonthNames{
    U"january", U"february", U"march",     U"april",   U"may",      U"june",
    U"july",    U"august",   U"september", U"october", U"november", U"december"};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

bool valid_date(int y, int m, int d) {
  // The month range is tested before days_in_month, which indexes its table with m - 1 and needs m
  // in 1 to 12.
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// Reads a run of min..max decimal digits (any script); the number or nothing.
std::optional<int> read_digits(std::u32string_view s, std::size_t& i, std::size_t min, std::size_t max) {
  std::size_t start = i;
  int value = 0;
  while (i < s.size() && i - start < max && is_decimal_digit(s[i])) {
    value = value * 10 + u_charDigitValue(static_cast<UChar32>(s[i]));
    ++i;
  }
  // For 005 with max 2 the loop stops after 00, and the 5 still waiting makes the read fail.
  std::size_t n = i - start;
  // A longer digit run than allowed does not fit the field.
  if (n < min || (i < s.size() && is_decimal_digit(s[i]))) return std::nullopt;
  return value;
}

// Reads an English month name (abbreviated or full), any letter case.
std::optional<int> read_month_name(std::u32string_view s, std::size_t& i, bool abbreviated) {
  std::size_t start = i;
  while (i < s.size() && ((s[i] >= U'a' && s[i] <= U'z') || (s[i] >= U'A' && s[i] <= U'Z'))) ++i;
  std::u32string word;
  for (std::size_t k = start; k < i; ++k) word.push_back(base::to_lower_ascii(s[k]));
  // The whole word has to match: Sept equals neither sep nor september, so it is no month.
  for (std::size_t m = 0; m < kMonthNames.size(); ++m) {
    std::u32string_view name = kMonthNames[m];
    if (abbreviated ? word == name.substr(0, 3) : word == name) return static_cast<int>(m + 1);
  }
  return std::nullopt;
}

std::optional<std::string> read_with(const Format& f, std::u32string_view s) {
  int y = 0, m = 0, d = 0;
  std::size_t i = 0;
  for (std::size_t k = 0; k < f.fields.size(); ++k) {
    if (k > 0) {
      if (i >= s.size() || s[i] != static_cast<char32_t>(f.separator)) return std::nullopt;
      ++i;
    }
    std::optional<int> v;
    switch (f.fields[k]) {
      case Field::Day:
        v = read_digits(s, i, 1, 2);
        if (v) d = *v;
        break;
      case Field::Month:
        v = read_digits(s, i, 1, 2);
        if (v) m = *v;
        break;
      case Field::MonthAbbrev:
      case Field::MonthName:
        v = read_month_name(s, i, f.fields[k] == Field::MonthAbbrev);
        if (v) m = *v;
        break;
      case Field::Year:
        v = read_digits(s, i, 4, 4);
        if (v) y = *v;
        break;
    }
    if (!v) return std::nullopt;
  }
  // 31-02-2024 gets this far and fails on the calendar; 15-07-2024 10:30 fails because text
  // remains.
  if (i != s.size() || !valid_date(y, m, d)) return std::nullopt;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return std::string(buf);
}

}  // namespace

std::string parse_date_text(std::string_view text) {
  std::string trimmed = trim(text);
  if (trimmed.empty()) return trimmed;
  const std::u32string s = to_u32(trimmed);
  // Order decides ambiguous text: 03/04/2024 is read day first as 3 April. 12/25/2024 fails there
  // on month 25 and falls through to the month-first format.
  for (const Format& f : kFormats)
    if (auto iso = read_with(f, s)) return *iso;
  return trimmed;
}

bool is_iso_date(std::string_view t) {
  // The length test comes first so that the index reads stay inside the text.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  auto num = [&](std::size_t a, std::size_t n, int& out) {
    out = 0;
    for (std::size_t k = a; k < a + n; ++k) {
      if (t[k] < '0' || t[k] > '9') return false;
      out = out * 10 + (t[k] - '0');
    }
    return true;
  };
  int y, m, d;
  // Evaluation runs left to right and stops at the first failure, so y, m and d are set before
  // valid_date reads them.
  return num(0, 4, y) && num(5, 2, m) && num(8, 2, d) && valid_date(y, m, d);
}

}  // namespace kav::normalise
