/*
 * Turns one query string into a RequestScope. The canonical column names are collected first
 * because both the filter and the date-range parsing take them, and the budget year is then
 * applied to the filters already built.
 */
#include "app/analysis/request_scope.hpp"

#include "app/normalise/unicode.hpp"
#include "app/storage/schema.hpp"

namespace kav::analysis {

RequestScope read_request_scope(const shell::Params& query) {
  RequestScope scope;
  for (const auto& column : storage::get_unified_columns()) {
    scope.valid_columns.push_back(column.canonical);
  }
  const Filters filters = build_filters_from_request(query, scope.valid_columns);
  scope.range = get_date_filters_from_request(query, scope.valid_columns);
  BudgetScope budget = apply_budget_fy_to_filters(filters, normalise::trim(query.get("budget_fy")));
  scope.filters = std::move(budget.filters);
  scope.active_fy = std::move(budget.active_fy);
  return scope;
}

}  // namespace kav::analysis
