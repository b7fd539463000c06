/*
 * Checks the UTF-8 functions with byte strings written out as escapes. Decoding is tested first,
 * sequence by sequence, then whole texts are read through next_code_point and compared with the
 * repaired form. Encoding is checked by decoding its result again, and the last test cuts a
 * mixed-width text at every possible length. The rows lie mostly at the edges where a form becomes
 * overlong, a surrogate or too large.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav::base {
namespace {

// Ends on malformed input only because next_code_point moves `i` forward each time.
std::u32string read_all(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
  return out;
}

TEST(Utf8, DecodesOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    std::size_t length;  // 0: none
    char32_t cp;
  };
  // The NUL row gives its length explicitly, since a string built from a plain literal would end
  // at the zero byte and be empty.
  const std::vector<Case> cases = {
      {"A", 1, U'A'},
      {std::string("\0", 1), 1, 0},
      {"\xC3\xA9", 2, U'é'},
      {"\xE2\x82\xAC", 3, U'€'},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC2\x80", 2, 0x80},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xC0\x80", 0, 0},          // overlong NUL
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong four-byte form
      {"\xED\xA0\x80", 0, 0},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\x80", 0, 0},      // lone continuation
      {"\xE2\x82", 0, 0},  // cut short
      {"\xE2\x82Z", 0, 0},
      {"\xFF", 0, 0},
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(decode_utf8(c.bytes, 0, cp), c.length) << c.bytes;
    // A failed decode yields no code point, so there is nothing to compare.
    if (c.length > 0) {
      EXPECT_EQ(cp, c.cp) << c.bytes;
    }
    // Each row holds at most one sequence and no row is empty, so the text is valid exactly when
    // the decoded length covers all its bytes.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.length == c.bytes.size()) << c.bytes;
  }
  char32_t cp = 0;
  EXPECT_EQ(decode_utf8("x\xC3\xA9", 1, cp), 2u);  // from an offset
  EXPECT_EQ(cp, U'é');
}

TEST(Utf8, MalformedBytesReadAsOneReplacementPerBrokenSequence) {
  // In "\xED\xA0\x80", A0 is above 9F, the highest second byte allowed after ED, so ED stands
  // alone; A0 and 80 lead nothing, which makes three replacements.
  const std::vector<std::pair<std::string, std::u32string>> cases = {
      {"a\xC3\xA9z", U"aéz"},
      {"\xE2\x82", U"\uFFFD"},                  // one cut-off sequence
      {"\xE2\x82z", U"\uFFFDz"},                // cut short by an ASCII byte
      {"\xF0\x9F\x98", U"\uFFFD"},              // three of four bytes
      {"\xFF\xFE", U"\uFFFD\uFFFD"},            // bytes that lead nothing
      {"\xC0\x80", U"\uFFFD\uFFFD"},            // overlong: each byte alone
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate: each byte alone
      {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x80\x80", U"\uFFFD\uFFFD"},
      {"\xE2\x82\xE2\x82\xAC", U"\uFFFD€"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(read_all(bytes), expected) << bytes;
    // The expected code points are encoded again, so one table checks both the reading and the
    // repaired bytes.
    std::string valid;
    for (char32_t cp : expected) append_utf8(valid, cp);
    EXPECT_EQ(to_valid_utf8(bytes), valid) << bytes;
  }
}

TEST(Utf8, EncodesEveryCodePointAndReplacesTheImpossibleOnes) {
  // Neighbours on both sides of each change in width (7F/80, 7FF/800, FFFF/10000), and D7FF and
  // E000 around the surrogates.
  for (char32_t cp :
       {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xD7FF},
        char32_t{0xE000}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string out;
    append_utf8(out, cp);
    char32_t back = 0;
    // Without a full decode `back` would say nothing about the encoder, hence ASSERT.
    ASSERT_EQ(decode_utf8(out, 0, back), out.size()) << static_cast<unsigned>(cp);
    EXPECT_EQ(back, cp);
  }
  for (char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string out;
    append_utf8(out, cp);
    EXPECT_EQ(out, "\xEF\xBF\xBD") << static_cast<unsigned>(cp);
  }
}

TEST(Utf8, PrefixLengthNeverEndsInsideACharacter) {
  // Characters start at bytes 0, 1 and 3, and the text ends at 6. A cut at 5 would split the €, so
  // it moves back over 82 to 3.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a é €
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(utf8_prefix_length(text, n), expected) << n;
}

}  // namespace
}  // namespace kav::base
