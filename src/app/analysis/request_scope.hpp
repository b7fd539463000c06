#pragma once
// What every listing or summarising handler reads first from its query string: the valid
// columns (with schema upkeep), the effective filters with the budget year folded in, and
// the date range.
#include <string>

#include "app/analysis/filters.hpp"
#include "app/shell/params.hpp"

namespace kav::analysis {

struct RequestScope {
  ValidColumns valid_columns;  // canonical names of the column list
  Filters filters;             // effective filters
  DateRange range;
  std::string active_fy;  // the active budget year, or ""
};

// Runs schema upkeep through the column list, then reads f_/hf_ parameters, the date
// range and budget_fy (trimmed) as every listing handler does.
RequestScope read_request_scope(const shell::Params& query);

}  // namespace kav::analysis
