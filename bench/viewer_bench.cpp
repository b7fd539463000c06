// Memory and speed of the PDF viewer route: GET /source-file/view for large stored source
// files (sparse, so that making them costs no disk), served by the real application in this
// process and read by a client that drops what it receives. Prints, per size, the time, the
// rate and how much the process's peak resident memory grew while the file was sent (the
// peak is reset before each download). Target: under 20 MB for a 500 MB file.
// Usage: viewer_bench [size_mb...]   (default: 500 1024)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/routes/route_table.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/process.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void make_sparse_pdf(const fs::path& path, std::uintmax_t size) {
  {
    std::ofstream out(path, std::ios::binary);
    out << "%PDF-1.4\n";
  }
  fs::resize_file(path, size);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uintmax_t> sizes_mb;
  for (int i = 1; i < argc; ++i) sizes_mb.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes_mb.empty()) sizes_mb = {500, 1024};

  kav::testing::TempRunDir run;
  kav::storage::init_dynamic_schema();
  fs::create_directories("archived_pdfs");
  kav::testing::AppServer server(kav::routes::make_application(kav::testing::source_dir(), run.path()), 600);
  auto cli = server.client();

  std::printf("%10s %10s %10s %14s\n", "file MB", "ms", "MB/s", "peak growth MB");
  for (const std::uintmax_t mb : sizes_mb) {
    const std::string name = "big-" + std::to_string(mb) + ".pdf";
    make_sparse_pdf(fs::path("archived_pdfs") / name, mb << 20);
    kav::storage::execute(
        "INSERT INTO pdf_records (source_file, source_page, ingested_at) VALUES (?, 1, "
        "'2025-01-01T10:00:00')",
        {name});

    // A first small request, so that the server's threads and buffers exist before the peak is reset.
    cli.Get("/source-file/view?source_file=" + name, {{"Range", "bytes=0-1023"}});
    const long rss_kb = kav::testing::status_kb(0, "VmRSS");
    const bool reset = kav::testing::reset_peak_memory();
    std::uintmax_t received = 0;
    const auto start = Clock::now();
    auto res = cli.Get("/source-file/view?source_file=" + name, [&](const char*, std::size_t n) {
      received += n;
      return true;
    });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const long peak_kb = kav::testing::status_kb(0, "VmHWM");
    if (!res || res->status != 200 || received != (mb << 20)) {
      std::fprintf(stderr, "download of %s failed (%ju bytes)\n", name.c_str(), received);
      return 1;
    }
    std::printf("%10ju %10.0f %10.0f %14.1f%s\n", mb, ms, static_cast<double>(mb) / (ms / 1000.0),
                static_cast<double>(peak_kb - rss_kb) / 1024.0, reset ? "" : " (peak not reset)");
    fs::remove(fs::path("archived_pdfs") / name);
  }
  return 0;
}
