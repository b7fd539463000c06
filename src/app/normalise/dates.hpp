#pragma once
// Date texts in the ten accepted written forms, brought to YYYY-MM-DD.
#include <string>
#include <string_view>

namespace kav::normalise {

// The trimmed text as YYYY-MM-DD when one of the ten formats reads the whole of it
// (a real calendar date); otherwise the trimmed text unchanged; empty gives empty.
std::string parse_date_text(std::string_view text);

// True when `text` is a valid date written exactly as YYYY-MM-DD.
bool is_iso_date(std::string_view text);

}  // namespace kav::normalise
