#include "base/ascii.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace kav::base {
namespace {

TEST(Ascii, LowerCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(to_lower_ascii("Host:LOCALHOST:5000 [Z] @ `"), "host:localhost:5000 [z] @ `");
  EXPECT_EQ(to_lower_ascii("ÄÖÜ É \xC4\xB0"), "ÄÖÜ É \xC4\xB0");  // UTF-8 bytes untouched
  EXPECT_EQ(to_lower_ascii(std::string("\xC0\xDE\0A", 4)), std::string("\xC0\xDE\0a", 4));
  EXPECT_EQ(to_lower_ascii(U'Q'), U'q');
  EXPECT_EQ(to_lower_ascii(U'Ä'), U'Ä');
  EXPECT_EQ(to_lower_ascii(char32_t{'A' + 0x100}), char32_t{'A' + 0x100});  // only the low byte is A
}

TEST(Ascii, ComparesIgnoringOnlyAsciiCase) {
  // a, b, equal, a starts with b, a ends with b
  const std::vector<std::tuple<std::string, std::string, bool, bool, bool>> cases = {
      {"Drug", "DRUG", true, true, true},
      {"surgical", "SURGICAL", true, true, true},
      {"DRUGS", "DRUG", false, true, false},
      {"DRU", "DRUG", false, false, false},
      {"", "", true, true, true},
      {"x", "", false, true, true},
      {"Report.PDF", ".pdf", false, false, true},
      {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", "application/x-www-form-urlencoded", false, true,
       false},
      {"ä", "Ä", false, false, false},  // not ASCII: matches only itself
      {"[", "{", false, false, false},  // 0x5B and 0x7B differ by the case bit but are no letters
      {"@", "`", false, false, false},
  };
  for (const auto& [a, b, equal, starts, ends] : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(a, b), equal) << a << " / " << b;
    EXPECT_EQ(equals_ignoring_ascii_case(b, a), equal) << b << " / " << a;
    EXPECT_EQ(starts_with_ignoring_ascii_case(a, b), starts) << a << " / " << b;
    EXPECT_EQ(ends_with_ignoring_ascii_case(a, b), ends) << a << " / " << b;
  }
}

}  // namespace
}  // namespace kav::base
