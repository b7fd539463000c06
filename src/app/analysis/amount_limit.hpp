#pragma once
// The largest amount the system counts: 10^13 (ten lakh crore rupees), far beyond any
// budget or voucher line, and small enough that sums of amounts over any number of rows
// stay finite. A budget field above it is refused like a text that is no number; a stored
// number beyond it (either sign), or one that is not finite, counts as 0 in the sums, as a
// text that is no number does.
#include <cmath>

namespace kav::analysis {

inline constexpr double LARGEST_AMOUNT = 1e13;

// `value` when it can be counted, else 0.
inline double countable(double value) {
  return std::isfinite(value) && std::fabs(value) <= LARGEST_AMOUNT ? value : 0.0;
}

}  // namespace kav::analysis
