/*
 * Turns loosely written values into fixed spellings for fiscal years, quarters and item
 * categories. Date text passes through iso_year_month, which yields nothing unless parse_date_text
 * gives an ISO date; the year and quarter rules then need only its year and month. Text that
 * already names a fiscal year goes through match_fiscal_year, which the sort key and the
 * normaliser share, so both accept the same spellings.
 */
#include "app/normalise/fiscal.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <optional>

#include <unicode/uchar.h>

#include "app/normalise/dates.hpp"
#include "app/normalise/unicode.hpp"
#include "app/platform/calendar_time.hpp"

namespace kav::normalise {

namespace {

struct FiscalYearText {
  int start_year;
  std::string end_part;  // two to four ASCII digits
};

// FY, blanks, four digits, blanks, "-" or "/", blanks, two to four digits, nothing more
// (after trimming and upper-casing; digits of any script, white space of any kind).
std::optional<FiscalYearText> match_fiscal_year(std::string_view value) {
  // Decoding to code points makes each index step one whole character, so a no-break space counts
  // as a single blank.
  const std::u32string s = to_u32(to_upper(trim(value)));
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < s.size() && is_space(s[i])) ++i;
  };
  // Stops at max digits without looking further, so the caller's next check must reject a surplus
  // digit: "FY 20245-25" reads 2024, then finds 5 where the separator belongs.
  auto digits = [&](std::size_t min, std::size_t max) -> std::optional<std::string> {
    std::string out;
    while (i < s.size() && out.size() < max && is_decimal_digit(s[i]))
      out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(s[i++]))));
    if (out.size() < min) return std::nullopt;
    return out;
  };
  if (s.size() < 2 || s[0] != U'F' || s[1] != U'Y') return std::nullopt;
  i = 2;
  skip_space();
  auto start = digits(4, 4);
  if (!start) return std::nullopt;
  skip_space();
  if (i >= s.size() || (s[i] != U'-' && s[i] != U'/')) return std::nullopt;
  ++i;
  skip_space();
  auto end = digits(2, 4);
  if (!end || i != s.size()) return std::nullopt;
  // std::stoi cannot throw here, since start holds exactly four ASCII digits.
  return FiscalYearText{std::stoi(*start), *end};
}

struct YearMonth {
  int year;
  int month;
};

std::optional<YearMonth> iso_year_month(std::string_view date_text) {
  std::string iso = parse_date_text(date_text);
  // The fixed positions below need the year in the first four characters and the month at 5 and 6,
  // so this check comes first.
  if (!is_iso_date(iso)) return std::nullopt;
  return YearMonth{std::stoi(iso.substr(0, 4)), std::stoi(iso.substr(5, 2))};
}

// The rule itself: April to March.
std::string fiscal_year_for_date(int year, int month) {
  // March 2025 belongs to the year that started in 2024, April 2025 to the one starting in 2025.
  int start = month >= 4 ? year : year - 1;
  char buf[32];
  // The remainder keeps the end at two digits: start 2099 gives 2100 % 100 = 0, written "00".
  std::snprintf(buf, sizeof buf, "FY %04d-%02d", start, (start + 1) % 100);
  return buf;
}

}  // namespace

std::string fiscal_year_for(std::string_view date_text) {
  auto ym = iso_year_month(date_text);
  if (!ym) return {};
  return fiscal_year_for_date(ym->year, ym->month);
}

std::string current_fiscal_year() {
  std::time_t now = std::time(nullptr);
  const std::tm tm = platform::local_calendar(now);
  // tm_year counts from 1900 and tm_mon from 0.
  return fiscal_year_for_date(tm.tm_year + 1900, tm.tm_mon + 1);
}

int fiscal_year_sort_key(std::string_view fy_text) {
  auto fy = match_fiscal_year(fy_text);
  // A matched year is never negative, so unreadable text sorts before every real one.
  return fy ? fy->start_year : -1;
}

std::string normalize_fiscal_year_text(std::string_view value) {
  auto fy = match_fiscal_year(value);
  if (!fy) return {};
  // Ends of 25, 025 and 2025 all give "25". The match guarantees at least two digits, so the
  // subtraction cannot wrap.
  return "FY " + std::to_string(fy->start_year) + "-" + fy->end_part.substr(fy->end_part.size() - 2);
}

std::string quarter_for(std::string_view date_text) {
  auto ym = iso_year_month(date_text);
  if (!ym) return {};
  if (ym->month >= 4 && ym->month <= 6) return "Q1";
  if (ym->month >= 7 && ym->month <= 9) return "Q2";
  if (ym->month >= 10) return "Q3";
  return "Q4";
}

std::string normalize_quarter(std::string_view value, std::string_view issue_date) {
  static const std::array<std::array<std::string_view, 4>, 4> kAliases{{
      {"Q1", "1", "1ST", "FIRST"},
      {"Q2", "2", "2ND", "SECOND"},
      {"Q3", "3", "3RD", "THIRD"},
      {"Q4", "4", "4TH", "FOURTH"},
  }};
  std::string v = to_upper(trim(value));
  std::string compact;
  // Only the ASCII blank is dropped; a tab inside the text stays and prevents a match.
  for (char c : v)
    if (c != ' ') compact.push_back(c);
  for (std::size_t q = 0; q < kAliases.size(); ++q)
    for (std::string_view alias : kAliases[q])
      if (compact == alias) return std::string{'Q', static_cast<char>('1' + q)};
  // The date decides only when no alias fits: "Quarter 3" dated 2024-05-10 gives Q1.
  return quarter_for(issue_date);
}

std::string normalize_category(std::string_view value, std::string_view item_name) {
  std::string v = to_upper(trim(value));
  if (v == "SURGICAL" || v == "DRUG") return v;
  // SURG is looked for first, so a value naming both kinds becomes SURGICAL.
  if (v.find("SURG") != std::string::npos) return "SURGICAL";
  if (v.find("DRUG") != std::string::npos) return "DRUG";
  static constexpr std::array<std::string_view, 7> kSurgicalWords{"syringe", "gauze", "cotton", "needle",
                                                                  "suture",  "glove", "bandage"};
  // The item name counts only when the value settled nothing, and words match anywhere inside it.
  std::string name = to_lower(item_name);
  for (std::string_view w : kSurgicalWords)
    if (name.find(w) != std::string::npos) return "SURGICAL";
  return "DRUG";
}

}  // namespace kav::normalise
