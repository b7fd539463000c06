#include "app/normalise/money.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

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

// The integer part of an amount written with grouping commas: the last three digits after
// a comma, before them groups of two (Indian, "1,00,540") or of three (Western, "100,540"),
// the first group 1 to 2 or 1 to 3 digits and not starting with 0.
bool grouped_integer(std::string_view s) {
  if (s.find(',') == std::string_view::npos) return false;
  std::vector<std::size_t> sizes;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    const std::string_view group = s.substr(start, comma == std::string_view::npos ? s.npos : comma - start);
    if (group.empty()) return false;
    for (const char c : group) {
      if (c < '0' || c > '9') return false;
    }
    sizes.push_back(group.size());
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (s[0] == '0' || sizes.back() != 3) return false;
  const auto inner_all = [&](std::size_t size) {
    for (std::size_t k = 1; k + 1 < sizes.size(); ++k) {
      if (sizes[k] != size) return false;
    }
    return true;
  };
  const bool indian = sizes.front() <= 2 && inner_all(2);
  const bool western = sizes.front() <= 3 && inner_all(3);
  return indian || western;
}

// The amount without its grouping commas when it is [+|-] grouped digits [. digits];
// nothing when it is not written so.
std::optional<std::string> without_grouping(std::string_view s) {
  const std::size_t sign = s.size() > 0 && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  const std::size_t stop = s.find('.');
  const std::string_view integer = s.substr(sign, stop == std::string_view::npos ? s.npos : stop - sign);
  if (!grouped_integer(integer)) return std::nullopt;
  if (stop != std::string_view::npos) {
    for (const char c : s.substr(stop + 1)) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  std::string out;
  for (const char c : s) {
    if (c != ',') out.push_back(c);
  }
  return out;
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
  if (!plain_decimal(t)) {
    std::optional<std::string> plain = without_grouping(t);
    if (!plain) return std::string(text);
    t = std::move(*plain);
  }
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
