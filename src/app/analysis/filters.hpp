#pragma once
// Record filters: request parameters -> exact / has-value column filters, a date range
// and the active fiscal year -> SQL conditions with bound values over pdf_records.
// Column names enter SQL only after they were found in `valid`, double-quoted.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/params.hpp"
#include "app/storage/db.hpp"

namespace kav::analysis {

// Column -> exact value, or HAS_VALUE_FILTER_TOKEN; entries in the order first set.
class Filters {
 public:
  using Entry = std::pair<std::string, std::string>;
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  const std::string* find(std::string_view column) const;
  // Replaces an existing entry in place, or appends.
  void set(std::string column, std::string value);
  bool operator==(const Filters&) const = default;

 private:
  std::vector<Entry> entries_;
};

using ValidColumns = std::vector<std::string>;
bool is_valid_column(const ValidColumns& valid, std::string_view column);

struct DateRange {
  std::string from_date;
  std::string to_date;
  std::string date_column;
};

Filters build_filters_from_request(const shell::Params& query, const ValidColumns& valid);
DateRange get_date_filters_from_request(const shell::Params& query, const ValidColumns& valid);

void add_filter_clauses(std::vector<std::string>& clauses, storage::Params& params, const Filters& filters,
                        const ValidColumns& valid);
void add_date_range_clause(std::vector<std::string>& clauses, storage::Params& params, const DateRange& range,
                           const ValidColumns& valid);

// SQL reading a stored text column as REAL (null as 0, commas and blanks removed, CAST).
// `column_name` must be a valid column.
std::string numeric_expr(std::string_view column_name);

struct BudgetScope {
  Filters filters;        // effective filters (a copy)
  std::string active_fy;  // normal form, or ""
};
BudgetScope apply_budget_fy_to_filters(const Filters& filters, std::string_view budget_fy);

// " WHERE a AND b" or "" for no clauses.
std::string where_sql(const std::vector<std::string>& clauses);

}  // namespace kav::analysis
