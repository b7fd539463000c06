/*
 * Turns request parameters into column filters and a date range, and turns those into SQL
 * conditions whose values are bound separately. The two clause builders append to one clause list
 * and one parameter list, so placeholders and values match purely by position; where_sql then
 * joins the conditions in that same order. The column names of these conditions are checked when a
 * request is read and again when SQL is built, so filters put together in code pass the same
 * check.
 */
#include "app/analysis/filters.hpp"

#include <algorithm>

#include "app/normalise/fiscal.hpp"
#include "app/normalise/unicode.hpp"
#include "app/storage/columns.hpp"

namespace kav::analysis {

namespace {

constexpr std::string_view kExactPrefix = "f_";
constexpr std::string_view kHasValuePrefix = "hf_";

}  // namespace

// The result points into entries_, so a later set may change the text behind it or leave it
// dangling.
const std::string* Filters::find(std::string_view column) const {
  for (const auto& [name, value] : entries_) {
    if (name == column) return &value;
  }
  return nullptr;
}

// Searching before appending keeps each column unique, so one column cannot yield two conditions
// that contradict each other.
void Filters::set(std::string column, std::string value) {
  for (auto& [name, existing] : entries_) {
    if (name == column) {
      existing = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(column), std::move(value));
}

bool is_valid_column(const ValidColumns& valid, std::string_view column) {
  return std::find(valid.begin(), valid.end(), column) != valid.end();
}

Filters build_filters_from_request(const shell::Params& query, const ValidColumns& valid) {
  Filters filters;
  const auto firsts = query.first_values();
  for (const auto& [name, value] : firsts) {
    // An empty value means no filter. A name like "hf_cost" does not begin with "f_", so the
    // switches are left for the second loop.
    if (!name.starts_with(kExactPrefix) || value.empty()) continue;
    std::string column = name.substr(kExactPrefix.size());
    if (is_valid_column(valid, column)) filters.set(std::move(column), value);
  }
  // A has-value switch replaces an exact value for the same column, keeping its place.
  for (std::string_view column : storage::HAS_VALUE_FILTER_COLUMNS) {
    if (!is_valid_column(valid, column)) continue;
    std::string key = std::string(kHasValuePrefix) + std::string(column);
    auto value = query.first(key);
    // Any non-empty text turns the switch on, even "hf_cost=0".
    if (value && !value->empty()) {
      filters.set(std::string(column), std::string(storage::HAS_VALUE_FILTER_TOKEN));
    }
  }
  return filters;
}

DateRange get_date_filters_from_request(const shell::Params& query, const ValidColumns& valid) {
  DateRange range;
  range.from_date = normalise::trim(query.get("from_date"));
  range.to_date = normalise::trim(query.get("to_date"));
  range.date_column = normalise::trim(query.get("date_column"));
  if (!is_valid_column(valid, range.date_column)) {
    // An empty column makes add_date_range_clause add nothing, whatever the dates are.
    range.date_column = is_valid_column(valid, "issue_date") ? "issue_date" : "";
  }
  return range;
}

void add_filter_clauses(std::vector<std::string>& clauses, storage::Params& params, const Filters& filters,
                        const ValidColumns& valid) {
  for (const auto& [column, value] : filters.entries()) {
    if (!is_valid_column(valid, column)) continue;
    const std::string quoted = storage::quote_identifier(column);
    // This condition has no placeholder, so no parameter goes with it; an extra one would shift
    // the values bound after it.
    if (value == storage::HAS_VALUE_FILTER_TOKEN) {
      // SQLite's TRIM removes only blanks, which is the intended meaning of "blank" here.
      clauses.push_back("TRIM(COALESCE(" + quoted + ", '')) <> ''");
    } else {
      clauses.push_back(quoted + " = ?");
      params.emplace_back(value);
    }
  }
}

void add_date_range_clause(std::vector<std::string>& clauses, storage::Params& params, const DateRange& range,
                           const ValidColumns& valid) {
  if (range.date_column.empty() || !is_valid_column(valid, range.date_column)) return;
  const std::string quoted = storage::quote_identifier(range.date_column);
  // Each bound is optional and inclusive. A null date fails both comparisons, so undated rows drop
  // out once a bound is set.
  if (!range.from_date.empty()) {
    clauses.push_back(quoted + " >= ?");
    params.emplace_back(range.from_date);
  }
  if (!range.to_date.empty()) {
    clauses.push_back(quoted + " <= ?");
    params.emplace_back(range.to_date);
  }
}

std::string numeric_expr(std::string_view column_name) {
  // Null reads as '0'; commas, then blanks, are removed before the CAST. Most stored numbers
  // hold neither, and skipping the two REPLACE calls for them halves the cost of a sum.
  const std::string c = storage::quote_identifier(column_name);
  // On null, instr gives null, so the ELSE branch runs and COALESCE supplies '0'. '1,250.50' takes
  // the first branch and is cast from '1250.50'.
  return "(CASE WHEN instr(" + c + ", ',') > 0 OR instr(" + c + ", ' ') > 0" + " THEN CAST(REPLACE(REPLACE(" +
         c + ", ',', ''), ' ', '') AS REAL)" + " ELSE CAST(COALESCE(" + c + ", '0') AS REAL) END)";
}

BudgetScope apply_budget_fy_to_filters(const Filters& filters, std::string_view budget_fy) {
  BudgetScope scope{filters, {}};
  const std::string requested = normalise::normalize_fiscal_year_text(budget_fy);
  const std::string* current = scope.filters.find("fiscal_year");
  // Must be read before the set call below, because current points into the entries that set
  // changes.
  const std::string filtered = current ? normalise::normalize_fiscal_year_text(*current) : std::string();
  scope.active_fy = requested.empty() ? filtered : requested;
  // Writes the normal form back, so "fy 2023-24" becomes "FY 2023-24". A filter year that cannot
  // be read leaves active_fy empty and stays as it was.
  if (!scope.active_fy.empty()) scope.filters.set("fiscal_year", scope.active_fy);
  return scope;
}

std::string where_sql(const std::vector<std::string>& clauses) {
  if (clauses.empty()) return {};
  std::string sql = " WHERE ";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    // Clauses are joined without parentheses, so one with a bare OR at its top level would change
    // the meaning of the whole condition.
    if (i) sql += " AND ";
    sql += clauses[i];
  }
  return sql;
}

}  // namespace kav::analysis
