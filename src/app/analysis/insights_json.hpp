#pragma once
// The insights as JSON, for the /api/insights answer and the chart data of the page.
// Counts are JSON integers, sums and amounts JSON numbers with a fraction; a null quarter
// is a null label.
#include <nlohmann/json.hpp>

#include "app/analysis/insights.hpp"

namespace kav::analysis {

// total_rows, types_of_medicines, types_of_surgical, total_quantity, total_cost,
// total_cost_with_service, service_charge_rate, issue_numbers, detected_columns,
// current_fiscal_year, available_fiscal_years, manual_budget_allocated,
// quarter_allocations, quarter_allocations_by_category ({"DRUG": {"Q1": ..}, "SURGICAL": ..}),
// budget (the whole ledger with by_category), charts (as insight_charts_json).
nlohmann::ordered_json insights_json(const Insights& insights);

// medicines, surgical_items, quarter_cost, source_files, budget_allocated, budget_consumed,
// budget_available: each {"labels": [..], "values": [..]}.
nlohmann::ordered_json insight_charts_json(const Insights& insights);

}  // namespace kav::analysis
