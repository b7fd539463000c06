// Reading speed of the PDF reader on generated vouchers (50 pages, 40 item rows a page,
// 9 ruled columns): our full extraction (characters, drawings, tables, page text) against
// MuPDF's own structured-text pass alone over the same pages, on one core; peak memory;
// pages per second with all cores over a folder of such files; one vector-dense page; page
// images at 110 dpi.
// Prints figures only: nothing here passes or fails.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"
#include "pdf/document.hpp"
#include "pdf/mupdf_context.hpp"
#include "pdf/mupdf_page.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string voucher(int pages, int first_serial) {
  kav::testing::VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(pages * 40, first_serial);
  layout.rows_per_page = 40;
  return kav::testing::make_voucher_pdf(layout);
}

// CPU time of the calling thread: less disturbed than wall time on a shared machine.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best thread time of `rounds` passes of `pass` (the best is the least disturbed).
template <class F>
double best_of(int rounds, F pass) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const double t0 = thread_seconds();
    pass();
    best = std::min(best, thread_seconds() - t0);
  }
  return best;
}

size_t full_pass(const kav::pdf::Document& doc) {
  size_t n = 0;
  for (int i = 0; i < doc.page_count(); ++i) {
    const kav::pdf::Page p = doc.read_page(i);
    n += p.text.size() + p.tables.size();
  }
  return n;
}

// MuPDF alone: its structured text of every page, nothing else.
struct StextOnly {
  kav::pdf::MupdfContext mu;
  std::string bytes;
  fz_document* doc = nullptr;
  int pages = 0;
  explicit StextOnly(std::string b) : bytes(std::move(b)) {
    fz_context* ctx = mu.get();
    fz_stream* stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    doc = fz_open_document_with_stream(ctx, "application/pdf", stm);
    fz_drop_stream(ctx, stm);
    pages = fz_count_pages(ctx, doc);
  }
  ~StextOnly() { fz_drop_document(mu.get(), doc); }
  size_t pass() {
    size_t n = 0;
    for (int i = 0; i < pages; ++i) n += kav::pdf::stext_only_pass(mu.get(), doc, i);
    return n;
  }
};

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main() {
  const int kPages = 50, kRounds = 15;
  const std::string bytes = voucher(kPages, 1);
  std::printf("generated voucher: %d pages, %zu bytes\n", kPages, bytes.size());

  // One core: full extraction against MuPDF's structured-text pass, same bytes, same run.
  const kav::pdf::Document doc = kav::pdf::Document::open_memory(bytes);
  StextOnly stext(bytes);
  volatile size_t sink = 0;
  sink = sink + full_pass(doc) + stext.pass();  // warm both (fonts loaded once per context)
  // The three passes take turns, so a busy spell of the machine hits all of them alike.
  double t_full = 1e300, t_geometry = 1e300, t_stext = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    t_full = std::min(t_full, best_of(1, [&] { sink = sink + full_pass(doc); }));
    t_geometry = std::min(t_geometry, best_of(1, [&] {
                            for (int i = 0; i < doc.page_count(); ++i)
                              sink = sink + doc.read_geometry(i).glyphs.size();
                          }));
    t_stext = std::min(t_stext, best_of(1, [&] { sink = sink + stext.pass(); }));
  }
  const kav::pdf::Page sample = doc.read_page(0);
  std::printf("page 1: %zu tables, %zu rows in the first, %zu characters of page text\n",
              sample.tables.size(), sample.tables.empty() ? size_t{0} : sample.tables[0].size(),
              sample.text.size());
  std::printf("one core, full extraction (text+drawings+tables+page text): %8.0f pages/s  (%.3f ms/page)\n",
              kPages / t_full, 1000 * t_full / kPages);
  std::printf("one core, characters+drawings only (one page run):          %8.0f pages/s  (%.3f ms/page)\n",
              kPages / t_geometry, 1000 * t_geometry / kPages);
  std::printf("one core, MuPDF structured text alone:                       %8.0f pages/s  (%.3f ms/page)\n",
              kPages / t_stext, 1000 * t_stext / kPages);
  std::printf("ratio full / structured text alone: %.2fx (target <= 1.5x, >= 400 pages/s)\n",
              t_full / t_stext);
  std::printf("MuPDF memory of one document: peak %.1f MB\n", stext.mu.peak_memory() / 1048576.0);
  std::printf("peak RSS so far: %.1f MB\n", peak_rss_kb() / 1024.0);

  // Page images of the first ten pages at 110 dpi, as PNG, one core.
  std::string image;
  const double t_render = best_of(5, [&] {
    for (int i = 0; i < 10; ++i) image = doc.render_page_png(i, 110);
  });
  std::printf("one core, page image at 110 dpi: %.1f ms/page, %zu bytes of PNG\n", 1000 * t_render / 10,
              image.size());

  // All cores over a folder of such files: one document per thread at a time.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto dir = kav::testing::make_temp_dir("kav-bench-");
  const int kFiles = static_cast<int>(cores) * 2;
  std::vector<std::filesystem::path> files;
  for (int f = 0; f < kFiles; ++f) {
    files.push_back(dir / ("voucher-" + std::to_string(f) + ".pdf"));
    kav::testing::write_file(files.back(), voucher(kPages, 1 + f * 2000));
  }
  auto run_folder = [&](unsigned threads) {
    std::atomic<size_t> next{0}, pages{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (size_t i; (i = next++) < files.size();) {
          const auto d = kav::pdf::Document::open_file(files[i]);
          full_pass(d);
          pages += static_cast<size_t>(d.page_count());
        }
      });
    }
    for (auto& th : pool) th.join();
    return pages / seconds_since(t0);
  };
  const double one = run_folder(1);
  const double all = run_folder(cores);
  std::printf("folder of %d files x %d pages: 1 thread %.0f pages/s, %u threads %.0f pages/s (%.1fx)\n",
              kFiles, kPages, one, cores, all, all / one);
  std::printf("peak RSS: %.1f MB\n", peak_rss_kb() / 1024.0);
  std::filesystem::remove_all(dir);

  // A vector-dense page: 50,000 short strokes (a chart) and one small table.
  kav::testing::PdfPage chart;
  std::string strokes = "0.2 w\n";
  std::mt19937 rng(3);
  for (int i = 0; i < 50000; ++i) {
    const int x = 50 + static_cast<int>(rng() % 450), y = 400 + static_cast<int>(rng() % 350);
    strokes += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 3) + " " +
               std::to_string(y) + " l " + std::to_string(x) + " " + std::to_string(y + 3) + " l\n";
  }
  chart.raw(strokes + "S");
  for (double y : {100.0, 120.0, 140.0}) chart.line(50, y, 250, y);
  for (double x : {50.0, 150.0, 250.0}) chart.line(x, 100, x, 140);
  const auto dense = kav::pdf::Document::open_memory(kav::testing::write_pdf({chart}));
  const double t_dense = best_of(3, [&] { sink = sink + dense.read_page(0).tables.size(); });
  std::printf("vector-dense page (100,000 segments): %.1f ms, %zu table(s)\n", 1000 * t_dense,
              dense.read_page(0).tables.size());
  return 0;
}
