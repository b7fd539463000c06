/*
 * Decodes, checks, repairs and writes UTF-8. Reading rests on scan, which measures how far the
 * bytes at a position follow a well-formed sequence. decode_utf8 turns a complete one into a code
 * point, and next_code_point skips an incomplete one as a single U+FFFD. Validation and repair are
 * loops over these two.
 */
#include "base/utf8.hpp"

namespace kav::base {

namespace {

// The range the second byte of a sequence led by `b0` must lie in (none for a byte that
// leads no sequence): narrower than 80..BF where overlong forms, surrogates or values
// beyond U+10FFFF would begin.
struct SecondByte {
  // The default range is empty: no byte is both at least 1 and at most 0, so scan refuses whatever
  // follows a byte that leads nothing.
  unsigned char lo = 1, hi = 0;
};

SecondByte second_byte_range(unsigned char b0) {
  if (b0 >= 0xC2 && b0 <= 0xDF) return {0x80, 0xBF};
  if (b0 == 0xE0) return {0xA0, 0xBF};
  // Has to come before the E1..EF test, which would also match ED and let surrogates through: ED
  // A0 80 would read as U+D800.
  if (b0 == 0xED) return {0x80, 0x9F};
  if (b0 >= 0xE1 && b0 <= 0xEF) return {0x80, 0xBF};
  if (b0 == 0xF0) return {0x90, 0xBF};
  if (b0 == 0xF4) return {0x80, 0x8F};
  if (b0 >= 0xF1 && b0 <= 0xF3) return {0x80, 0xBF};
  return {};
}

// Meaningful only for a lead byte that second_byte_range accepts; scan asks after that check.
std::size_t sequence_length(unsigned char b0) { return b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4; }

// How many bytes from s[i] on belong to the sequence led by s[i] (at least 1); `complete`
// tells whether they form the whole sequence.
std::size_t scan(std::string_view s, std::size_t i, bool& complete) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char b0 = at(0);
  complete = b0 < 0x80;
  if (complete) return 1;
  const SecondByte second = second_byte_range(b0);
  const std::size_t left = s.size() - i;
  // A wrong second byte is not consumed, as it may itself start a character.
  if (left < 2 || at(1) < second.lo || at(1) > second.hi) return 1;
  const std::size_t length = sequence_length(b0);
  std::size_t k = 2;
  while (k < length && k < left && is_utf8_continuation(at(k))) ++k;
  // For "\xE2\x82" the loop stops at k = 2 of length 3: two bytes belong together, but the
  // sequence is incomplete.
  complete = k == length;
  return k;
}

}  // namespace

std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  bool complete = false;
  const std::size_t n = scan(s, i, complete);
  // `cp` stays untouched on failure.
  if (!complete) return 0;
  const auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1:
      cp = at(0);
      break;
    case 2:
      cp = ((at(0) & 0x1F) << 6) | (at(1) & 0x3F);
      break;
    case 3:
      // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
      cp = ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
      break;
    default:
      cp = ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
  }
  return n;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  char32_t cp = 0;
  if (const std::size_t n = decode_utf8(s, i, cp); n > 0) {
    i += n;
    return cp;
  }
  bool complete = false;
  // scan returns at least 1, so `i` advances on malformed input too and the callers' loops end.
  i += scan(s, i, complete);
  return kReplacementCharacter;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // U+FFFD takes three bytes, so replacing a single bad byte adds two; the 8 spare bytes cover
  // four of these before the string has to grow.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) append_utf8(out, next_code_point(s, i));
  return out;
}

void append_utf8_multibyte(std::string& out, char32_t cp) {
  // Replaced before the width is chosen, so that U+FFFD goes through the three-byte branch.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t utf8_prefix_length(std::string_view s, std::size_t n) {
  while (n > 0 && n < s.size() && is_utf8_continuation(static_cast<unsigned char>(s[n]))) --n;
  return n;
}

}  // namespace kav::base
