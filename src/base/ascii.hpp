#pragma once
// ASCII letter case: only A-Z and a-z change or match across case; every other byte (UTF-8
// included) stays as it is and matches only itself. Independent of the C locale.
#include <string>
#include <string_view>

namespace kav::base {

constexpr char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char32_t to_lower_ascii(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

// `text` with A-Z turned into a-z.
std::string to_lower_ascii(std::string_view text);

// True when `a` and `b` are equal but for the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix);

}  // namespace kav::base
