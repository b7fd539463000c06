/*
 * Checks parsing, lookup and encoding through exact expected results. Parsing runs over a table of
 * raw texts and compares whole pair lists, so a lost duplicate or a changed order fails, and the
 * text is printed to tell which row it was.
 */
#include "app/shell/params.hpp"

#include <gtest/gtest.h>

namespace kav::shell {
namespace {

using Pairs = std::vector<Params::Pair>;

TEST(ParamsTest, ParsesRawTextKeepingOrderAndEveryPair) {
  struct Case {
    std::string text;
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"a=1&a=1&a=1", {{"a", "1"}, {"a", "1"}, {"a", "1"}}},  // identical pairs all kept
      {"q=a+b&r=a%20b", {{"q", "a b"}, {"r", "a b"}}},
      {"x=%41%2b%2B%3d", {{"x", "A++="}}},
      {"d=x=y", {{"d", "x=y"}}},
      {"flag&e=", {{"flag", ""}, {"e", ""}}},
      {"&&a=1&", {{"a", "1"}}},
      {"=v", {{"", "v"}}},
      {"%E2%82%B9+sign=%E0%A5%AB", {{"\xE2\x82\xB9 sign", "\xE0\xA5\xAB"}}},
      {"bad=%zz%4&pct=%", {{"bad", "%zz%4"}, {"pct", "%"}}},
      {"f_medicine_name=A%26B&f_medicine_name=C", {{"f_medicine_name", "A&B"}, {"f_medicine_name", "C"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Params::parse_urlencoded(c.text).pairs(), c.expected) << c.text;
  }
}

TEST(ParamsTest, LookupsByName) {
  // "b" comes twice with different values around "a", so taking the last value or sorting the
  // names would show.
  const Params p = Params::parse_urlencoded("b=1&a=2&b=3&c=");
  EXPECT_TRUE(p.has("c"));
  EXPECT_FALSE(p.has("z"));
  EXPECT_EQ(p.first("b"), "1");
  EXPECT_EQ(p.first("z"), std::nullopt);
  EXPECT_EQ(p.get("c", "fallback"), "");  // present but empty is not absent
  EXPECT_EQ(p.get("z", "fallback"), "fallback");
  EXPECT_EQ(p.all("b"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(p.first_values(), (Pairs{{"b", "1"}, {"a", "2"}, {"c", ""}}));
}

TEST(ParamsTest, EncodeThenDecodeGivesTheText) {
  // The samples mix separators, a lone '%', bytes above 0x7F and the four unreserved marks.
  for (const std::string text : {"a b&c=d+e%", "\xE2\x82\xB9 12/03", "plain-text_1.2~"}) {
    const std::string encoded = url_encode(text);
    // '%' is absent from this list because the escapes themselves contain it.
    EXPECT_EQ(encoded.find_first_of(" &=+/"), std::string::npos) << encoded;
    EXPECT_EQ(url_decode(encoded), text);
  }
  EXPECT_EQ(url_encode("a b&c"), "a%20b%26c");
  EXPECT_EQ(url_decode("a+b", false), "a+b");
}

}  // namespace
}  // namespace kav::shell
