#include "app/dashboard/dashboard.hpp"

#include <chrono>
#include <exception>
#include <future>

#include "app/analysis/budget_routes.hpp"
#include "app/analysis/insights.hpp"
#include "app/analysis/insights_json.hpp"
#include "app/dashboard/page_filters.hpp"
#include "app/dashboard/page_messages.hpp"
#include "app/dashboard/page_view.hpp"
#include "app/ingest/ingestion_runs.hpp"
#include "app/ingest/ingestion_status.hpp"
#include "app/normalise/unicode.hpp"
#include "app/platform/path_text.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/settings.hpp"
#include "base/integers.hpp"

namespace kav::dashboard {

namespace {

// A decimal integer (blanks around and one sign allowed); nothing for other text or a
// value beyond the integer range.
std::optional<std::int64_t> read_integer(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return base::parse_int64(normalise::trim(*text));
}

nlohmann::json to_plain(const nlohmann::ordered_json& value) { return nlohmann::json(value); }

}  // namespace

PageSettings read_page_settings() {
  PageSettings settings;
  settings.fixed_pdf_folder = storage::get_setting("fixed_pdf_folder", storage::DEFAULT_PDF_FOLDER)
                                  .value_or(storage::DEFAULT_PDF_FOLDER);
  settings.institution_name = storage::get_setting("institution_name", "").value_or("");
  return settings;
}

std::optional<shell::Message> run_automatic_ingestion(const std::string& fixed_pdf_folder) {
  if (fixed_pdf_folder.empty()) return std::nullopt;
  constexpr std::chrono::milliseconds kLockWait{1000};
  const ingest::AutoIngestResult result =
      ingest::auto_ingest_new_from_fixed_folder(fixed_pdf_folder, kLockWait);
  if (result.run_in_progress) return shell::Message{RUN_IN_PROGRESS_MESSAGE, "warning"};
  if (result.new_files <= 0) return std::nullopt;
  return shell::Message{result.message, result.failed > 0 ? "danger" : "success"};
}

DashboardData gather_dashboard(const shell::Params& query, PageSettings settings, bool schema_current) {
  DashboardData d;
  d.settings = std::move(settings);

  d.columns = schema_current ? storage::unified_column_list() : storage::get_unified_columns();
  for (const auto& column : d.columns) d.valid_columns.push_back(column.canonical);

  analysis::Filters filters = analysis::build_filters_from_request(query, d.valid_columns);
  d.range = analysis::get_date_filters_from_request(query, d.valid_columns);

  d.selected_preset_id = read_integer(query.first("preset_id"));
  if (d.selected_preset_id && *d.selected_preset_id != 0) {
    d.selected_preset = analysis::get_preset(*d.selected_preset_id);
  }

  ReportSettings& rs = d.report_settings;
  rs.group_by_column = query.get("rb_group_by");
  rs.metric_column = query.get("rb_metric");
  const std::optional<std::string> agg = query.first("rb_agg");
  rs.aggregation = agg.value_or("count");
  rs.limit = analysis::parse_report_limit(query.first("rb_limit"));

  d.requested_budget_fy = normalise::trim(query.get("budget_fy"));

  if (const auto& preset = d.selected_preset) {
    if (rs.group_by_column.empty()) rs.group_by_column = preset->group_by_column;
    if (rs.metric_column.empty()) rs.metric_column = preset->metric_column.value_or("");
    if (!agg || agg->empty()) rs.aggregation = preset->aggregation;
    // The request's own filters win outright; the two sets are never merged.
    if (filters.empty()) {
      for (const auto& [column, value] : preset->filters.entries()) {
        if (!value.empty() && analysis::is_valid_column(d.valid_columns, column)) filters.set(column, value);
      }
    }
  }

  analysis::BudgetScope scope = analysis::apply_budget_fy_to_filters(filters, d.requested_budget_fy);
  d.filters = std::move(scope.filters);
  d.active_fy = std::move(scope.active_fy);

  // The gathering steps only read, each on connections of its own, and none needs another's
  // result, so the slow ones run side by side; the results are those of running them in turn.
  const analysis::Filters& effective = d.filters;
  const analysis::DateRange& range = d.range;
  auto choices = std::async(std::launch::async, [&] { return analysis::get_filter_values(d.valid_columns); });
  auto insights =
      std::async(std::launch::async, [&] { return analysis::build_insights(effective, range, d.active_fy); });
  auto files = std::async(std::launch::async, [&] {
    return analysis::list_ingested_source_files(d.active_fy, d.settings.fixed_pdf_folder);
  });
  auto report = std::async(std::launch::async, [&] {
    analysis::RuntimeReport r;
    r.message = DEFAULT_REPORT_MESSAGE;
    r.config = analysis::ReportConfig{rs.group_by_column, rs.metric_column, rs.aggregation, rs.limit};
    // A group-by text of blanks is not empty here: the report itself rejects it.
    if (!rs.group_by_column.empty()) {
      r = analysis::build_runtime_report(d.valid_columns, effective, rs.group_by_column, rs.metric_column,
                                         rs.aggregation, analysis::clamp_report_limit(rs.limit), range);
    }
    return r;
  });

  d.listing = analysis::fetch_rows(effective, analysis::DASHBOARD_ROW_LIMIT, range);
  // Over the listed rows only: a file with rows beyond the limit has partial totals.
  d.issue_totals = analysis::build_source_file_issue_totals(d.listing);
  d.ingestion_status = ingest::latest_ingestion_status();
  d.latest_outcomes = ingest::latest_run_outcomes();
  d.fixed_folder_pdfs = analysis::pdf_files_in_fixed_folder(d.settings.fixed_pdf_folder);
  d.presets = analysis::get_presets();
  // get() rethrows a step's failure; every task is joined before the first failure goes on
  // (a future of std::async also waits for its task when destroyed).
  std::exception_ptr failure;
  auto take = [&failure](auto& future, auto& target) {
    try {
      target = future.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  take(choices, d.filter_values);
  take(insights, d.insights);
  take(files, d.source_files);
  take(report, d.runtime_report);
  if (failure) std::rethrow_exception(failure);
  return d;
}

nlohmann::json dashboard_context(const DashboardData& d) {
  nlohmann::json c = nlohmann::json::object();

  nlohmann::json columns = nlohmann::json::array();
  for (const auto& col : d.columns) {
    columns.push_back(
        {{"canonical", col.canonical}, {"display", col.display}, {"raw_display", col.raw_display}});
  }
  nlohmann::json filter_columns = nlohmann::json::array();
  for (const auto& key : storage::required_filter_columns()) {
    for (const auto& col : columns) {
      if (col["canonical"] == key.name) filter_columns.push_back(col);
    }
  }
  c["columns"] = std::move(columns);
  c["filter_columns"] = std::move(filter_columns);

  nlohmann::json has_value = nlohmann::json::array();
  for (auto name : storage::HAS_VALUE_FILTER_COLUMNS) has_value.push_back(std::string(name));
  c["has_value_filter_columns"] = std::move(has_value);
  c["has_value_filter_token"] = std::string(storage::HAS_VALUE_FILTER_TOKEN);

  c["selected_columns"] = d.listing.selected_columns;
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : d.listing.rows) rows.push_back(analysis::listed_row_json(d.listing, row));
  c["rows"] = std::move(rows);
  c["source_file_issue_totals"] = to_plain(analysis::to_json(d.issue_totals));

  nlohmann::json filters = nlohmann::json::object();
  for (const auto& [column, value] : d.filters.entries()) filters[column] = value;
  c["filters"] = std::move(filters);
  c["from_date"] = d.range.from_date;
  c["to_date"] = d.range.to_date;
  c["date_column"] = d.range.date_column;

  nlohmann::json filter_values = nlohmann::json::object();
  for (const auto& [column, values] : d.filter_values) filter_values[column] = values;
  c["filter_values"] = std::move(filter_values);

  c["insights"] = to_plain(analysis::insights_json(d.insights));
  c["ingestion_status"] = d.ingestion_status;
  c["institution_name"] = d.settings.institution_name;
  c["default_pdf_folder"] = storage::DEFAULT_PDF_FOLDER;
  c["fixed_pdf_folder"] = d.settings.fixed_pdf_folder;

  nlohmann::json presets = nlohmann::json::array();
  for (const auto& p : d.presets) presets.push_back(analysis::preset_json(p));
  c["presets"] = std::move(presets);
  nlohmann::json source_files = nlohmann::json::array();
  for (const auto& e : d.source_files) source_files.push_back(to_plain(analysis::to_json(e)));
  c["source_files"] = std::move(source_files);

  c["selected_preset_id"] =
      d.selected_preset_id ? nlohmann::json(*d.selected_preset_id) : nlohmann::json(nullptr);
  c["budget_fy_options"] = d.insights.available_fiscal_years;
  c["selected_budget_fy"] = d.insights.current_fiscal_year;
  c["runtime_report"] = analysis::runtime_report_json(d.runtime_report);
  return c;
}

void dashboard(shell::Exchange& ex) {
  storage::init_dynamic_schema();
  PageSettings settings = read_page_settings();
  // Shown on this very render: the message joins the pending ones before they are taken.
  // Without new files the automatic run stored nothing, so the upkeep above is still current
  // (each upkeep scans the whole table for rates to fill in).
  bool schema_current = true;
  if (auto message = run_automatic_ingestion(settings.fixed_pdf_folder)) {
    schema_current = false;
    ex.flash(std::move(message->text), std::move(message->category));
  }
  DashboardData data = gather_dashboard(ex.query(), std::move(settings), schema_current);
  if (auto kept = ex.take_kept_form(); kept && kept->action == analysis::BUDGET_ALLOCATION_PATH) {
    data.refused_budget_form = std::move(kept);
  }

  nlohmann::json context = dashboard_context(data);
  context["view"] = page_view(data);
  // Taken last: a failure above answers 500 and leaves the pending messages for the next load.
  const std::vector<shell::Message> taken = ex.take_messages();
  context["has_messages"] = !taken.empty();
  context["messages_in"] = messages_by_section(taken);
  // The run directory: the database, the archive and the settings live there.
  context["data_folder"] = platform::utf8_of(std::filesystem::current_path());
  ex.render("dashboard.html", context, page_filters());
}

}  // namespace kav::dashboard
