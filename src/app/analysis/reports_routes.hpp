#pragma once
// HTTP handlers of runtime reports and report presets.
#include "app/shell/exchange.hpp"

namespace kav::analysis {

void save_report_preset(shell::Exchange& ex);    // POST /presets/save
void delete_report_preset(shell::Exchange& ex);  // POST /presets/delete/(\d+)
void api_runtime_report(shell::Exchange& ex);    // GET /api/runtime-report

}  // namespace kav::analysis
