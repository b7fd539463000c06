#pragma once
// Numbers as the page shows them. Money goes to the template as plain decimal text, which
// the `inr` section turns into rupees; other figures are grouped the Indian way here.
// Pure functions.
#include <string>

namespace kav::dashboard {

// The shortest plain decimal text (no exponent) that reads back as the same double, so that
// tiny remainders and very large amounts still reach `inr` as numbers: 5.8e-11 gives
// "0.000000000058", 1e16 "10000000000000000". Not finite: "0".
std::string money_text(double value);

// A figure with Indian digit grouping and at most two decimals, trailing zeros dropped:
// 1234567 gives "12,34,567", 1234.5 "1,234.5", -0.004 "0".
std::string figure_text(double value);

// True when the amount shows as more than zero rupees (rounded to the paisa).
bool shows_positive(double amount);

}  // namespace kav::dashboard
