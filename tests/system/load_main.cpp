// Load on the built program over loopback: concurrent clients load the dashboard and the JSON
// endpoints for a while (60 s, 16 clients unless told) while uploads of new vouchers run.
// Prints requests per second, latency percentiles, errors, the program's memory at the start
// and the end, and checks that every file was ingested exactly once. Exits 1 on any error.
//   kav_load_test [seconds] [clients] [uploaders] [seed files]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ingest/file_digest.hpp"
#include "fixtures/pdf_writer.hpp"
#include "fixtures/voucher_writer.hpp"
#include "system/installed_program.hpp"
#include "system/store_check.hpp"

namespace fs = std::filesystem;
using namespace kav;
using namespace kav::system_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROWS_PER_VOUCHER = 25;

// Clients walk this list by index, and Sample::endpoint is such an index, so the order here is
// also the order of the printed table.
const std::vector<std::string> ENDPOINTS = {
    "/",
    "/api/rows",
    "/api/rows?f_category=SURGICAL&from_date=2024-01-01&to_date=2024-12-31",
    "/api/insights",
    "/api/insights?budget_fy=FY%202024-25",
    "/api/runtime-report?rb_group_by=medicine_name&rb_agg=sum&rb_metric=cost",
    "/api/ingestion-status",
};

struct Sample {
  std::size_t endpoint;
  double ms;
};

// The number n sets the file name, the issue number and the start value of the item rows. Start
// values lie 100 apart, more than the 25 rows of one voucher: 301 for voucher 3, 401 for voucher
// 4.
VoucherFile make_voucher(const fs::path& folder, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "load-%05d.pdf", n);
  testing::VoucherSpec layout;
  layout.heading_lines = {"Issue Voucher",
                          "Issue No: IV/" + std::to_string(n) + "/2024  Issue Date: 15-07-2024",
                          "Budget Head: Surgical Items"};
  layout.rows = testing::sample_item_rows(ROWS_PER_VOUCHER, n * 100 + 1);
  VoucherFile v;
  v.name = name;
  v.path = folder / name;
  v.rows = ROWS_PER_VOUCHER;
  testing::write_file(v.path, testing::make_voucher_pdf(layout));
  // Taken from the file on disk, so it has to come after the write.
  v.digest = ingest::sha256_for_file_path(v.path);
  return v;
}

