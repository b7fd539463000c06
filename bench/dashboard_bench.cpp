// Speed of the dashboard: GET / through the real server on a database of 200,000 stored rows
// with no new files (median and slowest of several loads, with the time of each step), then
// the cost that a fixed folder of 1,000 unchanged PDFs adds to every load (each load hashes
// every file and looks the digests up), for small generated vouchers and for files padded to
// a size closer to real scanned ones. Usage: dashboard_bench [rows] [pdfs] [loads]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <SQLiteCpp/Transaction.h>

#include "app/analysis/insights.hpp"
#include "app/analysis/listing.hpp"
#include "app/analysis/presets.hpp"
#include "app/analysis/source_files.hpp"
#include "app/dashboard/dashboard.hpp"
#include "app/dashboard/page_filters.hpp"
#include "app/dashboard/page_view.hpp"
#include "app/ingest/ingestion_runs.hpp"
#include "app/routes/route_table.hpp"
#include "app/shell/templates.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "app/storage/settings.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Both figures are in milliseconds. For an even number of runs, median is the upper of the two
// middle values.
struct Timing {
  double median = 0, worst = 0;
};

// runs must be at least 1, because the last element of an empty vector is read otherwise. Nine
// runs give the value at index 4 after sorting, the fifth fastest.
Timing time_ms(int runs, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    t.push_back(ms_since(start));
  }
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t.back()};
}

// `rows` item rows spread over files of 100 rows, two fiscal years, both categories.
void fill_rows(int rows) {
  static const char* const kSuppliers[] = {"Medi Supplies", "Care Pharma",       "City Surgicals",
                                           "Unity Traders", "Apex Distributors", "Lifeline Agencies"};
  auto db = kav::storage::get_connection();
  // All rows go in under one commit, and the write lock is taken at once. An exception before
  // commit() leaves the table without any of them.
  SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
  // Page number, manufacturing date and expiry date are literals in the SQL, so the 14
  // placeholders do not line up with the column positions: parameter 2 is ingested_at and
  // parameter 7 is issue_qty.
  SQLite::Statement insert(
      *db,
      "INSERT INTO pdf_records (source_file, source_page, ingested_at, s_no, medicine_name, batch_number, "
      "supplier, "
      "manufacturing_date, expiry_date, issue_qty, rate_per_unit, cost, issue_number, issue_date, quarter, "
      "category, "
      "fiscal_year) VALUES (?, 1, ?, ?, ?, ?, ?, '2024-01-01', '2026-12-31', ?, ?, ?, ?, ?, ?, ?, ?)");
  char buf[64];
  for (int i = 0; i < rows; ++i) {
    // Everything about a voucher follows from its file number. Row 1,250 is in file 12: surgical,
    // older, month 1 and so year 2024, quarter Q4 and "FY 2023-24". File 13 is a medicine voucher
    // of month 2 in 2025, in "FY 2024-25".
    const int file = i / 100;
    const bool surgical = file % 3 == 0;
    const bool older = file % 2 == 0;
    // Month, age and category share the file number, so they are linked: older files have odd
    // months, newer ones even months, and surgical files fall only in months 1, 4, 7 and 10. A
    // filter that combines them can therefore match nothing.
    const int month = 1 + file % 12;
    const int year = older ? (month >= 4 ? 2023 : 2024) : (month >= 4 ? 2024 : 2025);
    // Quantities run from 10 to 493 and rates from 1.25 to 100.75, without random numbers. Row 3
    // gets 10 + 21 = 31 pieces at 1.25 + 39 * 0.5 = 20.75, so its cost is 643.25.
    const int qty = 10 + (i * 7) % 490;
    const double rate = 1.25 + (i * 13) % 200 * 0.5;
    insert.reset();
    insert.bind(1, "voucher-" + std::to_string(file) + ".pdf");
    std::snprintf(buf, sizeof buf, "2025-%02d-%02dT10:00:00", 1 + file % 12, 1 + file % 28);
    // bind copies the text, which is why buf can be filled again for later parameters before exec
    // runs.
    insert.bind(2, buf);
    insert.bind(3, std::to_string(i % 100 + 1));
    // The number repeats every 700 rows and the prefix depends on the file, so a large fill has up
    // to 1,400 distinct item names.
    insert.bind(4, std::string(surgical ? "Surgical item " : "Medicine ") + std::to_string(i % 700));
    insert.bind(5, "B" + std::to_string(i));
    insert.bind(6, kSuppliers[i % 6]);
    insert.bind(7, std::to_string(qty));
    std::snprintf(buf, sizeof buf, "%.2f", rate);
    insert.bind(8, buf);
    std::snprintf(buf, sizeof buf, "%.2f", rate * qty);
    insert.bind(9, buf);
    insert.bind(10, "IV/" + std::to_string(file));
    std::snprintf(buf, sizeof buf, "%04d-%02d-15", year, month);
    insert.bind(11, buf);
    // Indexed by calendar month less one; the fiscal year starts in April, so January to March are
    // Q4.
    const char* quarters[] = {"Q4", "Q4", "Q4", "Q1", "Q1", "Q1", "Q2", "Q2", "Q2", "Q3", "Q3", "Q3"};
    insert.bind(12, quarters[month - 1]);
    insert.bind(13, surgical ? "SURGICAL" : "DRUG");
    // January to March belong to the fiscal year that began the April before: 2024-01 gives 2023
    // and the text "FY 2023-24".
    const int fy = month >= 4 ? year : year - 1;
    std::snprintf(buf, sizeof buf, "FY %04d-%02d", fy, (fy + 1) % 100);
    insert.bind(14, buf);
    insert.exec();
  }
  tx.commit();
}

