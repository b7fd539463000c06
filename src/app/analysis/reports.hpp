#pragma once
// Runtime reports: an ad-hoc group-by table over the stored rows under the record filters,
// one grouped query per report. Read-only; nothing is kept between calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/analysis/filters.hpp"

namespace kav::analysis {

inline constexpr std::int64_t DEFAULT_REPORT_LIMIT = 25;
inline constexpr std::int64_t MAX_REPORT_LIMIT = 500;

struct ReportRow {
  std::string group;  // the stored value of the group-by column
  double value = 0.0;
};

struct ReportConfig {
  std::string group_by_column;
  std::string metric_column;
  std::string aggregation;
  std::int64_t limit = 0;
};

struct RuntimeReport {
  bool ok = false;
  std::string message;
  std::vector<ReportRow> rows;
  std::optional<ReportConfig> config;  // absent (an empty map) when ok is false
};

// {ok, message, rows: [{group, value}], config: {...} or {}}
nlohmann::json runtime_report_json(const RuntimeReport& report);

// The settings as a report uses them: columns trimmed, aggregation trimmed and lower-cased.
ReportConfig normalise_report_settings(std::string_view group_by_column, std::string_view metric_column,
                                       std::string_view aggregation, std::int64_t limit);
// The first failing check's message ("Select a valid group-by column.", "... aggregation.",
// "... metric column."), or nothing when the normalised settings are valid.
std::optional<std::string> validate_report_settings(const ValidColumns& valid, const ReportConfig& settings);

// Groups the rows under `filters` and `range` by the group-by column (blank groups
// dropped), aggregates per group, highest value first, at most `limit` groups.
RuntimeReport build_runtime_report(const ValidColumns& valid, const Filters& filters,
                                   std::string_view group_by_column, std::string_view metric_column,
                                   std::string_view aggregation, std::int64_t limit,
                                   const DateRange& range = {});

// A report limit parameter read as a decimal integer: absent, not an integer or 0 gives 25;
// values beyond the integer range saturate. Not clamped.
std::int64_t parse_report_limit(const std::optional<std::string>& text);
// The limit clamped to 1..500.
std::int64_t clamp_report_limit(std::int64_t limit);

}  // namespace kav::analysis
