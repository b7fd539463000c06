#pragma once
// Canonical names for the header cells of voucher item tables.
// Pure function, thread-safe.
#include <string>
#include <string_view>

namespace kav::ingest {

// Lower-cased, every run of characters other than a-z and 0-9 one underscore, no
// underscore at either end, "col_" in front of a leading digit, then the synonym of
// that text when it has one. A header with no ASCII letter or digit gives "".
std::string normalize_header(std::string_view header);

}  // namespace kav::ingest
