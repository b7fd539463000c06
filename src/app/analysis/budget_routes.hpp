#pragma once
// The form action that saves the quarterly budget allocations of one fiscal year.
#include "app/shell/exchange.hpp"

namespace kav::analysis {

void save_budget_allocation(shell::Exchange& ex);  // POST /settings/budget-allocation

}  // namespace kav::analysis
