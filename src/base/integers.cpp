/*
 * Parses decimal text in two stages: read_digits gathers an unsigned magnitude and notes overflow,
 * and the public functions apply the sign, the range of their type and the caller's OutOfRange
 * choice.
 */
#include "base/integers.hpp"

#include <limits>

namespace kav::base {

namespace {

// The digits' value, or nothing for an empty text or one with a non-digit; `overflow` is
// set (and the value is the type's largest) when it does not fit.
std::optional<std::uint64_t> read_digits(std::string_view text, bool& overflow) {
  overflow = false;
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. After 1844674407370955161 a digit 5 still
    // fits and gives the largest value, while a 6 overflows.
    if (value > (max - digit) / 10) {
      overflow = true;
      // The loop goes on after an overflow, so a later non-digit still makes the text invalid
      // instead of clamped.
      value = max;
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_digits(std::string_view text, OutOfRange out_of_range) {
  bool overflow = false;
  const std::optional<std::uint64_t> value = read_digits(text, overflow);
  if (overflow && out_of_range == OutOfRange::none) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_int64(std::string_view text, OutOfRange out_of_range) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // Only one sign is removed: "+" leaves an empty text and "--5" a non-digit, and both give
    // nothing.
    text.remove_prefix(1);
  }
  bool overflow = false;
  const std::optional<std::uint64_t> magnitude = read_digits(text, overflow);
  if (!magnitude) return std::nullopt;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The negative side reaches one further, to 2^63.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(max);
  if (overflow || *magnitude > limit) {
    if (out_of_range == OutOfRange::none) return std::nullopt;
    return negative ? min : max;
  }
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  // 2^63 does not fit the signed type, so it cannot be cast and negated like the others.
  return *magnitude == limit ? min : -static_cast<std::int64_t>(*magnitude);
}

}  // namespace kav::base
