/*
 * Spreads the jobs over worker threads that draw indexes from one shared counter. Each job writes
 * only the outcome slot of its own index, which keeps job order without a lock, and failures
 * become outcomes instead of leaving the thread.
 */
#include "app/ingest/parallel_read.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "app/ingest/extraction.hpp"
#include "app/ingest/voucher_checks.hpp"

namespace kav::ingest {

namespace {

std::atomic<unsigned> configured_threads{0};

// Every handler resets the outcome first, so a failure after the summary was filled leaves no
// partial result. An exception escaping a worker thread would end the program.
void read_one(const ReadJob& job, const pdf::ReadLimits& limits, ReadOutcome& out) {
  try {
    const std::vector<Record> records =
        extract_tables_from_pdf(job.path, job.source_name, &out.summary, limits);
    out.record_count = records.size();
    out.printed_total = printed_total(records);
    out.prepared = prepare_records(records);
  } catch (const DamagedFileError& e) {
    out = ReadOutcome{};
    out.error = e.what();
    out.damaged = true;
  } catch (const pdf::MemoryLimitError& e) {
    out = ReadOutcome{};
    out.error = e.what();
    out.retry_later = true;
  } catch (const std::exception& e) {
    out = ReadOutcome{};
    out.error = e.what();
  } catch (...) {
    out = ReadOutcome{};
    out.error = "unknown failure";
  }
}

}  // namespace

void set_reader_threads(unsigned threads) { configured_threads = threads; }

unsigned reader_threads() {
  const unsigned n = configured_threads;
  if (n > 0) return n;
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<ReadOutcome> read_pdfs(const std::vector<ReadJob>& jobs) {
  std::vector<ReadOutcome> outcomes(jobs.size());
  pdf::ReadLimits limits;
  limits.memory = std::make_shared<pdf::MemoryBudget>(pdf::default_memory_budget());
  const std::size_t workers = std::min<std::size_t>(reader_threads(), jobs.size());
  if (workers <= 1) {
    for (std::size_t i = 0; i < jobs.size(); ++i) read_one(jobs[i], limits, outcomes[i]);
    return outcomes;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment gives each index to one worker.
    for (std::size_t i = next++; i < jobs.size(); i = next++) read_one(jobs[i], limits, outcomes[i]);
  };
  std::vector<std::jthread> threads;
  threads.reserve(workers - 1);
  // The calling thread works too, so four workers need three new threads.
  for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (std::jthread& t : threads) t.join();  // every outcome is written before it is returned
  return outcomes;
}

}  // namespace kav::ingest
