/*
 * Checks encoding and decoding against known pairs, a round trip and refused texts.
 */
#include "base/base64url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kav::base {
namespace {

TEST(Base64url, KnownTextsAndEveryByteBack) {
  struct Case {
    std::string bytes, text;
  };
  // The texts cover each remainder of three bytes, and the last one reaches both special
  // characters: its bits split into 62, 63, 62, 63.
  const Case cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string text = base64url_encode(all);
  for (char c : text) EXPECT_TRUE(is_base64url_char(c)) << c;
  EXPECT_EQ(base64url_decode(text), all);
}

TEST(Base64url, RefusesForeignCharactersAndImpossibleLengths) {
  // "Z" and "Zm9vY" use valid characters only and fail by length, one more than a multiple of
  // four.
  for (const char* bad : {"Zm9v=", "Zm+v", "Zm/v", "Z", "Zm9vY", "Zm 9"}) {
    EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
  }
  EXPECT_FALSE(is_base64url_char('='));
  EXPECT_FALSE(is_base64url_char('+'));
}

}  // namespace
}  // namespace kav::base
