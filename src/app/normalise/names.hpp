#pragma once
// Comparison key for item names (medicine filter choices).
#include <string>
#include <string_view>

namespace kav::normalise {

// NFKC, zero-width characters removed, en/em dash to '-', white space collapsed and
// trimmed, full case folding, no white space around - , [ ] ( ).
std::string normalized_medicine_filter_key(std::string_view name);

}  // namespace kav::normalise
