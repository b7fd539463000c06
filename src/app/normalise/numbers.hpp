#pragma once
// Numbers read from voucher text, and numbers written as text.
#include <string>
#include <string_view>

namespace kav::normalise {

// A number out of a text: everything but ASCII digits, '.' and '-' is deleted, then
// the rest must be [-]digits[.digits]; anything else (and empty text) gives 0.0.
double parse_number(std::string_view text);

// Shortest text that reads back as the same double, Python-repr layout:
// 125.0, 0.30000000000000004, 1e+16, 1e-05, -0.0, inf, nan.
std::string number_text(double value);

}  // namespace kav::normalise
