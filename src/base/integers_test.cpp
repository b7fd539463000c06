/*
 * Feeds tables of texts to parse_int64 and parse_digits, reading every text twice: once with the
 * default range handling and once with OutOfRange::clamp. The tables keep two kinds of failure
 * apart. A malformed text gives nothing in both readings, while a whole number beyond the type's
 * range gives nothing by default and the nearest limit when clamped.
 */
#include "base/integers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kav::base {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();

// A text with what it reads as, beyond the range giving nothing and with OutOfRange::clamp.
template <typename T>
struct Case {
  std::string text;
  // An empty `clamped` marks a malformed text; an empty `strict` beside a filled `clamped` marks
  // an overflow.
  std::optional<T> strict, clamped;
};

TEST(Integers, SignedTextMustBeAWholeNumber) {
  // 9223372036854775807 still fits, one more clamps to kMax. The sign picks the limit, and an x
  // after an overflow still makes the text malformed, so clamping may not be decided before the
  // whole text is read.
  const std::vector<Case<std::int64_t>> cases = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"007", 7, 7},
      {"+7", 7, 7},
      {"-3", -3, -3},
      {"-0", 0, 0},
      {"9223372036854775807", kMax, kMax},
      {"9223372036854775808", std::nullopt, kMax},
      {"-9223372036854775808", kMin, kMin},
      {"-9223372036854775809", std::nullopt, kMin},
      {"99999999999999999999", std::nullopt, kMax},
      {"-99999999999999999999", std::nullopt, kMin},
      {"18446744073709551616", std::nullopt, kMax},  // beyond even the unsigned range
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"12x", std::nullopt, std::nullopt},
      {"99999999999999999999x", std::nullopt, std::nullopt},  // a non-digit after an overflow
      {"1.5", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"\xD9\xA3", std::nullopt, std::nullopt},  // an Arabic-Indic digit is not ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_int64(c.text), c.strict) << c.text;
    EXPECT_EQ(parse_int64(c.text, OutOfRange::clamp), c.clamped) << c.text;
  }
}

TEST(Integers, DigitsTakeNoSign) {
  // A leading plus is refused here, though parse_int64 takes "+7". With no negative numbers, an
  // overflow can only clamp upwards, to kUMax.
  const std::vector<Case<std::uint64_t>> cases = {
      {"0", 0, 0},
      {"1048576", 1048576, 1048576},
      {"18446744073709551615", kUMax, kUMax},
      {"18446744073709551616", std::nullopt, kUMax},
      {"999999999999999999999999", std::nullopt, kUMax},
      {"+1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"12 ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_digits(c.text), c.strict) << c.text;
    EXPECT_EQ(parse_digits(c.text, OutOfRange::clamp), c.clamped) << c.text;
  }
}

}  // namespace
}  // namespace kav::base
