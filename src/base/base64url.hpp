#pragma once
// Base64url text of bytes (A-Z a-z 0-9 - _), without padding. Pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace kav::base {

// Four characters per three bytes; a last one or two bytes take two or three characters.
std::string base64url_encode(std::string_view bytes);
// The bytes that `text` spells; nothing for a character outside the alphabet or a length
// that no byte count gives (one more than a multiple of four).
std::optional<std::string> base64url_decode(std::string_view text);
inline bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace kav::base