// `count` vouchers of two rows each, every file padded to at least `min_bytes` with a PDF
// comment after its end (readers ignore it; the digest covers it).
void write_vouchers(const fs::path& dir, int count, std::size_t min_bytes) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    kav::testing::VoucherSpec layout;
    // The second argument moves on by two for each file, matching the two rows a file takes.
    // Together with the issue number below it makes the files differ, as equal bytes would give
    // equal digests.
    layout.rows = kav::testing::sample_item_rows(2, 1000 + 2 * i);
    layout.heading_lines = {"Issue Voucher",
                            "Issue No: IV/9" + std::to_string(i) + "/2024  Issue Date: 15-07-2024",
                            "Budget Head: Drugs"};
    std::string bytes = kav::testing::make_voucher_pdf(layout);
    if (bytes.size() < min_bytes) {
      bytes += "\n%";
      bytes.append(min_bytes - bytes.size(), 'x');
      bytes += "\n";
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its size is read or the folder is scanned.
    std::ofstream(dir / ("voucher-" + std::to_string(i) + ".pdf"), std::ios::binary) << bytes;
  }
}

// Each step of a load, timed alone (the same calls as the handler, in its order).
void print_steps(int loads) {
  using namespace kav;
  const dashboard::PageSettings settings = dashboard::read_page_settings();
  const shell::Params none;
  // The steps share d and run in a fixed order: the first ones fill single fields,
  // gather_dashboard then replaces the whole object, and the context, view and render steps work
  // on that last result.
  dashboard::DashboardData d;
  // fn runs once per load, so a step must be repeatable: each one overwrites its result instead of
  // adding to it.
  auto step = [&](const char* name, const std::function<void()>& fn) {
    const Timing t = time_ms(loads, fn);
    std::printf("  %-34s %8.1f ms (slowest %.1f)\n", name, t.median, t.worst);
  };
  analysis::ValidColumns valid;
  for (const auto& c : storage::get_unified_columns()) valid.push_back(c.canonical);
  step("schema upkeep", [] { storage::init_dynamic_schema(); });
  step("fetch_rows (limit 1000)",
       [&] { d.listing = analysis::fetch_rows({}, analysis::DASHBOARD_ROW_LIMIT); });
  step("get_filter_values", [&] { d.filter_values = analysis::get_filter_values(valid); });
  step("build_insights", [&] { d.insights = analysis::build_insights({}); });
  step("list_ingested_source_files",
       [&] { analysis::list_ingested_source_files("", settings.fixed_pdf_folder); });
  // This figure covers the whole gathering, so it must not be added to those of the single steps
  // above.
  step("gather_dashboard (all steps)", [&] { d = dashboard::gather_dashboard(none, settings); });
  nlohmann::json context;
  // Each run replaces the whole context, which would drop the "view" entry; that is why the view
  // step comes after it and rendering comes last.
  step("context", [&] { context = dashboard::dashboard_context(d); });
  step("view", [&] { context["view"] = dashboard::page_view(d); });
  step("render dashboard.html", [&] {
    shell::render_template_file(kav::testing::source_dir() / "templates" / "dashboard.html", context,
                                dashboard::page_filters());
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int pdfs = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int loads = argc > 3 ? std::atoi(argv[3]) : 9;

  kav::testing::TempRunDir run;
  kav::storage::init_dynamic_schema();
  auto start = Clock::now();
  fill_rows(rows);
  std::printf("stored %d rows in %.0f ms\n", rows, ms_since(start));

  // The application runs inside this process on the same run directory, so a setting saved below
  // applies to the next page load without a restart.
  kav::testing::AppServer server(kav::routes::make_application(kav::testing::source_dir(), run.path()));
  auto client = server.client();
  std::size_t page_bytes = 0;
  std::string page;
  auto get_page = [&] {
    auto res = client.Get("/");
    // A failed load ends the program, so no error page can slip into the medians.
    if (!res || res->status != 200) {
      std::fprintf(stderr, "GET / failed\n");
      std::exit(1);
    }
    // The size has to be taken before the body is moved out of the response.
    page_bytes = res->body.size();
    page = std::move(res->body);
  };

  // No fixed folder: the load does no automatic ingestion at all.
  kav::storage::save_setting("fixed_pdf_folder", "");
  get_page();  // warm the page cache
  const Timing base = time_ms(loads, get_page);
  std::printf(
      "GET / with %d stored rows, no fixed folder: median %.1f ms, slowest %.1f ms (%d loads, %.0f KB "
      "page)\n",
      rows, base.median, base.worst, loads, static_cast<double>(page_bytes) / 1024);
  {
    // The size the browser receives and parses, and the row table's share of it.
    const std::size_t table = page.find("<table class=\"data rows-table\"");
    // A missing table leaves npos here and the figures print as 0. The measured span excludes the
    // closing tag but includes the table's header, which is therefore spread over the bytes per
    // row.
    const std::size_t table_end = table == std::string::npos ? table : page.find("</table>", table);
    // The 1000 stands for the row limit of the dashboard listing and has to follow it, or the
    // bytes per row come out wrong.
    const std::size_t listed = static_cast<std::size_t>(std::min(rows, 1000));
    std::printf("page with %zu listed rows: %zu bytes, the row table %zu bytes (%.0f bytes a row)\n", listed,
                page_bytes, table_end == std::string::npos ? 0 : table_end - table,
                table_end == std::string::npos || listed == 0
                    ? 0.0
                    : static_cast<double>(table_end - table) / static_cast<double>(listed));
  }
  print_steps(loads);

  // Size 0 leaves the vouchers as generated, and the second round pads them towards 204,800 bytes.
  // Padding changes the digests, so the second folder does not match the files of the first.
  for (const std::size_t size : {std::size_t{0}, std::size_t{200} * 1024}) {
    const fs::path dir = run.path() / ("fixed-" + std::to_string(size));
    write_vouchers(dir, pdfs, size);
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir)) bytes += e.file_size();
    kav::storage::save_setting("fixed_pdf_folder", dir.string());

    start = Clock::now();
    // This scan takes the files in, so that the scans and loads timed afterwards meet a folder
    // without new files.
    const auto first = kav::ingest::auto_ingest_new_from_fixed_folder(dir.string());
    std::printf("\nfixed folder of %d PDFs (%.1f MB): first scan ingested %d files, %d rows in %.0f ms\n",
                pdfs, static_cast<double>(bytes) / (1024.0 * 1024.0), first.new_files, first.new_rows,
                ms_since(start));

    const Timing scan = time_ms(loads, [&] { kav::dashboard::run_automatic_ingestion(dir.string()); });
    std::printf("  scan of %d unchanged PDFs alone: median %.1f ms, slowest %.1f ms\n", pdfs, scan.median,
                scan.worst);
    // The same database with and without the folder, loads alternating so that both meet the
    // same machine load.
    std::vector<double> with, without;
    // The setting is saved before each clock starts, so the cost of writing it stays out of both
    // series.
    for (int i = 0; i < loads; ++i) {
      kav::storage::save_setting("fixed_pdf_folder", "");
      auto t0 = Clock::now();
      get_page();
      without.push_back(ms_since(t0));
      kav::storage::save_setting("fixed_pdf_folder", dir.string());
      t0 = Clock::now();
      get_page();
      with.push_back(ms_since(t0));
    }
    std::sort(with.begin(), with.end());
    std::sort(without.begin(), without.end());
    // The comparison uses medians from this same round, not the earlier base figure, since the
    // database has grown since then. With a small folder, noise can make the difference negative.
    const double w = with[with.size() / 2], wo = without[without.size() / 2];
    std::printf("  GET / median with the folder %.1f ms, without %.1f ms: the folder adds %.1f ms\n", w, wo,
                w - wo);
  }
  return 0;
}
