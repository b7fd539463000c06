#pragma once
// Byte-level UTF-8: reading and writing one character, and character boundaries.
// Well-formed means as Unicode defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short. Pure functions.
#include <cstddef>
#include <string>
#include <string_view>

namespace kav::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Length of the well-formed sequence at s[i] (i < s.size()) with its code point in `cp`,
// or 0 when the bytes there form none.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

// The code point at s[i] (i < s.size()); `i` moves past it. Malformed bytes read as U+FFFD,
// one for each longest run that starts a well-formed sequence but does not complete it
// ("\xE2\x82" gives one, "\xFF\xFE" two), as ICU and browsers read them.
char32_t next_code_point(std::string_view s, std::size_t& i);

// True when every byte of `s` belongs to a well-formed sequence.
bool is_valid_utf8(std::string_view s);
// `s` with each malformed run replaced by U+FFFD as next_code_point reads it; the text
// itself when it is well-formed.
std::string to_valid_utf8(std::string_view s);

void append_utf8_multibyte(std::string& out, char32_t cp);

// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value beyond U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else {
    append_utf8_multibyte(out, cp);
  }
}

// True for a byte that continues a sequence (10xxxxxx).
constexpr bool is_utf8_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The longest length of at most `n` bytes (n <= s.size()) that does not end inside a
// sequence: `n` moved back over continuation bytes.
std::size_t utf8_prefix_length(std::string_view s, std::size_t n);

}  // namespace kav::base
