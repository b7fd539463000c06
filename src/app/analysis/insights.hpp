#pragma once
// The dashboard's key figures and data charts over the selected rows (filters and date
// range), with the budget ledger of one fiscal year and the fiscal years offered for it.
// Read-only. The rows are read in one pass, a large table in parallel parts on threads of
// its own, each part on its own connection; calls may run on any thread.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/analysis/filters.hpp"

namespace kav::analysis {

// The insights object: total_rows, types_of_medicines, types_of_surgical, total_quantity,
// total_cost, total_cost_with_service, service_charge_rate, issue_numbers,
// detected_columns, current_fiscal_year, available_fiscal_years, manual_budget_allocated,
// quarter_allocations, quarter_allocations_by_category, budget, charts.
// `filters` and `range` select the rows of the key figures and data charts; `budget_fy`
// (any spelling; empty or unreadable means the current fiscal year) picks the ledger.
nlohmann::ordered_json build_insights(const Filters& filters, const DateRange& range = {},
                                      std::string_view budget_fy = "");

// `value` to the nearest hundredth of its exact binary value, exact ties to the even digit.
double round_to_hundredths(double value);

}  // namespace kav::analysis