// Sorts its own copy, so the caller's order stays. The index is p times the count, cut to a whole
// number and capped at the last element: with 10 values, 0.5 picks index 5, and 1.0 would give 10
// but is capped to 9, the maximum. No values give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t i =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[i];
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 16;
  // atoi turns text that is not a number into 0, and 0 uploaders simply means that no upload
  // thread starts.
  const int uploaders = argc > 3 ? std::atoi(argv[3]) : 1;
  const int seed_files = argc > 4 ? std::atoi(argv[4]) : 40;
  try {
    InstalledProgram program;
    program.start();
    const long rss_started = program.resident_kib();
    // Both folders lie under the program's root and are removed with it.
    const fs::path seed = program.root() / "seed", uploads = program.root() / "uploads";
    fs::create_directories(seed);
    fs::create_directories(uploads);
    std::map<std::string, VoucherFile> vouchers;
    // Shared by the seed files and the uploads, so no number or file name comes twice: with 40
    // seed files the uploads begin at 41.
    int next = 1;
    for (int i = 0; i < seed_files; ++i, ++next) {
      VoucherFile v = make_voucher(seed, next);
      vouchers[v.name] = v;
    }
    {
      httplib::Client c = program.client();
      const auto res = c.Post("/ingest", httplib::Params{{"folder_path", seed.string()}});
      // Success is a redirect, visible here as 302 because the client does not follow it.
      if (!res || res->status != 302) throw std::runtime_error("the seed run failed");
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> measuring{false};
    // Guards what the threads share besides the atomics: samples, error_lines, next, vouchers,
    // upload_ms and uploaded_files.
    std::mutex lock;
    std::vector<Sample> samples;
    std::atomic<long> errors{0};
    std::vector<std::string> error_lines;
    // Counts every error but keeps the text of the first 20 only. It takes the lock itself, so it
    // must not be called with the lock held.
    auto note_error = [&](const std::string& what) {
      ++errors;
      std::lock_guard<std::mutex> g(lock);
      if (error_lines.size() < 20) error_lines.push_back(what);
    };

    auto client_loop = [&](int id) {
      httplib::Client c = program.client();
      c.set_keep_alive(true);
      std::vector<Sample> mine;
      // Starting at the thread's id spreads the clients over the seven endpoints: clients 0 and 7
      // begin with "/", client 8 with "/api/rows". The stop flag is looked at between requests, so
      // a request under way is finished first.
      for (std::size_t i = static_cast<std::size_t>(id); !stop; ++i) {
        const std::size_t e = i % ENDPOINTS.size();
        const auto t = Clock::now();
        const auto res = c.Get(ENDPOINTS[e]);
        const double ms = ms_since(t);
        if (!res || res->status != 200) {
          note_error(ENDPOINTS[e] + ": " +
                     (res ? std::to_string(res->status) : httplib::to_string(res.error())));
          // A failed request leaves no latency sample, and the loop still moves on to the next
          // endpoint.
          continue;
        }
        // The flag is read after the answer, so a request sent during warm-up counts when it ends
        // in the measured period. Samples stay in the thread's own vector until the loop ends,
        // which keeps the lock out of the request path.
        if (measuring) mine.push_back({e, ms});
      }
      std::lock_guard<std::mutex> g(lock);
      samples.insert(samples.end(), mine.begin(), mine.end());
    };

    // Uploads of two new vouchers at a time, one after the other, for as long as the load runs.
    std::vector<double> upload_ms;
    int uploaded_files = 0;
    auto upload_loop = [&] {
      httplib::Client c = program.client();
      const std::string origin = "http://127.0.0.1:" + std::to_string(program.port());
      while (!stop) {
        httplib::MultipartFormDataItems items;
        std::vector<VoucherFile> sent;
        for (int k = 0; k < 2; ++k) {
          int n;
          {
            // Held only to draw the number, so several uploaders can write their files side by
            // side.
            std::lock_guard<std::mutex> g(lock);
            n = next++;
          }
          sent.push_back(make_voucher(uploads, n));
          items.push_back(
              {"pdf_files", testing::read_file(sent.back().path), sent.back().name, "application/pdf"});
        }
        // The clock starts after both vouchers are written and read back, so only the request is
        // timed.
        const auto t = Clock::now();
        const auto res = c.Post("/ingest-upload", httplib::Headers{{"Origin", origin}}, items);
        const double ms = ms_since(t);
        std::lock_guard<std::mutex> g(lock);
        // Recorded even when the upload fails, so a file that never reached the store shows up as
        // missing at the end.
        for (const VoucherFile& v : sent) vouchers[v.name] = v;
        if (!res || res->status != 302) {
          // Done by hand instead of through note_error, which would lock the mutex this thread
          // already holds.
          ++errors;
          if (error_lines.size() < 20)
            error_lines.push_back("upload: " +
                                  (res ? std::to_string(res->status) : httplib::to_string(res.error())));
          continue;
        }
        upload_ms.push_back(ms);
        // Counts accepted uploads only, while vouchers also holds the seed files and failed
        // uploads.
        uploaded_files += 2;
      }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) threads.emplace_back(client_loop, i);
    for (int i = 0; i < uploaders; ++i) threads.emplace_back(upload_loop);

    // Warm-up under load, then the measured period.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long rss_warm = program.resident_kib();
    measuring = true;
    const auto start = Clock::now();
    long rss_peak = rss_warm;
    // Memory is read every 500 ms, so the peak is the highest reading and a shorter spike can go
    // unseen. The last sleep may overrun the period, which is why the rate is worked out from the
    // measured time.
    while (ms_since(start) < seconds * 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      rss_peak = std::max(rss_peak, program.resident_kib());
    }
    measuring = false;
    const double elapsed = ms_since(start) / 1000;
    const long rss_loaded = program.resident_kib();
    stop = true;
    // Each client hands over its samples as its loop ends, so the results are complete only after
    // the joins. From here on they are read without the lock.
    for (auto& t : threads) t.join();
    std::this_thread::sleep_for(std::chrono::seconds(6));  // idle keep-alive connections end
    const long rss_end = program.resident_kib();

    std::vector<double> all;
    std::map<std::size_t, std::vector<double>> per_endpoint;
    for (const Sample& s : samples) {
      all.push_back(s.ms);
      per_endpoint[s.endpoint].push_back(s.ms);
    }
    std::printf(
        "load: %d clients, %.1f s measured (after a 5 s warm-up), %d uploader(s) of 2 files at a time, "
        "%d files (%d rows) stored before\n",
        clients, elapsed, uploaders, seed_files, seed_files * ROWS_PER_VOUCHER);
    std::printf("requests: %zu, %.0f per second; latency p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", all.size(),
                static_cast<double>(all.size()) / elapsed, percentile(all, 0.5), percentile(all, 0.99),
                percentile(all, 1.0));
    // An endpoint without a successful measured request has no entry and is not printed.
    for (const auto& [e, v] : per_endpoint)
      std::printf("  %-75s %6zu req  p50 %7.1f ms  p99 %7.1f ms\n", ENDPOINTS[e].c_str(), v.size(),
                  percentile(v, 0.5), percentile(v, 0.99));
    std::printf("uploads: %zu runs, %d files; latency p50 %.1f ms, p99 %.1f ms\n", upload_ms.size(),
                uploaded_files, percentile(upload_ms, 0.5), percentile(upload_ms, 0.99));
    std::printf("errors: %ld\n", errors.load());
    for (const auto& line : error_lines) std::printf("  %s\n", line.c_str());
    std::printf(
        "memory (VmRSS): %ld KiB started, %ld KiB after warm-up, %ld KiB peak, %ld KiB at the end of the "
        "load, %ld KiB idle afterwards\n",
        rss_started, rss_warm, rss_peak, rss_loaded, rss_end);

    // Every file once: the store agrees with itself and with the vouchers sent.
    const StoreReport store = check_store(program.run_dir(), vouchers);
    std::size_t missing = 0;
    // Compared by file name, seed files included.
    for (const auto& [name, v] : vouchers) missing += store.ingested.count(name) ? 0 : 1;
    std::printf("store: %zu files sent, %zu ingested, %zu missing, %lld rows, %lld runs, %zu problems\n",
                vouchers.size(), store.ingested.size(), missing, store.rows, store.runs,
                store.problems.size());
    for (const auto& p : store.problems) std::printf("  PROBLEM %s\n", p.c_str());
    // A single failed request, during warm-up too, is enough to fail the run.
    const bool ok = errors == 0 && store.problems.empty() && missing == 0;
    std::printf("%s\n", ok ? "load test passed" : "load test FAILED");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    // Errors thrown in the setup, such as a program that does not start, end here with the same
    // exit code as a failed check.
    std::cerr << "load test failed: " << e.what() << "\n";
    return 1;
  }
}
