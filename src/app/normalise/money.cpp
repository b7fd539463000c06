#include "app/normalise/money.hpp"

#include <charconv>
#include <cmath>

#include "app/normalise/numbers.hpp"
#include "app/normalise/unicode.hpp"

namespace kav::normalise {

namespace {

constexpr std::string_view kRupee = "\u20B9";

// [+|-] digits [. digits], or digits after a leading full stop; nothing else.
bool plain_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  int digits = 0, stops = 0;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9')
      ++digits;
    else if (s[i] == '.' && stops == 0)
      ++stops;
    else
      return false;
  }
  return digits > 0;
}

}  // namespace

std::string group_indian_digits(std::string_view digits) {
  if (digits.size() <= 3) return std::string(digits);
  const std::string_view head = digits.substr(0, digits.size() - 3);
  const std::size_t first = head.size() % 2 == 0 ? 2 : 1;
  std::string out(head.substr(0, first));
  for (std::size_t k = first; k < head.size(); k += 2) {
    out.push_back(',');
    out.append(head.substr(k, 2));
  }
  out.push_back(',');
  out.append(digits.substr(digits.size() - 3));
  return out;
}

std::string format_inr(double value) {
  // Not a finite amount: shown as the number text itself.
  if (!std::isfinite(value)) return number_text(value);

  // Fixed point with two decimals, rounded from the exact binary value.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, 2);
  std::string_view fixed(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t dot = fixed.find('.');
  std::string_view integer = fixed.substr(0, dot);
  std::string_view decimals = fixed.substr(dot + 1);

  const std::string grouped = group_indian_digits(integer);

  std::string out;
  if (value < 0) out.push_back('-');
  out += kRupee;
  out += grouped;
  out.push_back('.');
  out += decimals;
  return out;
}

std::string format_inr_text(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return format_inr(0.0);
  if (!plain_decimal(t)) return std::string(text);
  std::string_view body = t;
  bool negative = false;
  if (body[0] == '-' || body[0] == '+') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string normal(1, '0');  // reads ".5" and "5." alike
  normal.append(body);
  if (normal.back() == '.') normal.push_back('0');
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), v, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) return std::string(text);
  if (ec != std::errc() || ptr != normal.data() + normal.size()) return std::string(text);
  return format_inr(negative ? -v : v);
}

}  // namespace kav::normalise
