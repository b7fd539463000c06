// Ingestion benchmark: a generated folder of 200 vouchers (3 pages each) through the folder
// run with all cores and with one reading thread, in one run each, and the peak memory of
// a server process that takes the same 200 files through POST /ingest-upload.
// Prints figures only; it asserts nothing about speed.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/ingest/ingest_test_support.hpp"
#include "app/ingest/ingestion_runs.hpp"
#include "app/ingest/parallel_read.hpp"
#include "app/platform/write_all.hpp"
#include "app/shell/access_token.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FILES = 200;
// With three pages a voucher has 75 item rows, so the whole folder holds 15,000.
constexpr int ROWS_PER_PAGE = 25;
constexpr int PAGES = 3;

// A pipe may hand over fewer bytes than asked for, so reading goes on until n are there. End of
// stream or an error gives false, and data may then be partly filled.
bool read_all(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// The server process: serves in a run directory of its own until told to stop, then
// reports its memory. Forked before any thread exists.
[[noreturn]] void serve_and_report(int to_parent, int from_parent) {
  long figures[3] = {0, 0, 0};
  {
    // The inner block ends the server before the process leaves through _exit, which runs no
    // destructors.
    kav::ingest::test::TestServer server;
    figures[0] = server.port();
    figures[1] = kav::testing::status_kb(0, "VmRSS");
    // Raw longs are enough, as both ends are the same program. The order is fixed: port and
    // resident size, then the token without a length, since the parent knows it from
    // ACCESS_TOKEN_CHARS, and the peak only after the signal.
    kav::platform::write_all(to_parent, figures, sizeof(long) * 2);
    kav::platform::write_all(to_parent, server.token().data(), server.token().size());
    char go = 0;
    // Waits for the parent's byte. The result is ignored, so a closed pipe also releases the child
    // if the parent ends early.
    read_all(from_parent, &go, 1);
    figures[2] = kav::testing::status_kb(0, "VmHWM");
  }
  kav::platform::write_all(to_parent, &figures[2], sizeof(long));
  ::_exit(0);
}

struct RunFigures {
  double seconds;
  kav::ingest::IngestResult result;
};

RunFigures folder_run(const fs::path& vouchers, unsigned threads) {
  // Each run gets a directory and database of its own; otherwise the second run would find the
  // files of the first already stored.
  kav::testing::TempRunDir run;
  fs::copy(vouchers, "vouchers");
  kav::storage::init_dynamic_schema();  // as start-up does: the run meets an existing database
  kav::ingest::set_reader_threads(threads);
  const auto t0 = Clock::now();
  kav::ingest::IngestResult r = kav::ingest::ingest_pdf_folder("vouchers");
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  // Back to 0, the value main passes for all cores, so that reader_threads() printed after both
  // runs reports that setting and not 1.
  kav::ingest::set_reader_threads(0);
  return {s, r};
}

}  // namespace

int main() {
  // up carries data from child to parent, down from parent to child. Each side closes the ends it
  // does not use, without which the end of a stream would never be seen.
  int up[2], down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) return 1;
  // The fork comes before the vouchers are generated, so the child's memory figures do not include
  // them.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(up[0]);
    ::close(down[1]);
    serve_and_report(up[1], down[0]);
  }
  ::close(up[1]);
  ::close(down[0]);

  const fs::path work = kav::testing::make_temp_dir("kav-ingest-bench-");
  const fs::path vouchers = work / "vouchers";
  fs::create_directories(vouchers);
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t bytes = 0;
  for (int i = 0; i < FILES; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IV-%03d.pdf", i);
    std::string pdf = kav::ingest::test::voucher_pdf("IV/" + std::to_string(i) + "/2024",
                                                     ROWS_PER_PAGE * PAGES, 1 + i * 7, ROWS_PER_PAGE);
    kav::testing::write_file(vouchers / name, pdf);
    bytes += pdf.size();
    // pdf is moved here, so its size has to be added before this.
    files.emplace_back(name, std::move(pdf));
  }
  std::printf("generated %d vouchers, %d pages and %d item rows each, %.1f MB\n", FILES, PAGES,
              ROWS_PER_PAGE * PAGES, bytes / 1e6);

  const RunFigures all = folder_run(vouchers, 0);
  const RunFigures one = folder_run(vouchers, 1);
  std::printf("folder run, %u reading threads: %.3f s, %.1f files/s (%s)\n", kav::ingest::reader_threads(),
              all.seconds, FILES / all.seconds, all.result.message.c_str());
  std::printf("folder run, 1 reading thread:  %.3f s, %.1f files/s (%s)\n", one.seconds, FILES / one.seconds,
              one.result.message.c_str());
  std::printf("speed-up: %.2fx\n", one.seconds / all.seconds);

  long ready[2] = {0, 0};
  // Blocks until the child's server is up, as the child sends its port only then.
  if (!read_all(up[0], ready, sizeof ready)) return 1;
  std::string token(kav::shell::ACCESS_TOKEN_CHARS, '\0');
  if (!read_all(up[0], token.data(), token.size())) return 1;
  {
    httplib::Client client("127.0.0.1", static_cast<int>(ready[0]));
    client.set_bearer_token_auth(token);
    client.set_read_timeout(600, 0);
    client.set_write_timeout(600, 0);
    httplib::MultipartFormDataItems items;
    for (const auto& [name, pdf] : files)
      items.push_back({"pdf_folder_files", pdf, "vouchers/" + name, "application/pdf"});
    // The form is already built, so the time covers sending, ingestion and the response, not
    // copying the files.
    const auto t0 = Clock::now();
    const auto res = client.Post("/ingest-upload", items);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("upload run through POST /ingest-upload: %.3f s, %.1f files/s, status %d\n", s, FILES / s,
                res ? res->status : -1);
  }
  char go = 1;
  kav::platform::write_all(down[1], &go, 1);
  long peak = 0;
  read_all(up[0], &peak, sizeof peak);
  ::waitpid(child, nullptr, 0);
  // The child's figures are kB divided by 1,024, while the upload is counted in millions of bytes.
  std::printf("server process memory: %.1f MB resident before the upload, %.1f MB peak (upload of %.1f MB)\n",
              ready[1] / 1024.0, peak / 1024.0, bytes / 1e6);
  fs::remove_all(work);
  return 0;
}
