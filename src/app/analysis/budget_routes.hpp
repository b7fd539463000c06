#pragma once
// The form action that saves the quarterly budget allocations of one fiscal year. It ends
// with a one-shot message and a redirect to the dashboard's budget section of that year; a
// refused amount saves nothing and keeps the form as typed for that page (KeptForm).
#include <string>
#include <string_view>

#include "app/shell/exchange.hpp"

namespace kav::analysis {

inline constexpr const char* BUDGET_ALLOCATION_PATH = "/settings/budget-allocation";

// "/?budget_fy=<year>#budget": the dashboard at the budget section of `fiscal_year`.
std::string budget_page_location(std::string_view fiscal_year);

void save_budget_allocation(shell::Exchange& ex);  // POST /settings/budget-allocation

}  // namespace kav::analysis
