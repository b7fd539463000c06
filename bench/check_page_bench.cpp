// Speed and memory of the check page of one source file: a stored 10-page voucher, its check
// page (the file read again and matched to its stored rows) and every page image at the
// default dpi, fetched one after another from the real application in this process, so that
// one request runs at a time (one core's work). Prints the median of 5 rounds: the check
// page, the images, and both per page; and how much the process's peak resident memory grew.
// Target: under 300 ms a page.
// Usage: check_page_bench [pages] [rows per page]   (default: 10 25)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ingest/ingestion_runs.hpp"
#include "app/routes/route_table.hpp"
#include "app/storage/schema.hpp"
#include "bench_timing.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/process.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"

namespace fs = std::filesystem;
using kav::bench::Clock;
using kav::bench::median;
using kav::bench::ms_since;

namespace {}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 10;
  const int rows_per_page = argc > 2 ? std::atoi(argv[2]) : 25;
  if (pages < 1 || rows_per_page < 1) {
    std::fprintf(stderr, "usage: check_page_bench [pages] [rows per page]\n");
    return 64;
  }

  kav::testing::TempRunDir run;
  kav::storage::init_dynamic_schema();
  kav::testing::VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(pages * rows_per_page - 1);
  layout.rows.push_back({"", "Grand Total", "", "", "", "", "", "", "1,00,000.00"});
  layout.rows_per_page = rows_per_page;
  layout.repeat_header = true;
  fs::create_directories("in");
  const std::string name = "IV-bench.pdf";
  kav::testing::write_file(fs::path("in") / name, kav::testing::make_voucher_pdf(layout));
  if (!kav::ingest::ingest_pdf_folder("in").ok) {
    std::fprintf(stderr, "the voucher could not be stored\n");
    return 1;
  }

  kav::testing::AppServer server(kav::routes::make_application(kav::testing::source_dir(), run.path()), 120);
  auto cli = server.client();
  const std::string query = "?source_file=" + name;
  auto get = [&](const std::string& path, std::size_t& bytes) {
    auto res = cli.Get(path);
    if (!res || res->status != 200) {
      std::fprintf(stderr, "GET %s failed (%d)\n", path.c_str(), res ? res->status : 0);
      std::exit(1);
    }
    bytes = res->body.size();
  };

  std::size_t page_bytes = 0, image_bytes = 0;
  get("/source-file/check" + query, page_bytes);  // warm-up: fonts, caches, threads
  const long rss_kb = kav::testing::status_kb(0, "VmRSS");
  const bool reset = kav::testing::reset_peak_memory();
  std::vector<double> check_ms, images_ms;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    get("/source-file/check" + query, page_bytes);
    check_ms.push_back(ms_since(start));
    start = Clock::now();
    image_bytes = 0;
    for (int p = 1; p <= pages; ++p) {
      std::size_t n = 0;
      get("/source-file/page.png" + query + "&page=" + std::to_string(p), n);
      image_bytes += n;
    }
    images_ms.push_back(ms_since(start));
  }
  const long peak_kb = kav::testing::status_kb(0, "VmHWM");
  const double check = median(check_ms), images = median(images_ms);
  std::printf("voucher: %d pages, %d rows; check page %zu KB, images %zu KB in all\n", pages,
              pages * rows_per_page, page_bytes / 1024, image_bytes / 1024);
  std::printf("%-28s %10s %12s\n", "median of 5", "ms", "ms per page");
  std::printf("%-28s %10.1f %12.1f\n", "check page", check, check / pages);
  std::printf("%-28s %10.1f %12.1f\n", "page images (110 dpi)", images, images / pages);
  std::printf("%-28s %10.1f %12.1f   (target: under 300 a page)\n", "check page and images", check + images,
              (check + images) / pages);
  std::printf("peak resident memory growth: %.1f MB%s\n", (peak_kb - rss_kb) / 1024.0,
              reset ? "" : " (peak not reset: figure since start)");
  return 0;
}
