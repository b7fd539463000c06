/*
 * Runs folder ingestion against a live program, cuts a request off by killing the program after a
 * random delay, and gathers broken expectations as text instead of stopping at the first. Each
 * round adds vouchers, kills and restarts the program, compares the store with the map of written
 * vouchers, then posts the same folder again to see what is taken. The map grows across rounds, so
 * the store checks cover the files of earlier rounds too. The unkilled first run must come before
 * the loop, because its time per file sets the range of the kill delays.
 */
#include "system/crash_rounds.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "app/ingest/file_digest.hpp"
#include "fixtures/pdf_writer.hpp"
#include "fixtures/voucher_writer.hpp"
#include "system/installed_program.hpp"
#include "system/store_check.hpp"

namespace kav::system_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Writes voucher number `n` into `folder`; every voucher has its own issue number and serials.
VoucherFile write_voucher(const fs::path& folder, int n, int rows) {
  char name[32];
  std::snprintf(name, sizeof name, "voucher-%04d.pdf", n);
  testing::VoucherSpec layout;
  layout.heading_lines = {"Issue Voucher",
                          "Issue No: IV/" + std::to_string(n) + "/2024  Issue Date: 15-07-2024",
                          "Budget Head: Surgical Items"};
  layout.rows = testing::sample_item_rows(rows, n * 1000 + 1);
  // Rounds up so that the rows fit on two pages: 60 rows give 30 a page, 61 give 31 and leave 30
  // for the second.
  layout.rows_per_page = (rows + 1) / 2;
  VoucherFile v;
  v.name = name;
  v.path = folder / name;
  v.rows = rows;
  testing::write_file(v.path, testing::make_voucher_pdf(layout));
  // Hashes the file on disk, so it must come after write_file().
  v.digest = ingest::sha256_for_file_path(v.path);
  return v;
}

struct RunRecord {
  long long count = 0;
  long long files = 0;
  long long rows = 0;
};

// Reads through its own read-only connection while the program is running, waiting up to 5000 ms
// on a lock. With no runs stored, all three numbers stay 0.
RunRecord last_run(const fs::path& db_path) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, 5000);
  RunRecord r;
  SQLite::Statement count(db, "SELECT COUNT(*) FROM ingestion_runs");
  count.executeStep();
  r.count = count.getColumn(0).getInt64();
  SQLite::Statement last(db, "SELECT files_count, rows_count FROM ingestion_runs ORDER BY id DESC LIMIT 1");
  if (last.executeStep()) {
    r.files = last.getColumn(0).getInt64();
    r.rows = last.getColumn(1).getInt64();
  }
  return r;
}

// POST /ingest for `folder`; the status, or nothing when no answer came.
std::optional<int> ingest_folder(const InstalledProgram& program, const fs::path& folder) {
  httplib::Client c = program.client();
  const auto res = c.Post("/ingest", httplib::Params{{"folder_path", folder.string()}});
  if (!res) return std::nullopt;
  return res->status;
}

}  // namespace

