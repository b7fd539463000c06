#pragma once
// The dashboard page at GET /: takes in new PDFs of the fixed folder, then gathers the rows,
// key figures, charts, ledger, report, presets and source files for one request and renders
// dashboard.html. Nothing is kept between loads; every call opens its own connections.
// The steps of a load (settings, automatic ingestion, gathering, context) are public so that
// the dashboard benchmark can time each of them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/analysis/filters.hpp"
#include "app/analysis/insights.hpp"
#include "app/analysis/listing.hpp"
#include "app/analysis/presets.hpp"
#include "app/analysis/reports.hpp"
#include "app/analysis/source_files.hpp"
#include "app/ingest/run_outcomes.hpp"
#include "app/shell/exchange.hpp"
#include "app/shell/kept_form.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/params.hpp"
#include "app/storage/schema.hpp"

namespace kav::dashboard {

// The two settings that a load reads before anything else.
struct PageSettings {
  std::string fixed_pdf_folder;  // "pdf_input" when never saved, "" when the user cleared it
  std::string institution_name;
};
PageSettings read_page_settings();

// The automatic run over the fixed folder (nothing for an empty folder text): its message
// when it found new files, as "success", or "danger" when any of them could not be read.
// It waits about a second for a run in progress; past that it reads nothing and says that
// new files will be read on a later load.
std::optional<shell::Message> run_automatic_ingestion(const std::string& fixed_pdf_folder);
inline constexpr const char* RUN_IN_PROGRESS_MESSAGE =
    "An ingestion run is in progress: new files in the fixed folder will be read on a later load.";

// The report settings of a request after the preset filled the empty ones; the limit as
// read (not clamped).
struct ReportSettings {
  std::string group_by_column;
  std::string metric_column;
  std::string aggregation;
  std::int64_t limit = analysis::DEFAULT_REPORT_LIMIT;
};

inline constexpr const char* DEFAULT_REPORT_MESSAGE = "Choose report settings and click Build Report.";

// Everything one render shows, computed from the database and the request.
struct DashboardData {
  PageSettings settings;
  std::vector<storage::UnifiedColumn> columns;
  analysis::ValidColumns valid_columns;
  analysis::Filters filters;  // effective: preset and budget year applied
  analysis::DateRange range;
  std::string requested_budget_fy;  // the budget_fy parameter, trimmed
  std::string active_fy;            // the active budget year, or ""
  std::optional<std::int64_t> selected_preset_id;
  std::optional<analysis::Preset> selected_preset;
  ReportSettings report_settings;
  analysis::RowListing listing;
  std::map<std::string, analysis::IssueTotals> issue_totals;
  analysis::FilterChoices filter_values;
  analysis::Insights insights;
  nlohmann::json ingestion_status;
  std::vector<analysis::Preset> presets;
  std::vector<analysis::SourceFileEntry> source_files;
  analysis::RuntimeReport runtime_report;
  std::optional<ingest::RunOutcomes> latest_outcomes;  // what became of each file of the latest run
  int fixed_folder_pdfs = 0;                           // PDFs in the fixed folder (read again after a clear)
  // The allocation form as typed, when its save was refused just before this load; shown in
  // place of the saved amounts when its budget_fy is the year shown.
  std::optional<shell::KeptForm> refused_budget_form;
};

// The load after the automatic ingestion: columns, filters, preset, report settings, rows,
// totals, choices, insights, status, source files, presets and the runtime report.
// `schema_current`: upkeep ran at the start of this load and nothing was stored since, so the
// column list is taken without running it a further time.
DashboardData gather_dashboard(const shell::Params& query, PageSettings settings,
                               bool schema_current = false);

// The page's variables under their own names (columns, filters, rows, insights, ...).
nlohmann::json dashboard_context(const DashboardData& data);

// GET /
void dashboard(shell::Exchange& ex);

}  // namespace kav::dashboard
