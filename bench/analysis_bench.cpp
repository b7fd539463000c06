// Listing, insights and export at scale: fills a temporary database with realistic item rows
// (20,000 and 200,000), serves it from a child process of this program and prints the time
// of GET /api/rows, GET /api/insights and GET /export/excel, the time libxlsxwriter alone
// needs to write the same cells, the server's peak memory during the export above its
// size before it, and the spreadsheet layout (layout=sheet) beside the plain export. Requests carry the
// Accept-Encoding of a browser, so that what compression costs the server shows in the figures.
//
//   analysis_bench [rows ...]          (default: 20000 200000)
//   analysis_bench --fill DIR ROWS     (only fills DIR/medicines.db, for profiling)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "app/routes/route_table.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "bench_timing.hpp"
#include "fixtures/process.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace fs = std::filesystem;
namespace storage = kav::storage;
using kav::bench::Clock;
using kav::bench::median;
using kav::bench::ms_since;

namespace {

// Voucher-like rows: about 50 lines per file, a few hundred items, three fiscal years.
void fill(std::size_t count) {
  static const char* kStems[] = {"Paracetamol", "Amoxicillin",  "Metformin", "Cetirizine",
                                 "Omeprazole",  "Azithromycin", "Ibuprofen", "Atorvastatin",
                                 "Gauze Roll",  "Cotton Wool",  "Syringe",   "Surgical Gloves",
                                 "Bandage",     "IV Cannula",   "Catheter",  "Suture"};
  static const char* kForms[] = {"Tab 500mg",   "Cap 250mg", "Syp 100ml",  "Inj 2ml",   "10cm x 4m",
                                 "5ml",         "Size 7",    "18G",        "No. 2-0",   "Pack of 10",
                                 "Tab 10mg",    "Oint 15g",  "Drops 10ml", "Susp 60ml", "Gel 30g",
                                 "Powder 100g", "Strip",     "Vial",       "Ampoule",   "Sachet"};
  static const char* kFy[] = {"FY 2022-23", "FY 2023-24", "FY 2024-25"};
  // The fixed seed makes each run store the same rows, so figures from different runs can be
  // compared. The mt19937 sequence is fixed by the C++ standard and the plain remainder keeps it
  // so, where std::uniform_int_distribution may differ between standard libraries. pick(n) gives 0
  // to n - 1 and needs a positive n. A pick call added or moved shifts the values drawn after it.
  std::mt19937 rng(42);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  storage::init_dynamic_schema();
  auto db = storage::get_connection();
  // One transaction spans the whole fill; otherwise SQLite would commit each insert separately,
  // which is far slower. IMMEDIATE takes the write lock here instead of at the first insert, and
  // leaving before commit() rolls everything back.
  SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
  // Names and placeholders grow in step: three fixed columns, then one per entry of
  // FIXED_DATA_COLUMNS. The values bound below are 14 after the first three, in the order of that
  // list, so a change to the list needs the same change there.
  std::string names = "source_file, source_page, ingested_at";
  std::string marks = "?, ?, ?";
  for (auto c : storage::FIXED_DATA_COLUMNS) {
    names += ", " + storage::quote_identifier(c);
    marks += ", ?";
  }
  SQLite::Statement insert(*db, "INSERT INTO pdf_records (" + names + ") VALUES (" + marks + ")");
  char buf[64];
  for (std::size_t i = 0; i < count; ++i) {
    // The file number drives the dates. Row 5,350 is in file 107: fy is 107 % 3 = 2, month is 35 %
    // 12 = 11 (March), quarter is 11 / 3 + 1 = 4 and year is 2022 + 2 + 1 = 2025, so the issue
    // date falls in 2025-03, inside FY 2024-25.
    const std::size_t file = i / 50;
    const int fy = static_cast<int>(file % 3);
    const int month = static_cast<int>((file / 3) % 12);  // 0 = April
    const int quarter = month / 3 + 1;
    const int stem = pick(16);
    // The category follows from the position in kStems: the first eight are medicines, the last
    // eight surgical goods. Keep that split when changing the list.
    const bool surgical = stem >= 8;
    std::snprintf(buf, sizeof buf, "voucher_%05zu.pdf", file);
    std::string source = buf;
    const int year = 2022 + fy + (month >= 9 ? 1 : 0);
    // (month + 3) % 12 + 1 turns the fiscal month into the calendar one: 0 becomes 4 and 9 becomes
    // 1. Days end at 28 so that the date exists in February too.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, (month + 3) % 12 + 1, 1 + pick(28));
    std::string issue_date = buf;
    const int qty = 1 + pick(500);
    // Rates run from 0.01 to 200.00 in whole hundredths, so the two-decimal text loses nothing. A
    // rate of 12.50 and a quantity of 4 are stored as "12.50" and "50.00".
    const double rate = (1 + pick(20000)) / 100.0;
    std::string name = std::string(kStems[stem]) + " " + kForms[pick(20)];
    std::snprintf(buf, sizeof buf, "%.2f", rate);
    std::string rate_text = buf;
    std::snprintf(buf, sizeof buf, "%.2f", rate * qty);
    std::string cost_text = buf;
    // A statement that has been executed must be reset before SQLite accepts new bindings.
    insert.reset();
    storage::bind_all(
        insert,
        {source, static_cast<std::int64_t>(1 + (i % 50) / 13), std::string("2025-01-15T09:30:00"),
         std::to_string(i % 50 + 1), name, "B" + std::to_string(100000 + pick(90000)),
         "Supplier " + std::to_string(pick(40)), std::string("2024-01-01"), std::string("2026-12-31"),
         std::to_string(qty), rate_text, cost_text, "IV/" + std::to_string(file), issue_date,
         "Q" + std::to_string(quarter), std::string(surgical ? "SURGICAL" : "DRUG"), std::string(kFy[fy])});
    insert.exec();
  }
  tx.commit();
}

// The child: serve the run directory on the given port until killed.
int serve(const fs::path& run_dir, int port) {
  // Relative paths in the child resolve in the run directory from here on, as they do for the
  // parent that filled the database there.
  fs::current_path(run_dir);
  auto app = kav::routes::make_application(kav::testing::source_dir(), run_dir);
  // The two exit codes tell a port that could not be bound (2) from a listening loop that ended
  // with an error (3).
  if (!app->bind("127.0.0.1", port)) return 2;
  return app->listen_after_bind() ? 0 : 3;
}

// ms is the median over the runs, while status and bytes come from the last run only. A status of
// -1 means that no HTTP response arrived.
struct Timed {
  double ms = 0;
  int status = 0;
  std::size_t bytes = 0;
};

Timed timed_get(int port, const std::string& token, const std::string& path, int runs) {
  std::vector<double> times;
  Timed out;
  for (int r = 0; r < runs; ++r) {
    // A new client for each run means that every time includes opening a connection, since httplib
    // connects only when the request is sent.
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(120, 0);
    cli.set_bearer_token_auth(token);
    const auto start = Clock::now();
    auto res = cli.Get(path, {{"Accept-Encoding", "gzip, deflate, br"}});  // as a browser asks
    // A failed request is timed like any other, so a figure means something only together with its
    // status.
    times.push_back(ms_since(start));
    out.status = res ? res->status : -1;
    out.bytes = res ? res->body.size() : 0;
  }
  // median needs at least one value, so runs must be 1 or more.
  out.ms = median(times);
  return out;
}

// libxlsxwriter alone: the same cells, already in memory, written in constant-memory mode.
double xlsx_alone_ms(int runs) {
  // The header names and the SELECT list are built from the same sequence, so column c of a row
  // belongs under columns[c].
  std::vector<std::string> columns{"source_file"};
  for (auto c : storage::FIXED_DATA_COLUMNS) columns.emplace_back(c);
  std::string sql = "SELECT source_file";
  for (auto c : storage::FIXED_DATA_COLUMNS) sql += ", " + storage::quote_identifier(c);
  sql += " FROM pdf_records ORDER BY source_file, id LIMIT 200000";
  // All cells are read before the clock starts, which keeps the database out of the baseline. The
  // query stops at 200,000 rows, so a larger database is only partly covered.
  std::vector<std::vector<std::string>> cells;
  {
    auto db = storage::get_connection();
    SQLite::Statement q(*db, sql);
    while (q.executeStep()) {
      std::vector<std::string> row;
      for (int c = 0; c < q.getColumnCount(); ++c) row.push_back(q.getColumn(c).getString());
      cells.push_back(std::move(row));
    }
  }
  std::vector<double> times;
  const std::string path = (fs::current_path() / "alone.xlsx").string();
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    lxw_workbook_options options{};
    // In this mode libxlsxwriter flushes a row once a later one is begun, so rows must be written
    // in ascending order, as the loops below do.
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "pdf_records");
    for (std::size_t c = 0; c < columns.size(); ++c) {
      worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), columns[c].c_str(), nullptr);
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
      for (std::size_t c = 0; c < cells[i].size(); ++c) {
        // Empty values leave no cell in the sheet. Row i of the data goes to sheet row i + 1,
        // because row 0 holds the header.
        if (!cells[i][c].empty()) {
          worksheet_write_string(ws, static_cast<lxw_row_t>(i + 1), static_cast<lxw_col_t>(c),
                                 cells[i][c].c_str(), nullptr);
        }
      }
    }
    // Closing assembles the file on disk and frees the workbook, so it belongs inside the timed
    // part, and wb must not be used afterwards.
    workbook_close(wb);
    times.push_back(ms_since(start));
  }
  fs::remove(path);
  return median(times);
}

