/*
 * Finds which settings key an amount of a fiscal year is stored under, and turns amount texts into
 * numbers. A lookup normalises the year, builds a per-year key from its slug, and for a readable
 * year falls back to the bare key only when that year is the newest among the stored rows. Those
 * years come from one scan that gathers distinct texts first and normalises each once. Typed
 * amounts lose their rupee marks and must lie in a fixed range; stored ones skip the mark removal
 * and read as 0 when they cannot count. Both go through the same decimal parser.
 */
#include "app/analysis/budget.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "app/analysis/amount_limit.hpp"
#include "app/analysis/row_stream.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/normalise/unicode.hpp"
#include "app/storage/db.hpp"
#include "app/storage/settings.hpp"
#include "base/ascii.hpp"

namespace kav::analysis {

namespace {

bool is_ascii_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A stored value that counts: present and not blank.
std::optional<std::string> non_blank_setting(const std::string& key) {
  auto value = storage::get_setting(key);
  if (value && !normalise::trim(*value).empty()) return value;
  return std::nullopt;
}

// Digits of any script with single underscores between two digits. Appends the digits to
// `out` as ASCII digits, counts them in `count` and advances `i`. False when an underscore
// is misplaced.
bool scan_digits(std::u32string_view s, std::size_t& i, std::string& out, std::size_t& count) {
  // An underscore passes only after a counted digit and before another, so 1_000 gives 1000 while
  // _1, 1_ and 1__0 are refused. The count restarts with each call, which refuses 1._5 too.
  count = 0;
  auto digit_at = [&s](std::size_t k) { return k < s.size() ? normalise::decimal_digit_value(s[k]) : -1; };
  while (i < s.size()) {
    if (const int d = digit_at(i); d >= 0) {
      out += static_cast<char>('0' + d);
      ++i;
      ++count;
    } else if (s[i] == U'_') {
      if (count == 0 || digit_at(i + 1) < 0) return false;
      ++i;
    } else {
      break;
    }
  }
  return true;
}

}  // namespace

// Each run of other bytes becomes one underscore and those at the ends are cut, so "(2024/25)"
// passes through _2024_25_ to 2024_25. A text without an ASCII letter or digit gives an empty
// slug.
std::string fiscal_year_slug(std::string_view fiscal_year) {
  const std::string upper = normalise::to_upper(normalise::trim(fiscal_year));
  std::string slug;
  bool in_run = false;
  for (char c : upper) {
    if (is_ascii_upper_or_digit(c)) {
      slug += c;
      in_run = false;
    } else if (!in_run) {
      slug += '_';
      in_run = true;
    }
  }
  const auto first = slug.find_first_not_of('_');
  if (first == std::string::npos) return {};
  const auto last = slug.find_last_not_of('_');
  return slug.substr(first, last - first + 1);
}

std::string budget_setting_key(std::string_view base_key, std::string_view fiscal_year) {
  const std::string slug = fiscal_year_slug(fiscal_year);
  if (slug.empty()) return std::string(base_key);
  return std::string(base_key) + "__" + slug;
}

std::string get_budget_setting_for_fy(std::string_view base_key, std::string_view fiscal_year,
                                      std::string_view default_value) {
  return get_budget_setting_for_fy(base_key, fiscal_year, default_value,
                                   [] { return latest_ingested_fiscal_year(); });
}

std::string get_budget_setting_for_fy(std::string_view base_key, std::string_view fiscal_year,
                                      std::string_view default_value,
                                      const std::function<std::string()>& latest_ingested_fy) {
  // An unreadable year normalises to an empty text, whose key is the bare base key, so that key is
  // read at once, whatever the newest year is. A stored 0.0 is not blank and ends the search.
  const std::string fy = normalise::normalize_fiscal_year_text(fiscal_year);
  if (auto value = non_blank_setting(budget_setting_key(base_key, fy))) return *value;
  // The legacy keys stand in only for the newest year that has rows.
  if (!fy.empty() && fy == latest_ingested_fy()) {
    if (auto value = non_blank_setting(std::string(base_key))) return *value;
  }
  return std::string(default_value);
}

void FiscalYearCollector::add(std::string_view stored) {
  const std::string_view text = trim_blanks(stored);
  // A repeat of the previous text returns before a string is built or hashed. Nothing is lost: a
  // non-empty last_ is already in seen_, which only grows.
  if (text.empty() || text == last_) return;
  last_ = std::string(text);
  seen_.insert(last_);
}

void FiscalYearCollector::merge(const FiscalYearCollector& other) {
  seen_.insert(other.seen_.begin(), other.seen_.end());
}

std::vector<std::string> FiscalYearCollector::normalised() const {
  std::vector<std::string> years;
  for (const auto& text : seen_) {
    std::string fy = normalise::normalize_fiscal_year_text(text);
    if (fy.empty()) continue;
    // Different spellings can share a normal form: fy 2024/25 and FY 2024-25 must be listed once.
    if (std::find(years.begin(), years.end(), fy) == years.end()) years.push_back(std::move(fy));
  }
  return years;
}

std::vector<std::string> stored_fiscal_years() {
  auto db = storage::open_read_connection();
  RowStream rows(*db, "SELECT \"fiscal_year\" FROM pdf_records");
  FiscalYearCollector collector;
  while (rows.next()) collector.add(rows.text(0));
  return collector.normalised();
}

std::string latest_fiscal_year_of(const std::vector<std::string>& fiscal_years) {
  std::string latest;
  int best = -1;
  for (const auto& fy : fiscal_years) {
    const int key = normalise::fiscal_year_sort_key(fy);
    // The strict comparison keeps the first of equal years, and a year with a sort key of -1 or
    // less is never chosen.
    if (key > best) {
      best = key;
      latest = fy;
    }
  }
  return latest;
}

std::string latest_ingested_fiscal_year() { return latest_fiscal_year_of(stored_fiscal_years()); }

std::vector<std::string> fiscal_year_options_of(std::vector<std::string> fiscal_years,
                                                const std::string& current_fy) {
  if (!current_fy.empty() &&
      std::find(fiscal_years.begin(), fiscal_years.end(), current_fy) == fiscal_years.end()) {
    fiscal_years.push_back(current_fy);
  }
  std::stable_sort(fiscal_years.begin(), fiscal_years.end(), [](const std::string& a, const std::string& b) {
    return normalise::fiscal_year_sort_key(a) > normalise::fiscal_year_sort_key(b);
  });
  return fiscal_years;
}

std::vector<std::string> get_budget_fiscal_year_options() {
  return fiscal_year_options_of(stored_fiscal_years(), normalise::current_fiscal_year());
}

namespace {

// Trimmed and commas removed; then nothing left is "empty", and otherwise the text, white
// space around it ignored, must be one decimal number.
std::optional<double> parse_decimal(std::string_view text, bool& empty) {
  std::string without_commas = normalise::trim(text);
  std::erase(without_commas, ',');
  // Emptiness is tested before the second trim. The text ",," leaves nothing and is empty, but ",
  // ," leaves a blank, which is not, and is then refused for having no digits.
  empty = without_commas.empty();
  if (empty) return std::nullopt;
  const std::u32string s = normalise::to_u32(normalise::trim(without_commas));

  // Rebuild the number in plain ASCII form (underscores dropped) while checking its shape.
  std::string plain;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) plain += static_cast<char>(s[i++]);
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  if (!scan_digits(s, i, plain, int_digits)) return std::nullopt;
  if (i < s.size() && s[i] == U'.') {
    plain += '.';
    ++i;
    if (!scan_digits(s, i, plain, frac_digits)) return std::nullopt;
  }
  // One side of the point may be missing: .5 and 5. pass, a lone point or sign does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == U'e' || s[i] == U'E')) {
    plain += 'e';
    ++i;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) plain += static_cast<char>(s[i++]);
    std::size_t exp_digits = 0;
    if (!scan_digits(s, i, plain, exp_digits) || exp_digits == 0) return std::nullopt;
  }
  // Leftover text refuses the whole: 12 000 stops at the blank and 400x at the letter. The words
  // inf and nan, which strtod would accept, have already failed for having no digits.
  if (i != s.size()) return std::nullopt;
  // strtod reads exactly this grammar; overflow gives infinity.
  return std::strtod(plain.c_str(), nullptr);
}

