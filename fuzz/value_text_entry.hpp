#pragma once
// Fuzz entry for the voucher text readers parse_number and parse_date_text: they never
// fail, and agree with plain reference readings (strtod on the kept characters; the ten
// date forms matched field by field over ASCII text).
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/normalise/dates.hpp"
#include "app/normalise/numbers.hpp"
#include "app/normalise/unicode.hpp"
#include "check.hpp"

namespace kav::fuzz {

namespace value_text_detail {

// parse_number by its rule: keep digits, '.' and '-', then [-]digits with at most one '.'.
inline double reference_number(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') kept.push_back(c);
  }
  const std::string_view body = std::string_view(kept).substr(!kept.empty() && kept[0] == '-' ? 1 : 0);
  const auto count = [&](char c) { return std::count(body.begin(), body.end(), c); };
  if (count('-') != 0 || count('.') > 1 || body.find_first_of("0123456789") == std::string_view::npos)
    return 0.0;
  return std::strtod(kept.c_str(), nullptr);
}

inline bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

inline std::optional<std::string> iso(int y, int m, int d) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > days[m - 1] + (m == 2 && leap(y) ? 1 : 0)) return std::nullopt;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return std::string(buf);
}

inline int month_of(std::string name, bool abbreviated) {
  static constexpr std::array<const char*, 12> names = {"january",   "february", "march",    "april",
                                                        "may",       "june",     "july",     "august",
                                                        "september", "october",  "november", "december"};
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int m = 0; m < 12; ++m) {
    const std::string full = names[static_cast<std::size_t>(m)];
    if (abbreviated ? name == full.substr(0, 3) : name == full) return m + 1;
  }
  return 0;
}

// Reads a field of a date form at `i`: 'd' one or two digits, 'y' four digits, 'a' three
// letters, 'n' one or more letters (a run of digits or letters must end with the field).
inline std::optional<std::string> field(const std::string& t, std::size_t& i, char kind) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const bool digits = kind == 'd' || kind == 'y';
  const std::size_t start = i;
  while (i < t.size() && (digits ? digit(t[i]) : letter(t[i]))) ++i;
  const std::size_t n = i - start;
  const bool fits = kind == 'd' ? (n == 1 || n == 2) : kind == 'y' ? n == 4 : kind == 'a' ? n == 3 : n >= 1;
  if (!fits) return std::nullopt;
  return t.substr(start, n);
}

// The ten accepted forms, in order, for a trimmed ASCII text.
inline std::optional<std::string> reference_date(const std::string& t) {
  struct Form {
    const char* fields;  // the three fields, in order
    char separator;
    const char* order;  // which field is year, month, day ('y', 'm', 'd')
  };
  static constexpr std::array<Form, 10> forms = {{
      {"ydd", '-', "ymd"},
      {"ddy", '-', "dmy"},
      {"ddy", '/', "dmy"},
      {"ddy", '/', "mdy"},
      {"ddy", '.', "dmy"},
      {"ydd", '/', "ymd"},
      {"day", '-', "dmy"},
      {"dny", '-', "dmy"},
      {"day", '/', "dmy"},
      {"dny", '/', "dmy"},
  }};
  for (const auto& form : forms) {
    std::size_t i = 0;
    std::string values[3];
    bool read = true;
    for (int k = 0; k < 3 && read; ++k) {
      if (k > 0) {
        read = i < t.size() && t[i] == form.separator;
        ++i;
        if (!read) break;
      }
      const auto value = field(t, i, form.fields[k]);
      read = value.has_value();
      if (read) values[k] = *value;
    }
    if (!read || i != t.size()) continue;
    int y = 0, m = 0, d = 0;
    for (int k = 0; k < 3; ++k) {
      const char kind = form.fields[k];
      const int number =
          kind == 'a' || kind == 'n' ? month_of(values[k], kind == 'a') : std::atoi(values[k].c_str());
      (form.order[k] == 'y' ? y : form.order[k] == 'm' ? m : d) = number;
    }
    if (auto date = iso(y, m, d)) return date;
  }
  return std::nullopt;
}

inline bool ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace value_text_detail

inline void value_text_one_input(const std::uint8_t* data, std::size_t size) {
  using namespace value_text_detail;
  const std::string_view text = as_text(data, size);

  const double number = normalise::parse_number(text);
  check(!std::isnan(number), "parse_number gave NaN");
  const double expected = reference_number(text);
  // Values below the smallest normal double may read as zero.
  const bool tiny = std::fabs(expected) < 2.2250738585072014e-308;
  check(number == expected || (tiny && number == 0.0), "parse_number differs from the reference reading");

  const std::string trimmed = normalise::trim(text);
  const std::string date = normalise::parse_date_text(text);
  check(date.empty() == trimmed.empty(), "parse_date_text empty for a non-empty text (or the reverse)");
  check(date == trimmed || normalise::is_iso_date(date), "parse_date_text gave neither a date nor its input");
  if (date != trimmed) check(normalise::parse_date_text(date) == date, "a read date does not read as itself");
  if (normalise::is_iso_date(trimmed)) check(date == trimmed, "an ISO date was changed");
  if (ascii(trimmed)) {
    const auto reference = reference_date(trimmed);
    check(date == (reference ? *reference : trimmed), "parse_date_text differs from the ten date forms");
  }
}

}  // namespace kav::fuzz
