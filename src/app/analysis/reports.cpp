/*
 * Turns report settings into one grouped SQL query and its rows into a result that can be sent as
 * JSON. build_runtime_report normalises the settings, validates them, and only then puts the
 * column names into the SQL, while the limit is bound as a parameter. A failed check comes back as
 * a message in the report, with no query run. Limits from requests are parsed and clamped
 * separately, by the caller.
 */
#include "app/analysis/reports.hpp"

#include <algorithm>
#include <array>

#include "app/normalise/unicode.hpp"
#include "app/storage/db.hpp"
#include "base/integers.hpp"

namespace kav::analysis {

namespace {

// aggregate_sql falls through to SUM for a name it does not test for, so a name added here needs a
// branch there.
constexpr std::array<std::string_view, 6> AGGREGATIONS = {"avg", "max",   "min",
                                                          "sum", "count", "count_distinct"};

// The SQL of one aggregation; `metric` must be a valid column unless it is `count`.
std::string aggregate_sql(const std::string& aggregation, const std::string& metric) {
  if (aggregation == "count") return "COUNT(*)";
  if (aggregation == "count_distinct") {
    // Compares the values as stored, not as numbers: an empty text counts as one distinct value,
    // and null is not counted.
    return "COUNT(DISTINCT " + storage::quote_identifier(metric) + ")";
  }
  std::string fn = aggregation == "avg"   ? "AVG"
                   : aggregation == "min" ? "MIN"
                   : aggregation == "max" ? "MAX"
                                          : "SUM";
  return fn + "(" + numeric_expr(metric) + ")";
}

}  // namespace

nlohmann::json runtime_report_json(const RuntimeReport& report) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : report.rows) {
    rows.push_back({{"group", row.group}, {"value", row.value}});
  }
  // Starts as an object, not null, so a failed report still has a config of {}.
  nlohmann::json config = nlohmann::json::object();
  if (report.config) {
    config["group_by_column"] = report.config->group_by_column;
    config["metric_column"] = report.config->metric_column;
    config["aggregation"] = report.config->aggregation;
    config["limit"] = report.config->limit;
  }
  return {{"ok", report.ok},
          {"message", report.message},
          {"rows", std::move(rows)},
          {"config", std::move(config)}};
}

ReportConfig normalise_report_settings(std::string_view group_by_column, std::string_view metric_column,
                                       std::string_view aggregation, std::int64_t limit) {
  return {normalise::trim(group_by_column), normalise::trim(metric_column),
          normalise::to_lower(normalise::trim(aggregation)), limit};
}

// Expects normalised settings, since the comparison is exact: " SUM " would fail where "sum"
// passes. The metric is not checked for count, which never uses it.
std::optional<std::string> validate_report_settings(const ValidColumns& valid, const ReportConfig& settings) {
  if (!is_valid_column(valid, settings.group_by_column)) {
    return "Select a valid group-by column.";
  }
  if (std::find(AGGREGATIONS.begin(), AGGREGATIONS.end(), settings.aggregation) == AGGREGATIONS.end()) {
    return "Select a valid aggregation.";
  }
  if (settings.aggregation != "count" && !is_valid_column(valid, settings.metric_column)) {
    return "Select a valid metric column.";
  }
  return std::nullopt;
}

RuntimeReport build_runtime_report(const ValidColumns& valid, const Filters& filters,
                                   std::string_view group_by_column, std::string_view metric_column,
                                   std::string_view aggregation, std::int64_t limit, const DateRange& range) {
  RuntimeReport report;
  ReportConfig settings = normalise_report_settings(group_by_column, metric_column, aggregation, limit);
  if (auto failure = validate_report_settings(valid, settings)) {
    report.message = std::move(*failure);
    return report;
  }

  const std::string group = storage::quote_identifier(settings.group_by_column);
  std::vector<std::string> clauses;
  storage::Params params;
  // The ? placeholders are positional, so params must grow in the order of the clauses, with the
  // limit last because LIMIT ends the statement.
  add_filter_clauses(clauses, params, filters, valid);
  add_date_range_clause(clauses, params, range, valid);
  // Blank groups are dropped; testing each row's value before grouping is the same.
  clauses.push_back("TRIM(COALESCE(" + group + ", '')) <> ''");
  // A negative limit is queried as 0 and gives no groups, though config reports it as passed in.
  params.emplace_back(std::max<std::int64_t>(limit, 0));

  // The second sort key settles ties, so the limit cuts at a predictable place: with A and B both
  // at 3, a limit of 1 keeps A.
  const std::string sql = "SELECT " + group + " AS grp, " +
                          aggregate_sql(settings.aggregation, settings.metric_column) +
                          " AS value FROM pdf_records" + where_sql(clauses) + " GROUP BY " + group +
                          " ORDER BY value DESC, grp ASC LIMIT ?";
  for (const auto& row : storage::query(sql, params)) {
    report.rows.push_back({row.text(0), row.real(1)});
  }
  report.ok = true;
  report.message = "Report generated.";
  report.config = std::move(settings);
  return report;
}

std::int64_t parse_report_limit(const std::optional<std::string>& text) {
  if (!text) return DEFAULT_REPORT_LIMIT;
  // A number beyond the range is as large (or as small) as a limit can be.
  const std::optional<std::int64_t> value =
      base::parse_int64(normalise::trim(*text), base::OutOfRange::clamp);
  // 0 must be replaced here, before clamping, or it would become 1 instead of 25; -3 is kept and
  // clamps to 1.
  if (!value || *value == 0) return DEFAULT_REPORT_LIMIT;
  return *value;
}

std::int64_t clamp_report_limit(std::int64_t limit) {
  return std::clamp<std::int64_t>(limit, 1, MAX_REPORT_LIMIT);
}

}  // namespace kav::analysis
