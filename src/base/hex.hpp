#pragma once
// Hexadecimal text of bytes: two digits per byte, high digit first. Pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace kav::base {

enum class HexCase { lower, upper };

// Appends the two digits of `byte`.
void append_hex(std::string& out, unsigned char byte, HexCase letters = HexCase::lower);
// The digits of every byte of `bytes`, in lower case.
std::string to_hex(std::string_view bytes);

// The value (0 to 15) of a hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);
inline bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }
// The bytes that `text` spells (digits of either case); nothing for an odd length or a
// character that is no hexadecimal digit.
std::optional<std::string> from_hex(std::string_view text);

}  // namespace kav::base
