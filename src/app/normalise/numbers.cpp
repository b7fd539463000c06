#include "app/normalise/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "app/normalise/unicode.hpp"

namespace kav::normalise {

double parse_number(std::string_view text) {
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return 0.0;

  // Only ASCII digits, full stops and hyphen-minus survive.
  std::string kept;
  kept.reserve(trimmed.size());
  for (char c : trimmed)
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') kept.push_back(c);

  // [-] digits with at most one full stop and at least one digit.
  std::size_t i = 0;
  if (!kept.empty() && kept[0] == '-') i = 1;
  int digits = 0, stops = 0;
  for (std::size_t j = i; j < kept.size(); ++j) {
    if (kept[j] == '.')
      ++stops;
    else if (kept[j] == '-')
      return 0.0;
    else
      ++digits;
  }
  if (digits == 0 || stops > 1) return 0.0;

  const bool negative = i == 1;
  // "0" in front and behind a lone full stop read ".5" and "5." alike.
  std::string body(1, '0');
  body.append(kept, i);
  if (body.back() == '.') body.push_back('0');
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero (as a plain decimal reader does).
    bool nonzero_integer_part = false;
    for (char c : body) {
      if (c == '.') break;
      if (c != '0') nonzero_integer_part = true;
    }
    value = nonzero_integer_part ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return 0.0;
  }
  return negative ? -value : value;
}

std::string number_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  std::string out;
  std::size_t p = 0;
  if (sci[p] == '-') {
    out.push_back('-');
    ++p;
  }
  std::string digits;
  std::size_t e_pos = sci.find('e', p);
  for (std::size_t k = p; k < e_pos; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  // Trailing zeros of the digits carry nothing (to_chars gives none, but be safe).
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());

  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      if (exponent + 1 >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
        out += ".0";
      } else {
        out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(exponent + 1));
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }

  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  int a = exponent < 0 ? -exponent : exponent;
  if (a < 10) out.push_back('0');
  out += std::to_string(a);
  return out;
}

}  // namespace kav::normalise
