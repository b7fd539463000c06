#pragma once
// Test helpers of the dashboard tests: the dashboard's handlers, with the ingestion status
// and the source PDF view that its page calls and links to, at the paths the route table
// gives them.
#include <filesystem>
#include <memory>

#include "app/analysis/source_files_routes.hpp"
#include "app/dashboard/dashboard.hpp"
#include "app/dashboard/settings_routes.hpp"
#include "app/ingest/ingestion_status.hpp"
#include "fixtures/test_application.hpp"

namespace kav::dashboard::testing {

inline void mount_dashboard(shell::Application& app) {
  app.get("/", dashboard);
  app.post("/settings/institution", save_institution_name);
  app.post("/settings/fixed-folder", save_fixed_folder);
  app.get("/api/ingestion-status", ingest::api_ingestion_status);
  app.get("/source-file/view", analysis::view_source_file_pdf);
}

// An application with the dashboard's handlers for the run directory `run_dir`.
inline std::unique_ptr<shell::Application> make_dashboard_application(const std::filesystem::path& run_dir) {
  return kav::testing::make_test_application(run_dir, mount_dashboard);
}

}  // namespace kav::dashboard::testing
