#pragma once
// The dashboard page at GET /: runs schema upkeep, then renders dashboard.html with the
// institution name, the settings and the pending one-shot messages (taken once).
#include "app/shell/exchange.hpp"

namespace kav::dashboard {

// GET /
void dashboard(shell::Exchange& ex);

}  // namespace kav::dashboard
