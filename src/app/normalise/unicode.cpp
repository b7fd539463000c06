/*
 * Classifies characters and trims, collapses, case-maps and normalises UTF-8 text, with character
 * properties taken from ICU. Trimming, collapsing and the digit search step through the bytes with
 * base::next_code_point, while case mapping and NFKC convert to an ICU string and back. Malformed
 * bytes come out as U+FFFD on both routes.
 */
#include "app/normalise/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "base/utf8.hpp"

namespace kav::normalise {

namespace {

// Valid UTF-8 for `s`: the text itself, or a copy with bad bytes replaced.
std::string sanitized(std::string_view s) {
  if (base::is_valid_utf8(s)) return std::string(s);
  std::string out;
  // A bad byte can grow into the three bytes of U+FFFD, so the extra room is only a first guess
  // and the string may still grow.
  out.reserve(s.size() + 8);
  // The loop has no increment of its own: next_code_point moves i past what it has read. The other
  // decoding loops here rely on this too.
  for (std::size_t i = 0; i < s.size();) base::append_utf8(out, base::next_code_point(s, i));
  return out;
}

icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

// This tests the White_Space property. ICU's u_isspace would also accept the information
// separators U+001C to U+001F.
bool is_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

bool is_decimal_digit(char32_t cp) { return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER; }

int decimal_digit_value(char32_t cp) {
  return is_decimal_digit(cp) ? u_charDigitValue(static_cast<UChar32>(cp)) : -1;
}

bool has_decimal_digit(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // ASCII is decided on the byte itself, which spares the decoding and the ICU lookup for
    // ordinary text.
    if (b < 0x80) {
      if (b >= '0' && b <= '9') return true;
      ++i;
      continue;
    }
    if (is_decimal_digit(base::next_code_point(text, i))) return true;
  }
  return false;
}

std::string trim(std::string_view text) {
  // These start values mean that no visible character has been seen. For " ab " the loop leaves
  // begin at 1 and end at 3; for blank or empty text begin stays at or above end and the result is
  // empty.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    char32_t cp = base::next_code_point(text, i);
    if (!is_space(cp)) {
      if (begin == text.size()) begin = at;
      // i already points behind the character, so a last character of several bytes is kept whole.
      end = i;
    }
  }
  if (begin >= end) return {};
  return sanitized(text.substr(begin, end - begin));
}

std::string collapse_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t cp;
    if (b < 0x80) {
      cp = b;
      ++i;
    } else {
      cp = base::next_code_point(text, i);
    }
    if (is_space(cp)) {
      // A blank is only noted here and written once a visible character follows. Leading space is
      // dropped because out is still empty, and trailing space because nothing follows: " a  b "
      // gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    if (cp < 0x80)
      out.push_back(static_cast<char>(cp));
    else
      base::append_utf8(out, cp);
  }
  return out;
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString u = to_icu(text);
  // The root locale keeps the result the same on every machine; under a Turkish locale "I" would
  // become a dotless i.
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string to_upper(std::string_view text) {
  icu::UnicodeString u = to_icu(text);
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string case_fold(std::string_view text) {
  icu::UnicodeString u = to_icu(text);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(u);
}

std::string nfkc(std::string_view text) {
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(st);
  // ICU reports errors through st and does not throw, so the status must be checked before n is
  // used. The instance belongs to ICU and is not deleted here.
  if (U_FAILURE(st)) throw std::runtime_error("ICU NFKC normaliser is not available");
  icu::UnicodeString out = n->normalize(to_icu(text), st);
  if (U_FAILURE(st)) throw std::runtime_error("ICU NFKC normalisation failed");
  return from_icu(out);
}

std::u32string to_u32(std::string_view text) {
  std::u32string out;
  // Each code point takes up at least one byte, so this room is always enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(base::next_code_point(text, i));
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) base::append_utf8(out, cp);
  return out;
}

}  // namespace kav::normalise
