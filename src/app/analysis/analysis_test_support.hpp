#pragma once
// Test helpers of the analysis tests: a fresh run directory with the schema in place, rows
// inserted directly, and the analysis handlers served on a free loopback port.
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/analysis/budget_routes.hpp"
#include "app/analysis/insights_routes.hpp"
#include "app/analysis/listing_routes.hpp"
#include "app/analysis/reports_routes.hpp"
#include "app/analysis/source_files_routes.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/secret_key.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/test_application.hpp"

namespace kav::analysis::testing {

using Cells = std::vector<std::pair<std::string, storage::Value>>;

// Inserts one pdf_records row: source_file and ingested_at default, the given cells set.
inline void insert_row(const Cells& cells, const std::string& source_file = "a.pdf") {
  std::string names = "source_file, source_page, ingested_at";
  std::string marks = "?, 1, ?";
  storage::Params params{source_file, std::string("2024-05-01T10:00:00")};
  for (const auto& [name, value] : cells) {
    names += ", " + storage::quote_identifier(name);
    marks += ", ?";
    params.push_back(value);
  }
  storage::execute("INSERT INTO pdf_records (" + names + ") VALUES (" + marks + ")", params);
}

// Many rows of source file a.pdf in one transaction (for the larger fixtures).
inline void insert_rows(const std::vector<std::string>& columns, const std::vector<storage::Params>& rows) {
  auto db = storage::get_connection();
  SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
  std::string names = "source_file, source_page, ingested_at";
  std::string marks = "'a.pdf', 1, '2024-05-01T10:00:00'";
  for (const auto& c : columns) {
    names += ", " + storage::quote_identifier(c);
    marks += ", ?";
  }
  SQLite::Statement insert(*db, "INSERT INTO pdf_records (" + names + ") VALUES (" + marks + ")");
  for (const auto& row : rows) {
    insert.reset();
    insert.clearBindings();
    storage::bind_all(insert, row);
    insert.exec();
  }
  tx.commit();
}

// A run directory with an up-to-date schema, for the duration of one test.
class AnalysisDb : public ::testing::Test {
 protected:
  void SetUp() override { storage::init_dynamic_schema(); }
  kav::testing::TempRunDir run_dir_;
};

// The handlers of the analysis at the paths the route table gives them.
inline void mount_analysis(shell::Application& app) {
  app.post("/settings/budget-allocation", save_budget_allocation);
  app.post("/data/clear", clear_all_data);
  app.post("/data/delete-source", delete_source_file_data);
  app.get("/source-file/view", view_source_file_pdf);
  app.post("/presets/save", save_report_preset);
  app.post(R"(/presets/delete/(\d+))", delete_report_preset);
  app.get("/api/runtime-report", api_runtime_report);
  app.get("/api/rows", api_rows);
  app.get("/export/excel", export_excel);
  app.get("/api/insights", api_insights);
}

// An application with the analysis handlers for the run directory `run_dir`.
inline std::unique_ptr<shell::Application> make_analysis_application(const std::filesystem::path& run_dir) {
  return kav::testing::make_test_application(run_dir, mount_analysis);
}

// The analysis handlers on a free loopback port of the current run directory.
class TestServer : public kav::testing::AppServer {
 public:
  TestServer() : AppServer(make_analysis_application(std::filesystem::current_path()), 60) {}
};

// What a shell command prints (a file read back by a spreadsheet reader, a part of a
// workbook); a command that fails fails the test.
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// The one-shot messages that a response's session cookie carries (text and category).
inline std::vector<shell::Message> flashed(const httplib::Result& res) {
  return kav::testing::message_texts(
      kav::testing::session_messages(res, shell::load_session_key(std::filesystem::current_path())));
}

}  // namespace kav::analysis::testing
