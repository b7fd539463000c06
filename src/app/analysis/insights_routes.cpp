/*
 * Answers one request by reading its query into filters, date range and budget year, then sending
 * the resulting insights as JSON.
 */
#include "app/analysis/insights_routes.hpp"

#include "app/analysis/insights.hpp"
#include "app/analysis/insights_json.hpp"
#include "app/analysis/request_scope.hpp"

namespace kav::analysis {

void api_insights(shell::Exchange& ex) {
  const RequestScope scope = read_request_scope(ex.query());
  ex.json(insights_json(build_insights(scope.filters, scope.range, scope.active_fy)));
}

}  // namespace kav::analysis
