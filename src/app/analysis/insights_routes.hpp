#pragma once
// GET /api/insights: the insights object as JSON for the dashboard's request parameters.
#include "app/shell/exchange.hpp"

namespace kav::analysis {

void api_insights(shell::Exchange& ex);  // GET /api/insights

}  // namespace kav::analysis
