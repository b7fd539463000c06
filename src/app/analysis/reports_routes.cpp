#include "app/analysis/reports_routes.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "app/analysis/presets.hpp"
#include "app/analysis/reports.hpp"
#include "app/analysis/request_scope.hpp"
#include "app/normalise/unicode.hpp"
#include "app/storage/schema.hpp"
#include "base/integers.hpp"

namespace kav::analysis {

void save_report_preset(shell::Exchange& ex) {
  ValidColumns valid;
  for (const auto& column : storage::get_unified_columns()) valid.push_back(column.canonical);

  const shell::Params& form = ex.form();
  const std::string name = normalise::trim(form.get("preset_name"));
  const ReportConfig settings = normalise_report_settings(form.get("rb_group_by"), form.get("rb_metric"),
                                                          form.get("rb_agg", "count"), 10);

  // Only exact-value fields: a preset does not keep has-value switches.
  Filters filters;
  for (const auto& [field, value] : form.first_values()) {
    if (!field.starts_with("f_") || value.empty()) continue;
    std::string column = field.substr(2);
    if (is_valid_column(valid, column)) filters.set(std::move(column), value);
  }

  if (name.empty()) {
    ex.flash("Preset name is required.", "danger", "report");
    ex.redirect("/#report");
    return;
  }
  // The settings must make a report; checking them is all a preview would tell.
  if (auto failure = validate_report_settings(valid, settings)) {
    ex.flash("Preset not saved: " + *failure, "danger", "report");
    ex.redirect("/#report");
    return;
  }
  save_preset(name, settings.group_by_column, settings.metric_column, settings.aggregation, filters);
  ex.flash("Report preset saved.", "success", "report");
  ex.redirect("/#report");
}

namespace {

// A run of decimal digits as an id; nothing when it is empty, holds another character or
// does not fit a 64-bit integer.
std::optional<std::int64_t> parse_preset_id(std::string_view digits) {
  const std::optional<std::uint64_t> id = base::parse_digits(digits);
  if (!id || *id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*id);
}

}  // namespace

void delete_report_preset(shell::Exchange& ex) {
  // An id too large for any row identifies no preset: nothing to delete.
  if (auto id = parse_preset_id(ex.path_group(1))) delete_preset(*id);
  ex.flash("Preset deleted.", "success", "report");
  ex.redirect("/#report");
}

void api_runtime_report(shell::Exchange& ex) {
  const RequestScope scope = read_request_scope(ex.query());
  const shell::Params& query = ex.query();
  const std::int64_t limit = clamp_report_limit(parse_report_limit(query.first("rb_limit")));
  ex.json(runtime_report_json(build_runtime_report(scope.valid_columns, scope.filters,
                                                   query.get("rb_group_by"), query.get("rb_metric"),
                                                   query.get("rb_agg", "count"), limit, scope.range)));
}

}  // namespace kav::analysis