void run(std::size_t rows) {
  // Declared first so that it outlives both child processes below, which serve from this directory
  // and write their output into it. fill and the file size below use relative names and depend on
  // it as well.
  kav::testing::TempRunDir dir;
  auto start = Clock::now();
  fill(rows);
  std::printf("\n== %zu rows (filled in %.0f ms, database %.1f MB)\n", rows, ms_since(start),
              fs::file_size("medicines.db") / 1e6);

  const int port = kav::testing::free_loopback_port();
  // /proc/self/exe leads to the running program, so the child is this same binary, entering main
  // through its --serve branch.
  kav::testing::ChildProcess server(fs::read_symlink("/proc/self/exe"),
                                    {"--serve", dir.path().string(), std::to_string(port)}, {},
                                    dir.path() / "server.out", dir.path() / "server.err");
  if (!kav::testing::wait_for_port(port, 20)) {
    std::printf("server did not start\n");
    return;
  }

  // The token is read once and also used for the second server, which runs in the same directory.
  const std::string token = kav::testing::access_token_of(dir.path());
  // The target is only printed beside the figure; nothing compares the two or changes the exit
  // code.
  const auto report = [](const char* what, const Timed& t, const char* target) {
    std::printf("%-46s %8.1f ms  (status %d, %zu bytes)%s\n", what, t.ms, t.status, t.bytes, target);
  };
  report("GET /api/rows", timed_get(port, token, "/api/rows", 7), "  target < 250 ms");
  report("GET /api/rows?budget_fy=FY 2024-25", timed_get(port, token, "/api/rows?budget_fy=FY%202024-25", 7),
         "");
  report("GET /api/rows?f_supplier=Supplier 7&hf_cost=1",
         timed_get(port, token, "/api/rows?f_supplier=Supplier%207&hf_cost=1", 7), "");
  const Timed insights = timed_get(port, token, "/api/insights", 7);
  if (insights.status == 404) {
    std::printf("GET /api/insights                              (not served yet)\n");
  } else {
    report("GET /api/insights", insights, "  target < 250 ms");
    report("GET /api/insights?budget_fy=FY 2024-25",
           timed_get(port, token, "/api/insights?budget_fy=FY%202024-25", 7), "");
  }
  report("GET /api/runtime-report?rb_group_by=medicine_name&rb_agg=sum&rb_metric=cost",
         timed_get(port, token, "/api/runtime-report?rb_group_by=medicine_name&rb_agg=sum&rb_metric=cost", 7),
         "");

  server.kill_now();

  // The export on a fresh server process, so that its idle size is that of a server that
  // has served nothing big yet.
  const int export_port = kav::testing::free_loopback_port();
  kav::testing::ChildProcess exporter(fs::read_symlink("/proc/self/exe"),
                                      {"--serve", dir.path().string(), std::to_string(export_port)}, {},
                                      dir.path() / "export.out", dir.path() / "export.err");
  if (!kav::testing::wait_for_port(export_port, 20)) {
    std::printf("server did not start\n");
    return;
  }
  timed_get(export_port, token, "/api/ingestion-status", 1);
  // The order matters: resident size first, then the reset of the peak, then one export, then the
  // peak. VmHWM never falls by itself, so without the reset it could still show a peak from
  // start-up.
  const long idle_kb = kav::testing::status_kb(exporter.pid(), "VmRSS");
  kav::testing::reset_peak_memory(exporter.pid());
  const Timed first_export = timed_get(export_port, token, "/export/excel", 1);
  const long peak_kb = kav::testing::status_kb(exporter.pid(), "VmHWM");
  // These three runs come after the peak was read, so the memory figure belongs to a single
  // export.
  const Timed exported = timed_get(export_port, token, "/export/excel", 3);
  const double alone = xlsx_alone_ms(3);
  report("GET /export/excel (first)", first_export, "");
  report("GET /export/excel", exported, "");
  std::printf("%-46s %8.1f ms\n", "libxlsxwriter alone, same cells", alone);
  std::printf("%-46s %8.2f x   target <= 1.3x\n", "export / libxlsxwriter alone", exported.ms / alone);
  std::printf("%-46s %8.1f MB  (idle %.1f MB, peak %.1f MB)  target < 150 MB\n",
              "server memory during export above idle", (peak_kb - idle_kb) / 1024.0, idle_kb / 1024.0,
              peak_kb / 1024.0);

  // The two layouts on the same rows, taken in turn so that both see the same machine.
  const long before_sheet_kb = kav::testing::status_kb(exporter.pid(), "VmRSS");
  // The peak starts again from the present size, which already includes whatever the server kept
  // from the plain exports.
  kav::testing::reset_peak_memory(exporter.pid());
  const Timed first_sheet = timed_get(export_port, token, "/export/excel?layout=sheet", 1);
  const long sheet_peak_kb = kav::testing::status_kb(exporter.pid(), "VmHWM");
  std::vector<double> plain_ms, sheet_ms;
  Timed plain, sheet;
  for (int r = 0; r < 5; ++r) {
    plain = timed_get(export_port, token, "/export/excel", 1);
    plain_ms.push_back(plain.ms);
    sheet = timed_get(export_port, token, "/export/excel?layout=sheet", 1);
    sheet_ms.push_back(sheet.ms);
  }
  // Only the time is replaced by the median; status and bytes stay those of the fifth round.
  plain.ms = median(plain_ms);
  sheet.ms = median(sheet_ms);
  report("GET /export/excel?layout=sheet (first)", first_sheet, "");
  report("GET /export/excel, median of 5 in turn", plain, "");
  report("GET /export/excel?layout=sheet, median of 5", sheet, "");
  std::printf("%-46s %8.2f x   target <= 1.3x\n", "layout=sheet / plain export", sheet.ms / plain.ms);
  std::printf("%-46s %8.1f MB  (before %.1f MB, peak %.1f MB)\n",
              "server memory during layout=sheet above before", (sheet_peak_kb - before_sheet_kb) / 1024.0,
              before_sheet_kb / 1024.0, sheet_peak_kb / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  // This form is meant for the child that run starts and is therefore absent from the usage above.
  if (argc == 4 && std::string(argv[1]) == "--serve") return serve(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "--fill") {  // keep a filled database for profiling
    fs::create_directories(argv[2]);
    // fill writes to the database of the current directory, so the change of directory has to come
    // first.
    fs::current_path(argv[2]);
    fill(std::strtoull(argv[3], nullptr, 10));
    return 0;
  }
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {20000, 200000};
  for (std::size_t n : sizes) run(n);
  return 0;
}
