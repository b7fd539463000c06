/*
 * Checks hex output digit by digit at chosen places, then decoding, both as a round trip and on
 * malformed text.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav::base {
namespace {

TEST(Hex, EncodesEveryByteAsTwoDigits) {
  const std::string all_bytes = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
  }();
  const std::string hex = to_hex(all_bytes);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  // Bytes 0x7F to 0x81 straddle the point where a signed char turns negative, which a careless
  // conversion would get wrong.
  EXPECT_EQ(hex.substr(0x7F * 2, 6), "7f8081");
  EXPECT_EQ(hex.substr(508), "feff");
  EXPECT_EQ(from_hex(hex), all_bytes);  // and back
  EXPECT_EQ(to_hex(""), "");

  std::string upper;
  append_hex(upper, 0xAB, HexCase::upper);
  append_hex(upper, 0x0F, HexCase::upper);
  EXPECT_EQ(upper, "AB0F");
}

TEST(Hex, DecodesOnlyPairsOfDigits) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::string()},
      {"00ff", std::string("\x00\xff", 2)},
      {"DeadBEEF", std::string("\xde\xad\xbe\xef")},
      {"abc", std::nullopt},  // odd length
      {"0g", std::nullopt},   // g is no digit
      {"0 ", std::nullopt},
      {"-1", std::nullopt},
      {"0x", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(from_hex(text), bytes) << text;
  // The characters just before and after 0-9, A-F and a-f, where a range check that is off by one
  // would show.
  for (char c : std::string("/:@G`g")) {  // neighbours of the ranges
    EXPECT_EQ(hex_digit_value(c), -1) << c;
    EXPECT_FALSE(is_hex_digit(c)) << c;
  }
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
}

}  // namespace
}  // namespace kav::base
