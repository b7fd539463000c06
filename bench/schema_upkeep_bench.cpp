// Cost of schema upkeep on an up-to-date database, which most requests pay up to three
// times, and whether it changed the file (its header change counter before and after).
// Also the share of that cost that comes from opening a connection per statement.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <SQLiteCpp/Transaction.h>

#include "app/storage/columns.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/temp_run_dir.hpp"

using namespace kav::storage;

namespace {

// Reads the counter from the file itself, not through a connection, so the check does not go
// through the code it measures. A missing file or one shorter than 28 bytes gives 0.
std::uint32_t change_counter() {
  std::ifstream in(DB_PATH, std::ios::binary);
  unsigned char b[28] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  if (in.gcount() < 28) return 0;
  // The header stores it big-endian: bytes 0, 0, 1, 2 give 258. Each byte is widened first, as
  // shifting a promoted int by 24 could reach its sign bit.
  return std::uint32_t{b[24]} << 24 | std::uint32_t{b[25]} << 16 | std::uint32_t{b[26]} << 8 |
         std::uint32_t{b[27]};
}

struct Figures {
  double median_us, mean_us, p95_us;
};

// Needs at least one run: with none, the mean divides by zero and the indexes point into an empty
// vector.
Figures time_us(int runs, const std::function<void()>& fn) {
  std::vector<double> t;
  t.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    auto a = std::chrono::steady_clock::now();
    fn();
    auto b = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double, std::micro>(b - a).count());
  }
  double sum = 0;
  for (double x : t) sum += x;
  std::sort(t.begin(), t.end());
  // With 300 sorted samples the median is index 150, the upper of the middle two, and p95 is index
  // 285.
  return {t[t.size() / 2], sum / static_cast<double>(t.size()), t[t.size() * 95 / 100]};
}

// The statements of one upkeep run on an up-to-date database, in order.
std::vector<std::pair<std::string, Params>> upkeep_statements() {
  // Run these only after init_dynamic_schema: on an empty database the creations below would make
  // tables with the single column x.
  std::vector<std::pair<std::string, Params>> s;
  for (const char* table : {"pdf_records", "unified_columns", "ingestion_runs", "report_presets",
                            "ingested_file_registry", "app_settings"}) {
    // Same cost as the real creations: each finds its table.
    s.push_back({std::string("CREATE TABLE IF NOT EXISTS ") + table + " (x)", {}});
  }
  s.push_back({"PRAGMA table_info(\"pdf_records\")", {}});
  for (const auto& c : ALL_FIXED_COLUMNS) {
    // The WHERE turns the upsert into a no-op when the label already matches, so no row is
    // written. IS NOT also catches a NULL label, which <> would miss.
    s.push_back(
        {"INSERT INTO unified_columns (canonical_name, display_name) VALUES (?1, ?2) "
         "ON CONFLICT(canonical_name) DO UPDATE SET display_name = excluded.display_name "
         "WHERE display_name IS NOT excluded.display_name",
         {std::string(c.name), std::string(c.label)}});
  }
  // The test against '!' is a cheap filter before TRIM: an empty text or one starting with a space
  // sorts below it, while "12.50" does not.
  s.push_back(
      {"UPDATE pdf_records SET rate_per_unit = cost "
       "WHERE (rate_per_unit IS NULL OR (rate_per_unit < '!' AND TRIM(rate_per_unit) = '')) "
       "AND cost IS NOT NULL AND TRIM(cost) <> ''",
       {}});
  return s;
}

void fill_rows(int n) {
  auto db = get_connection();
  // One transaction for all rows; otherwise each insert would commit by itself.
  SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
  SQLite::Statement ins(*db,
                        "INSERT INTO pdf_records (source_file, source_page, ingested_at, s_no, "
                        "medicine_name, rate_per_unit, cost) VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6)");
  // Row 45 gets voucher_1.pdf, serial 6, rate 45.50 and cost 450.00. No rate is blank, so the
  // upkeep UPDATE finds nothing to fill.
  for (int i = 0; i < n; ++i) {
    ins.bind(1, "voucher_" + std::to_string(i / 40) + ".pdf");
    ins.bind(2, "2024-05-01T10:00:00");
    ins.bind(3, std::to_string(i % 40 + 1));
    ins.bind(4, "Item " + std::to_string(i));
    ins.bind(5, std::to_string(i % 97) + ".50");
    ins.bind(6, std::to_string(i % 97 * 10) + ".00");
    ins.exec();
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    ins.reset();
  }
  tx.commit();
}

}  // namespace

int main() {
  const int runs = 300;
  {  // warm-up: file system caches and CPU clocks
    kav::testing::TempRunDir dir;
    for (int i = 0; i < 100; ++i) init_dynamic_schema();
  }
  std::printf("schema upkeep on an up-to-date database (%d runs each, microseconds)\n", runs);
  for (int rows : {0, 1000, 20000}) {
    kav::testing::TempRunDir dir;
    init_dynamic_schema();
    fill_rows(rows);
    // Settles any work the new rows cause before the counter is read, so the timed runs start up
    // to date.
    init_dynamic_schema();
    const std::uint32_t before = change_counter();
    Figures f = time_us(runs, [] { init_dynamic_schema(); });
    const std::uint32_t after = change_counter();
    std::printf(
        "  init_dynamic_schema, %6d rows: median %8.1f  mean %8.1f  p95 %8.1f   "
        "change counter %u -> %u (%s)\n",
        rows, f.median_us, f.mean_us, f.p95_us, before, after,
        before == after ? "file unchanged" : "FILE CHANGED");
  }

  {
    kav::testing::TempRunDir dir;
    init_dynamic_schema();
    // Built once, outside the timed calls, so making the strings is not counted.
    const auto statements = upkeep_statements();
    Figures own = time_us(runs, [&] {
      for (const auto& [sql, params] : statements) execute(sql, params);
    });
    // Opening the one connection is part of each sample. The gap to the first figure is therefore
    // about one open and close for every statement but one.
    Figures shared = time_us(runs, [&] {
      auto db = get_connection();
      for (const auto& [sql, params] : statements) execute(*db, sql, params);
    });
    // Ten times the runs, 3,000 samples, for the shortest operation measured here.
    Figures open_close = time_us(runs * 10, [] { auto db = get_connection(); });
    std::printf(
        "the same %zu statements, median microseconds: each on its own connection %.1f, "
        "all on one connection %.1f; open+close alone %.1f\n",
        statements.size(), own.median_us, shared.median_us, open_close.median_us);
  }
  return 0;
}
