#pragma once
// Byte-level UTF-8 reading for the writers that must never pass malformed text on
// (spreadsheet cells, JSON text). Pure functions.
#include <cstddef>
#include <string>
#include <string_view>

namespace kav::analysis {

// Length of the well-formed UTF-8 sequence at s[i] (its code point in `cp`), or 0 when the
// bytes there form none (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

// Appends `text` as a JSON string literal: quotes, backslash and control characters
// escaped, other characters as they are, malformed bytes as \ufffd.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kav::analysis
