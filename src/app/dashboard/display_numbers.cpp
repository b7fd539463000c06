/*
 * Writes doubles as plain decimal text for the page and decides whether an amount rounds to more
 * than zero.
 */
#include "app/dashboard/display_numbers.hpp"

#include <charconv>
#include <cmath>

#include "app/analysis/insights.hpp"
#include "app/normalise/money.hpp"

namespace kav::dashboard {

std::string money_text(double value) {
  if (!std::isfinite(value)) return "0";
  // Large enough for every finite double without an exponent: the largest has 309 digits before
  // the point, the smallest some 325 characters after it.
  char buf[512];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

std::string figure_text(double value) {
  if (!std::isfinite(value)) return "0";
  char buf[512];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, 2);
  if (res.ec != std::errc()) return "0";
  std::string_view fixed(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t dot = fixed.find('.');
  // Two decimals were asked for, so a dot is always found: 1234.5 gives "1234.50", whose decimals
  // "50" become "5".
  std::string_view decimals = fixed.substr(dot + 1);
  while (!decimals.empty() && decimals.back() == '0') decimals.remove_suffix(1);
  std::string out = normalise::group_indian_digits(fixed.substr(0, dot));
  if (!decimals.empty()) {
    out.push_back('.');
    out.append(decimals);
  }
  // The digits came from the absolute value, so the sign is added last.
  if (value < 0 && out != "0") out.insert(out.begin(), '-');
  return out;
}

bool shows_positive(double amount) { return analysis::round_to_hundredths(amount) > 0; }

}  // namespace kav::dashboard
