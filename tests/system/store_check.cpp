/*
 * Cross-checks the tables of one run database against each other, against the expected vouchers
 * and against the archive directory. Disagreements become text in the report and checking goes on,
 * so one call can list several; a failure of SQLite itself surfaces as an exception instead. The
 * passes build on each other: totals per timestamp come first, then rows per file, then registry
 * entries, whose accepted names decide both what counts as ingested and which archive copies must
 * exist.
 */
#include "system/store_check.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <system_error>

#include "fixtures/pdf_writer.hpp"

namespace kav::system_test {

namespace fs = std::filesystem;

namespace {

// Interrupted archive copies are written under this prefix and never under a stored name.
constexpr std::string_view PARTIAL_PREFIX = ".partial-";

// Expects a text key in column 0 and an integer in column 1. Repeated keys are summed, so the SQL
// needs no GROUP BY: two runs of 3 and 4 rows with the same timestamp give 7, which is what
// COUNT(*) over their stored rows gives too.
std::map<std::string, long long> counts_by(SQLite::Database& db, const std::string& sql) {
  std::map<std::string, long long> out;
  SQLite::Statement q(db, sql);
  while (q.executeStep()) out[q.getColumn(0).getString()] += q.getColumn(1).getInt64();
  return out;
}

}  // namespace

StoreReport check_store(const fs::path& run_dir, const std::map<std::string, VoucherFile>& vouchers) {
  StoreReport report;
  auto problem = [&](std::string text) { report.problems.push_back(std::move(text)); };

  // Read-write, so that a hot journal left by a crash is rolled back like the program would.
  SQLite::Database db((run_dir / "medicines.db").string(), SQLite::OPEN_READWRITE, 5000);
  {
    // A sound database yields the single row "ok", hence "ok;" below; otherwise the rows describe
    // the damage and are joined into one message.
    SQLite::Statement q(db, "PRAGMA integrity_check");
    std::string verdict;
    while (q.executeStep()) verdict += q.getColumn(0).getString() + ";";
    if (verdict != "ok;") problem("integrity_check: " + verdict);
  }

  // Runs, rows and registry entries grouped by their one timestamp per run (two runs in
  // the same second share one group).
  const auto run_rows = counts_by(db, "SELECT ingested_at, rows_count FROM ingestion_runs");
  const auto run_files = counts_by(db, "SELECT ingested_at, files_count FROM ingestion_runs");
  const auto stored_rows =
      counts_by(db, "SELECT ingested_at, COUNT(*) FROM pdf_records GROUP BY ingested_at");
  const auto registered = counts_by(
      db, "SELECT last_ingested_at, COUNT(*) FROM ingested_file_registry GROUP BY last_ingested_at");
  for (const auto& [ts, n] : run_rows) {
    const auto r = stored_rows.find(ts);
    // A run without stored rows has no group in the COUNT query, so a missing key means zero.
    const long long have = r == stored_rows.end() ? 0 : r->second;
    if (have != n)
      problem("run at " + ts + " records " + std::to_string(n) + " rows, " + std::to_string(have) +
              " stored");
    const auto g = registered.find(ts);
    const long long files = g == registered.end() ? 0 : g->second;
    // at() finds the key because both maps are keyed by the same column of the same table.
    if (files != run_files.at(ts))
      problem("run at " + ts + " records " + std::to_string(run_files.at(ts)) + " files, " +
              std::to_string(files) + " registered");
  }
  // The loop above starts from run records, so orphaned rows and registry entries need this
  // reverse pass.
  for (const auto& [ts, n] : stored_rows)
    if (!run_rows.count(ts)) problem(std::to_string(n) + " rows at " + ts + " without a run record");
  for (const auto& [ts, n] : registered)
    if (!run_rows.count(ts))
      problem(std::to_string(n) + " registry entries at " + ts + " without a run record");
  {
    // Counted afresh because run_rows merges runs that share a timestamp.
    SQLite::Statement q(db, "SELECT COUNT(*) FROM ingestion_runs");
    q.executeStep();
    report.runs = q.getColumn(0).getInt64();
  }

  // Every stored file carries exactly its own rows, once.
  const auto per_file = counts_by(db, "SELECT source_file, COUNT(*) FROM pdf_records GROUP BY source_file");
  for (const auto& [name, n] : per_file) {
    report.rows += n;
    const auto v = vouchers.find(name);
    if (v == vouchers.end()) {
      problem("rows of an unknown file " + name);
    } else if (n != v->second.rows) {
      problem(name + " has " + std::to_string(n) + " stored rows, its voucher " +
              std::to_string(v->second.rows));
    }
  }
  std::set<std::string> registered_names;
  {
    SQLite::Statement q(db, "SELECT file_hash, file_name FROM ingested_file_registry");
    while (q.executeStep()) {
      const std::string hash = q.getColumn(0).getString(), name = q.getColumn(1).getString();
      const auto v = vouchers.find(name);
      if (v == vouchers.end() || v->second.digest != hash) {
        problem("registry entry " + name + " " + hash + " matches no voucher");
        // A rejected entry stays out of registered_names, so its file is also reported as
        // unregistered if it has rows, and no archive copy is demanded for it.
        continue;
      }
      registered_names.insert(name);
      if (!per_file.count(name)) problem(name + " is registered but has no rows");
    }
  }
  for (const auto& [name, n] : per_file) {
    if (!registered_names.count(name))
      problem(name + " has rows but is not registered");
    else
      report.ingested.insert(name);
  }

  // Every archived copy is the whole file; every registered file has one.
  const fs::path archive = run_dir / "archived_pdfs";
  std::error_code ec;
  // With the error code, a missing directory gives false instead of throwing; the last loop then
  // reports each registered file as not archived.
  if (fs::is_directory(archive, ec)) {
    for (const fs::directory_entry& e : fs::directory_iterator(archive)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(PARTIAL_PREFIX, 0) == 0) continue;
      const auto v = vouchers.find(name);
      if (v == vouchers.end()) {
        problem("unexpected archive entry " + name);
      } else if (testing::read_file(e.path()) != testing::read_file(v->second.path)) {
        problem("archive copy of " + name + " differs from the file (" +
                std::to_string(fs::file_size(e.path())) + " of " +
                std::to_string(fs::file_size(v->second.path)) + " bytes)");
      }
    }
  }
  for (const std::string& name : registered_names)
    if (!fs::is_regular_file(archive / name, ec)) problem(name + " is registered but not archived");
  return report;
}

}  // namespace kav::system_test
