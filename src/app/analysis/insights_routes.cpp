#include "app/analysis/insights_routes.hpp"

#include "app/analysis/filters.hpp"
#include "app/analysis/insights.hpp"
#include "app/normalise/unicode.hpp"
#include "app/storage/schema.hpp"

namespace kav::analysis {

void api_insights(shell::Exchange& ex) {
  ValidColumns valid;
  for (const auto& column : storage::get_unified_columns()) valid.push_back(column.canonical);
  const Filters filters = build_filters_from_request(ex.query(), valid);
  const DateRange range = get_date_filters_from_request(ex.query(), valid);
  const std::string budget_fy = normalise::trim(ex.query().get("budget_fy"));
  const BudgetScope scope = apply_budget_fy_to_filters(filters, budget_fy);
  ex.json(build_insights(scope.filters, range, scope.active_fy));
}

}  // namespace kav::analysis
