/*
 * Ties URL paths to the handlers of the dashboard, ingest, analysis and source check modules, and
 * builds the application that serves them. make_application fills the configuration, moves it into
 * a new Application and hands that to register_routes, so a caller gets an object with its routes
 * in place.
 */
#include "app/routes/route_table.hpp"

#include "app/analysis/budget_routes.hpp"
#include "app/analysis/insights_routes.hpp"
#include "app/analysis/listing_routes.hpp"
#include "app/analysis/reports_routes.hpp"
#include "app/analysis/source_files_routes.hpp"
#include "app/dashboard/dashboard.hpp"
#include "app/dashboard/settings_routes.hpp"
#include "app/ingest/ingest_routes.hpp"
#include "app/ingest/ingestion_status.hpp"
#include "app/shell/access_token.hpp"
#include "app/shell/secret_key.hpp"
#include "app/source_check/check_routes.hpp"

namespace kav::routes {

// Each path is registered for one method. EveryPathAnswersItsOneMethod in the tests keeps its own
// list of the paths, so a new route has to be added there too.
void register_routes(shell::Application& app) {
  // Dashboard
  app.get("/", dashboard::dashboard);

  // Settings
  app.post("/settings/institution", dashboard::save_institution_name);
  app.post("/settings/fixed-folder", dashboard::save_fixed_folder);
  app.post("/settings/budget-allocation", analysis::save_budget_allocation);

  // Ingestion
  app.post("/ingest", ingest::ingest);
  app.post_upload("/ingest-upload", ingest::ingest_upload);
  app.get("/api/ingestion-status", ingest::api_ingestion_status);

  // Source files
  app.post("/data/clear", analysis::clear_all_data);
  app.post("/data/delete-source", analysis::delete_source_file_data);
  app.get("/source-file/view", analysis::view_source_file_pdf);
  app.get("/source-file/check", source_check::source_file_check);
  app.get("/source-file/page.png", source_check::source_file_page_image);

  // Runtime reports and presets
  app.post("/presets/save", analysis::save_report_preset);
  // The pattern takes digits only: /presets/delete/7 reaches the handler, /presets/delete/abc
  // matches no route and is answered with 404.
  app.post(R"(/presets/delete/(\d+))", analysis::delete_report_preset);
  app.get("/api/runtime-report", analysis::api_runtime_report);

  // Listing, export and insights
  app.get("/api/rows", analysis::api_rows);
  app.get("/export/excel", analysis::export_excel);
  app.get("/api/insights", analysis::api_insights);
}

std::unique_ptr<shell::Application> make_application(const std::filesystem::path& resource_dir,
                                                     const std::filesystem::path& run_dir) {
  shell::AppConfig config;
  config.template_folder = shell::template_folder_from_env(resource_dir / "templates");
  config.static_folder = resource_dir / "static";
  // An absolute folder is the system's shared copy; a relative one lies among the resources.
  config.vendor_folder = resource_dir / KAV_CHARTJS_DIR;
  // Key and token both come from `run_dir`, so two applications on different run folders don't
  // share them through this function.
  config.session_key = shell::load_session_key(run_dir);
  config.access_token = shell::load_access_token(run_dir);
  // The configuration is moved from here, so every field must be set above this line.
  auto app = std::make_unique<shell::Application>(std::move(config));
  register_routes(*app);
  return app;
}

}  // namespace kav::routes
