#pragma once
// Decimal integers from text: the whole text must be the number, without blanks around it.
// Independent of the C locale. Pure functions.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kav::base {

// What a well-formed number outside the type's range gives.
enum class OutOfRange {
  none,   // no value
  clamp,  // the nearest end of the range
};

// One or more ASCII digits, nothing else (no sign).
std::optional<std::uint64_t> parse_digits(std::string_view text, OutOfRange out_of_range = OutOfRange::none);

// An optional '+' or '-', then one or more ASCII digits, nothing else.
std::optional<std::int64_t> parse_int64(std::string_view text, OutOfRange out_of_range = OutOfRange::none);

}  // namespace kav::base
