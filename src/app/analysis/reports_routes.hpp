#pragma once
// HTTP handlers of runtime reports and report presets.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/shell/exchange.hpp"

namespace kav::analysis {

void save_report_preset(shell::Exchange& ex);    // POST /presets/save
void delete_report_preset(shell::Exchange& ex);  // POST /presets/delete/(\d+)
void api_runtime_report(shell::Exchange& ex);    // GET /api/runtime-report

// A run of decimal digits as an id; nothing when it is empty, holds another character or
// does not fit a 64-bit integer.
std::optional<std::int64_t> parse_preset_id(std::string_view digits);

}  // namespace kav::analysis
