#pragma once
// Unicode-aware text operations on UTF-8 strings, all through ICU.
// Pure functions, thread-safe. Invalid UTF-8 input is read with U+FFFD in place of bad bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace kav::normalise {

// Unicode white space: the 25 code points with the White_Space property (tab to carriage
// return, blank, U+0085, the no-break and typographic spaces, line and paragraph separators).
bool is_space(char32_t cp);
// A decimal digit of any script (general category Nd).
bool is_decimal_digit(char32_t cp);
// The value 0 to 9 of a decimal digit of any script; -1 for any other character.
int decimal_digit_value(char32_t cp);
// True when the text holds at least one decimal digit of any script.
bool has_decimal_digit(std::string_view text);

// Removes Unicode white space from both ends.
std::string trim(std::string_view text);
// Replaces every run of Unicode white space by one blank and trims.
std::string collapse_space(std::string_view text);

std::string to_lower(std::string_view text);   // full Unicode lower-case mapping
std::string to_upper(std::string_view text);   // full Unicode upper-case mapping (ß -> SS)
std::string case_fold(std::string_view text);  // full case folding (ß -> ss)
std::string nfkc(std::string_view text);       // NFKC normalisation

// Decodes UTF-8 into code points (bad bytes become U+FFFD).
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);

}  // namespace kav::normalise
