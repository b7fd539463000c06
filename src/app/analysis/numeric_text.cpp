/*
 * Turns a stored text into a double by the cheapest route that gives SQLite's value. Commas and
 * blanks are dropped into a buffer reused between calls, a plain decimal is converted in code, and
 * any other text goes through one prepared CAST, created on first need, whose results are
 * remembered. Buffer, statement and map are changed by calls, so a reader can't be shared between
 * threads.
 */
#include "app/analysis/numeric_text.hpp"

#include <array>
#include <cstdint>

namespace kav::analysis {

namespace {

constexpr std::size_t kMaxPlainDigits = 17;  // the significand stays exact in 64 bits
// Once the map is full it takes no new texts; those go to SQLite on each call.
constexpr std::size_t kMaxRemembered = 4096;

// Powers of ten as long double, built by repeated multiplication like SQLite's own scale.
const std::array<long double, kMaxPlainDigits + 1>& powers_of_ten() {
  static const auto table = [] {
    std::array<long double, kMaxPlainDigits + 1> t{};
    t[0] = 1.0L;
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10.0L;
    return t;
  }();
  return table;
}

}  // namespace

NumericTextReader::NumericTextReader(SQLite::Database& db) : db_(db) {}

std::optional<double> NumericTextReader::plain_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  std::uint64_t significand = 0;
  std::size_t digits = 0;
  int fraction_digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++digits > kMaxPlainDigits) return std::nullopt;
      significand = significand * 10 + static_cast<std::uint64_t>(c - '0');
      if (point) ++fraction_digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  // An integer zero has no sign, so "-0" must be answered before the negation below.
  if (significand == 0) return negative ? -0.0 : 0.0;
  // Trailing zeros of the fraction go first; what remains is one division in long double,
  // rounded to double, as SQLite's text-to-real conversion does it.
  while (fraction_digits > 0 && significand % 10 == 0) {
    significand /= 10;
    --fraction_digits;
  }
  const auto s = static_cast<std::int64_t>(significand);
  const std::int64_t signed_s = negative ? -s : s;
  if (fraction_digits == 0) return static_cast<double>(signed_s);
  // "1250.50" arrives as 125050 with two fraction digits, is cut to 12505 with one, and gives
  // 12505 / 10 = 1250.5.
  return static_cast<double>(static_cast<long double>(signed_s) /
                             powers_of_ten()[static_cast<std::size_t>(fraction_digits)]);
}

double NumericTextReader::operator()(std::optional<std::string_view> stored) {
  const std::string_view text = stored ? *stored : std::string_view("0");
  stripped_.clear();
  for (char c : text) {
    if (c != ',' && c != ' ') stripped_ += c;
  }
  if (stripped_.empty()) return 0.0;
  if (auto value = plain_decimal(stripped_)) return *value;

  if (auto it = others_.find(stripped_); it != others_.end()) return it->second;
  if (!cast_) cast_.emplace(db_, "SELECT CAST(? AS REAL)");
  // SQLite refuses a new binding on a statement that has been stepped until it is reset.
  cast_->reset();
  cast_->bind(1, stripped_);
  cast_->executeStep();
  const double value = cast_->getColumn(0).getDouble();
  if (others_.size() < kMaxRemembered) others_.emplace(stripped_, value);
  return value;
}

}  // namespace kav::analysis