CrashSummary run_crash_rounds(const CrashOptions& options) {
  CrashSummary summary;
  auto problem = [&](int round, const std::string& text) {
    summary.problems.push_back("round " + std::to_string(round) + ": " + text);
  };
  // One seed repeats the batch sizes, but a delay also depends on measured times, so a kill need
  // not hit the same point again.
  std::mt19937 random(options.seed);
  InstalledProgram program;
  const fs::path folder = program.root() / "vouchers";
  fs::create_directories(folder);
  std::map<std::string, VoucherFile> vouchers;
  int next = 1;
  auto add_files = [&](int count) {
    for (int i = 0; i < count; ++i) {
      VoucherFile v = write_voucher(folder, next++, options.rows_per_voucher);
      vouchers[v.name] = v;
    }
  };

  program.start();
  // A first run without a kill tells how long a run takes per file.
  add_files(options.max_new_files);
  const auto t0 = Clock::now();
  if (ingest_folder(program, folder) != 302) problem(0, "the first run did not answer with a redirect");
  double per_file = seconds_since(t0) / options.max_new_files;
  const double overhead = 0.01;

  std::uniform_int_distribution<int> batch(options.min_new_files, options.max_new_files);
  for (int round = 1; round <= options.kills; ++round) {
    const int added = batch(random);
    add_files(added);
    // With 0.02 s per file and 10 files the window is 1.3 * (0.01 + 0.2) = 0.273 s. The factor
    // stretches it past the expected end, so some kills can come after the answer.
    const double window = 1.3 * (overhead + per_file * added);
    const double delay = std::uniform_real_distribution<double>(0.0, window)(random);

    std::optional<int> answer;
    // Taken before the thread starts, so the time to start it counts towards the delay.
    Clock::time_point sent = Clock::now();
    std::thread client([&] { answer = ingest_folder(program, folder); });
    std::this_thread::sleep_until(sent + std::chrono::duration<double>(delay));
    program.kill();
    // The join must come before `answer` is read, since the client thread writes it without a
    // lock.
    client.join();
    ++summary.kills;
    if (answer) {
      ++summary.answered_before_kill;
      if (*answer != 302) problem(round, "the run answered " + std::to_string(*answer));
    } else {
      ++summary.killed_during_request;
    }

    program.start();
    StoreReport after_kill = check_store(program.run_dir(), vouchers);
    for (const std::string& p : after_kill.problems) problem(round, "after the kill: " + p);

    // The pointers stay valid because the map gains no entries until the next round.
    std::vector<const VoucherFile*> missing;
    long long missing_rows = 0;
    for (const auto& [name, v] : vouchers) {
      if (!after_kill.ingested.count(name)) {
        missing.push_back(&v);
        missing_rows += v.rows;
      }
    }
    // One run takes every new file of the folder: all of them are stored, or none.
    if (!missing.empty() && static_cast<int>(missing.size()) != added)
      problem(round,
              std::to_string(missing.size()) + " files missing after a run of " + std::to_string(added));
    if (answer && !missing.empty()) problem(round, "the run answered, but its files are not stored");
    if (!missing.empty()) ++summary.runs_lost;

    // Read after the restart and before the re-run, so that the difference in count is the
    // re-run's alone.
    const RunRecord before = last_run(program.database());
    const auto t = Clock::now();
    if (ingest_folder(program, folder) != 302) problem(round, "the re-run did not answer with a redirect");
    // Moves the estimate part of the way to the new time: 0.020 s and a measured 0.030 s give
    // 0.023 s. A round with nothing missing is left out, as it would divide by zero.
    if (!missing.empty())
      per_file = 0.7 * per_file + 0.3 * (seconds_since(t) / static_cast<double>(missing.size()));
    const RunRecord rerun = last_run(program.database());
    if (missing.empty()) {
      if (rerun.count != before.count) problem(round, "a re-run with nothing missing stored a run");
    } else if (rerun.count != before.count + 1 || rerun.files != static_cast<long long>(missing.size()) ||
               rerun.rows != missing_rows) {
      problem(round, "the re-run took " + std::to_string(rerun.files) + " files and " +
                         std::to_string(rerun.rows) + " rows; missing were " +
                         std::to_string(missing.size()) + " files and " + std::to_string(missing_rows) +
                         " rows");
    }
    const StoreReport after_rerun = check_store(program.run_dir(), vouchers);
    for (const std::string& p : after_rerun.problems) problem(round, "after the re-run: " + p);
    if (after_rerun.ingested.size() != vouchers.size())
      problem(round, std::to_string(vouchers.size() - after_rerun.ingested.size()) + " files still missing");
    // Overwritten in each round, so the summary ends with the last round's total.
    summary.rows = after_rerun.rows;

    if (options.log) {
      char line[200];
      std::snprintf(line, sizeof line, "round %d: %d new files, kill after %.0f of %.0f ms, %s, run %s\n",
                    round, added, delay * 1000, window * 1000, answer ? "answered first" : "no answer",
                    missing.empty() ? "stored" : "absent");
      *options.log << line << std::flush;
    }
  }
  summary.files = static_cast<int>(vouchers.size());
  return summary;
}

}  // namespace kav::system_test
