#pragma once
// Fuzz entry for the budget amount readers: a saved amount is finite and not below zero,
// reads back exactly from the text it is stored as, and the field grammar (rupee marks
// around it; sign, digits of any script with single underscores, one point, exponent; blanks
// and commas ignored) is honoured.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/analysis/amount_limit.hpp"
#include "app/analysis/budget.hpp"
#include "app/normalise/numbers.hpp"
#include "app/normalise/unicode.hpp"
#include "check.hpp"

namespace kav::fuzz {

namespace budget_amount_detail {

// Digits of any script with single underscores between two digits; appends the digits to
// `out` as ASCII digits.
inline bool digit_run(std::u32string_view s, std::size_t& i, std::string& out, std::size_t& digits) {
  auto value = [&s](std::size_t k) { return k < s.size() ? normalise::decimal_digit_value(s[k]) : -1; };
  digits = 0;
  while (i < s.size()) {
    if (value(i) >= 0) {
      out.push_back(static_cast<char>('0' + value(i++)));
      ++digits;
    } else if (s[i] == U'_' && digits > 0 && value(i + 1) >= 0) {
      ++i;
    } else if (s[i] == U'_') {
      return false;
    } else {
      break;
    }
  }
  return true;
}

// The text after trimming, with one leading rupee sign (U+20B9, or "Rs." / "Rs" / "INR" in
// any letter case) and one trailing "/-" cut off, each with the white space beside it;
// `marked` tells whether anything was cut.
inline std::string without_rupee_marks(std::string_view text, bool& marked) {
  std::u32string s = normalise::to_u32(normalise::trim(text));
  auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; };
  auto cut_front = [&](std::u32string_view sign) {
    if (s.size() < sign.size()) return false;
    for (std::size_t k = 0; k < sign.size(); ++k) {
      if (lower(s[k]) != sign[k]) return false;
    }
    s.erase(0, sign.size());
    return true;
  };
  marked = cut_front(U"\u20B9") || cut_front(U"rs.") || cut_front(U"rs") || cut_front(U"inr");
  std::string rest = normalise::trim(normalise::to_utf8(s));
  if (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, "/-") == 0) {
    rest = normalise::trim(std::string_view(rest).substr(0, rest.size() - 2));
    marked = true;
  }
  return rest;
}

// The field's value by its grammar: the rupee marks cut off, nothing left after trimming and
// removing the commas gives 0 (refused when a mark was cut: a sign with no amount);
// otherwise the text, white space around it ignored, must be a number.
inline std::optional<double> reference_amount(std::string_view text, bool& marked) {
  std::string t = without_rupee_marks(text, marked);
  t.erase(std::remove(t.begin(), t.end(), ','), t.end());
  if (t.empty()) return marked ? std::nullopt : std::optional<double>(0.0);
  const std::u32string s = normalise::to_u32(normalise::trim(t));
  std::string plain;
  std::size_t i = 0, a = 0, b = 0, e = 0;
  if (i < s.size() && (s[0] == U'+' || s[0] == U'-')) plain.push_back(static_cast<char>(s[i++]));
  if (!digit_run(s, i, plain, a)) return std::nullopt;
  if (i < s.size() && s[i] == U'.') {
    plain.push_back('.');
    ++i;
    if (!digit_run(s, i, plain, b)) return std::nullopt;
  }
  if (a + b == 0) return std::nullopt;
  if (i < s.size() && (s[i] == U'e' || s[i] == U'E')) {
    plain.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) plain.push_back(static_cast<char>(s[i++]));
    if (!digit_run(s, i, plain, e) || e == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return std::strtod(plain.c_str(), nullptr);
}

}  // namespace budget_amount_detail

inline void budget_amount_one_input(const std::uint8_t* data, std::size_t size) {
  using namespace budget_amount_detail;
  const std::string_view text = as_text(data, size);

  const auto amount = analysis::parse_non_negative_number(text);
  const double stored = analysis::read_budget_amount(text);
  check(std::isfinite(stored), "a stored amount reads as a number that is not finite");

  bool marked = false;
  const auto reference = reference_amount(text, marked);
  const bool acceptable =
      reference && std::isfinite(*reference) && !(*reference < 0) && *reference <= analysis::LARGEST_AMOUNT;
  check(amount.has_value() == acceptable, "amount accepted or refused against the field grammar");
  if (!amount) return;
  check(*amount == *reference, "amount differs from the field grammar's value");
  // Stored amounts are number text: the stored reading knows no rupee marks.
  if (!marked) check(stored == *amount, "the stored reading differs from the field reading");

  // Saved as number text and read back (both readers) it is the same double.
  const std::string saved = normalise::number_text(*amount);
  check(analysis::read_budget_amount(saved) == *amount, "saved amount text reads back differently");
  const auto again = analysis::parse_non_negative_number(saved);
  check(again && *again == *amount, "saved amount text is refused or changed as a field");
}

}  // namespace kav::fuzz
