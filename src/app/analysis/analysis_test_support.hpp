#pragma once
// Test helpers of the analysis tests: a fresh run directory with the schema in place, rows
// inserted directly, and the whole application served on a free loopback port.
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/routes/route_table.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/secret_key.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/temp_run_dir.hpp"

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

// The application on a free loopback port of the current run directory.
class TestServer : public kav::testing::AppServer {
 public:
  TestServer()
      : AppServer(routes::make_application(kav::testing::source_dir(), std::filesystem::current_path()), 60) {
  }
};

// The one-shot messages that a response's session cookie carries.
inline std::vector<shell::Message> flashed(const httplib::Result& res) {
  return kav::testing::session_messages(res, shell::load_session_key(std::filesystem::current_path()));
}

}  // namespace kav::analysis::testing
