#include "app/normalise/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

namespace kav::normalise {
namespace {

TEST(Unicode, WhiteSpaceIsTheWhiteSpaceProperty) {
  // The 25 code points with the White_Space property.
  const std::u32string spaces =
      U"\t\n\v\f\r \x85\xa0\x1680"
      U"\x2000\x2001\x2002\x2003\x2004\x2005\x2006\x2007\x2008\x2009\x200a"
      U"\x2028\x2029\x202f\x205f\x3000";
  ASSERT_EQ(spaces.size(), 25u);
  for (char32_t c : spaces) EXPECT_TRUE(is_space(c)) << std::hex << static_cast<unsigned>(c);
  // The information separators U+001C to U+001F are controls, not white space; nor are
  // ZWSP, U+FEFF and U+180E.
  for (char32_t c : {U'a', U'_', char32_t(0x1C), char32_t(0x1D), char32_t(0x1E), char32_t(0x1F),
                     char32_t(0x200B), char32_t(0xFEFF), char32_t(0x180E)})
    EXPECT_FALSE(is_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Unicode, DecimalDigitsOfAnyScript) {
  EXPECT_TRUE(is_decimal_digit(U'7'));
  EXPECT_TRUE(is_decimal_digit(0x096B));   // Devanagari five
  EXPECT_TRUE(is_decimal_digit(0xFF13));   // full-width three
  EXPECT_FALSE(is_decimal_digit(0x00B2));  // superscript two
  EXPECT_FALSE(is_decimal_digit(0x2163));  // Roman numeral four
  EXPECT_TRUE(has_decimal_digit("Batch \u0967"));
  EXPECT_FALSE(has_decimal_digit("Paracetamol\u00B2"));
  EXPECT_FALSE(has_decimal_digit(""));
  EXPECT_EQ(decimal_digit_value(U'7'), 7);
  EXPECT_EQ(decimal_digit_value(0x096B), 5);
  EXPECT_EQ(decimal_digit_value(0x0660), 0);  // Arabic-Indic zero
  EXPECT_EQ(decimal_digit_value(0x00B2), -1);
  EXPECT_EQ(decimal_digit_value(U'a'), -1);
}

TEST(Unicode, TrimAndCollapse) {
  struct Case {
    std::string in, trimmed, collapsed;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t\n", "", ""},
      {"abc", "abc", "abc"},
      {"\u00a0 a  b\u3000", "a  b", "a b"},
      {"\u2003Issue\n\nNo:\u00a0 7\u0085", "Issue\n\nNo:\u00a0 7", "Issue No: 7"},
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},  // ZWSP is no white space
      {"\x1c"
       "a \x1d\x1e"
       "b\x1f",
       "\x1c"
       "a \x1d\x1e"
       "b\x1f",
       "\x1c"
       "a \x1d\x1e"
       "b\x1f"},  // information separators are no white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(collapse_space(c.in), c.collapsed) << c.in;
  }
}

TEST(Unicode, CaseMappingAndNfkc) {
  EXPECT_EQ(to_lower("ÄBC İ"), "äbc i\u0307");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(case_fold("Straße ΣΟΣ"), "strasse σοσ");
  EXPECT_EQ(nfkc("\uFF21\uFF22\u00a0\uFB01\u00B2"), "AB fi2");
}

TEST(Unicode, InvalidUtf8ReadsAsReplacement) {
  const std::string bad = std::string("a\xff") + "b\xc3";
  EXPECT_EQ(to_u32(bad), std::u32string(U"a\xfffd"
                                        U"b\xfffd"));
  EXPECT_EQ(trim(" " + bad + " "), "a\uFFFDb\uFFFD");
  EXPECT_EQ(collapse_space(bad), "a\uFFFDb\uFFFD");
  EXPECT_EQ(to_upper(bad), "A\uFFFDB\uFFFD");
  EXPECT_EQ(to_utf8(U"\U0001F600€"), "\U0001F600€");
}

// Stored names and texts were decoded by ICU before: every malformed sequence must still
// give the same replacement characters, one for each piece that ICU replaces.
TEST(Unicode, MalformedBytesReadAsIcuReadsThem) {
  const auto icu_read = [](const std::string& s) {
    std::u32string out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    for (int32_t i = 0; i < static_cast<int32_t>(s.size());) {
      UChar32 c;
      U8_NEXT(p, i, static_cast<int32_t>(s.size()), c);
      out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
  };
  // Every lead and second byte, with the third and fourth bytes at the edges of the ranges
  // that matter; each text also cut short after one, two, three and four bytes.
  const unsigned char tails[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xE2};
  for (int b0 = 0x80; b0 < 0x100; ++b0) {
    for (int b1 = 0; b1 < 0x100; ++b1) {
      for (unsigned char b2 : tails) {
        for (unsigned char b3 : tails) {
          const char bytes[] = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                                static_cast<char>(b3), 'z'};
          for (std::size_t n = 1; n <= sizeof bytes; ++n) {
            const std::string s(bytes, n);
            ASSERT_EQ(to_u32(s), icu_read(s))
                << b0 << " " << b1 << " " << int{b2} << " " << int{b3} << " /" << n;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kav::normalise
