#pragma once
// Rupee amounts with Indian digit grouping (the template filter "inr").
#include <string>
#include <string_view>

namespace kav::normalise {

// "1234567" -> "12,34,567": the last three digits, then groups of two.
std::string group_indian_digits(std::string_view digits);

// ₹12,34,567.89 ; -₹0.00 for -0.001 ; ₹0.00 for 0.
std::string format_inr(double value);
// The same for numeric text in plain decimal form or with valid grouping commas in its
// integer part ("5,300.00", Indian "1,00,540.00" or Western "100,540.00"; white space
// around allowed); empty text gives ₹0.00. Text that is no such number is returned unchanged.
std::string format_inr_text(std::string_view text);

}  // namespace kav::normalise
