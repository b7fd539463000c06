#pragma once
// Test helpers of the ingestion tests and benchmark: the ingestion handlers on a free
// loopback port in a fresh run directory, their one-shot messages, and voucher PDFs.
#include <filesystem>
#include <string>
#include <vector>

#include <httplib.h>

#include "app/ingest/ingest_routes.hpp"
#include "app/ingest/ingestion_status.hpp"
#include "app/shell/messages.hpp"
#include "app/storage/db.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/test_application.hpp"
#include "fixtures/voucher_writer.hpp"

namespace kav::ingest::test {

// The ingestion handlers at the paths the route table gives them.
inline void mount_ingest(shell::Application& app) {
  app.post("/ingest", ingest);
  app.post_upload("/ingest-upload", ingest_upload);
  app.get("/api/ingestion-status", api_ingestion_status);
}

// The ingestion handlers on a free loopback port in a fresh run directory of its own.
class TestServer {
 public:
  TestServer() : server_(testing::make_test_application(run_.path(), mount_ingest), 300) {}

  const std::filesystem::path& run_dir() const { return run_.path(); }
  int port() const { return server_.port(); }
  const std::string& token() const { return server_.token(); }
  httplib::Client client() const { return server_.client(); }
  // The pending one-shot messages that an answer's session cookie carries.
  std::vector<shell::Message> messages(const httplib::Result& res) const { return server_.messages(res); }
  // The one message of a POST that redirected to the dashboard.
  shell::Message message_of(const httplib::Result& res) const {
    if (!res || res->status != 302 || res->get_header_value("Location") != "/#ingest")
      return {"<no redirect>", ""};
    const auto all = messages(res);
    return all.size() == 1 ? all.front()
                           : shell::Message{"<" + std::to_string(all.size()) + " messages>", ""};
  }

 private:
  testing::TempRunDir run_;  // first: the working directory for everything after it
  testing::AppServer server_;
};

// A voucher with `rows` item rows from serial `first_serial` under issue number `issue_no`.
inline std::string voucher_pdf(const std::string& issue_no, int rows, int first_serial = 1,
                               int rows_per_page = 0) {
  testing::VoucherSpec layout;
  layout.heading_lines = {"Issue Voucher", "Issue No: " + issue_no + "  Issue Date: 15-07-2024",
                          "Budget Head: Surgical Items"};
  layout.rows = testing::sample_item_rows(rows, first_serial);
  layout.rows_per_page = rows_per_page;
  return testing::make_voucher_pdf(layout);
}

inline void write_voucher(const std::filesystem::path& path, const std::string& issue_no, int rows,
                          int first_serial = 1) {
  std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
  testing::write_file(path, voucher_pdf(issue_no, rows, first_serial));
}

// The first column of every row of `sql`, as text.
inline std::vector<std::string> column(const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : storage::query(sql)) out.push_back(row.text(0));
  return out;
}

inline std::int64_t count_of(const std::string& sql, const storage::Params& params = {}) {
  return storage::query(sql, params).at(0).integer(0);
}

}  // namespace kav::ingest::test