// The leading currency signs, longest first ("Rs." before "Rs"); letters match in any case.
constexpr std::array<std::string_view, 4> kCurrencySigns = {"\u20B9", "Rs.", "Rs", "INR"};
constexpr std::string_view kTrailingMark = "/-";

}  // namespace

// The sign goes first and the trailing mark second: Rs. 500/- becomes 500/- and then 500. At most
// one sign is removed, so Rs Rs 5 keeps its second one and fails as a number.
UnmarkedAmount strip_currency_marks(std::string_view text) {
  UnmarkedAmount out{normalise::trim(text), false};
  for (const std::string_view sign : kCurrencySigns) {
    if (base::starts_with_ignoring_ascii_case(out.number, sign)) {
      out.number = normalise::trim(std::string_view(out.number).substr(sign.size()));
      out.marked = true;
      break;
    }
  }
  if (out.number.ends_with(kTrailingMark)) {
    out.number =
        normalise::trim(std::string_view(out.number).substr(0, out.number.size() - kTrailingMark.size()));
    out.marked = true;
  }
  return out;
}

std::optional<double> parse_non_negative_number(std::string_view text) {
  const UnmarkedAmount amount = strip_currency_marks(text);
  bool empty = false;
  const auto value = parse_decimal(amount.number, empty);
  if (empty) return amount.marked ? std::nullopt : std::optional<double>(0.0);
  // 1e400 overflows to infinity and fails the finite test; exactly 1e13 still passes.
  if (!value || !std::isfinite(*value) || *value < 0 || *value > LARGEST_AMOUNT) return std::nullopt;
  return value;
}

// Rupee marks are not removed here, so Rs 5 reads as 0, while a negative amount within the limit
// keeps its sign. The empty flag can be ignored because an empty text gives no value either.
double read_budget_amount(std::string_view stored) {
  bool empty = false;
  const auto value = parse_decimal(stored, empty);
  return value ? countable(*value) : 0.0;
}

}  // namespace kav::analysis
