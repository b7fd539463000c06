#pragma once
// JSON text of stored values, which must never pass malformed UTF-8 on. Pure function.
#include <string>
#include <string_view>

namespace kav::analysis {

// Appends `text` as a JSON string literal: quotes, backslash and control characters
// escaped, other characters as they are, malformed bytes as \ufffd.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kav::analysis
