// Scans in parts: results in range order, a failing part passed on after every part ended.
#include "app/storage/parallel_scan.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::storage {
namespace {

TEST(ParallelScan, PartsInRangeOrderAndFailuresAfterAllEnded) {
  kav::testing::TempRunDir run;
  init_dynamic_schema();
  int taken = 0;  // an empty table scans nothing
  // The scan would throw if it were called even once, so this also shows that no range was made.
  EXPECT_NO_THROW(scan_in_parts(
      100, 4, [](IdRange) -> int { throw std::logic_error("never"); }, [&](int) { ++taken; }));
  EXPECT_EQ(taken, 0);

  execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
      "INSERT INTO pdf_records (source_file, ingested_at) SELECT 'f.pdf', 't' FROM n");
  std::vector<IdRange> seen;
  scan_in_parts(
      100, 4, [](IdRange r) { return r; }, [&](IdRange r) { seen.push_back(r); });
  // Compared with split_row_ids and not with a fixed list, as the number of ranges depends on the
  // processor cores: four of 100 ids each, or fewer.
  ASSERT_EQ(seen, split_row_ids(100, 4));

  std::atomic<int> ended{0};
  // The first part fails at once while the others still sleep, so a rethrow that did not wait
  // would find `ended` too low. With four ranges, three must have ended.
  auto failing = [&](IdRange r) {
    if (r.from == seen.front().from) throw std::runtime_error("first part failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++ended;
    return r.from;
  };
  EXPECT_THROW(scan_in_parts(100, 4, failing, [](std::int64_t) {}), std::runtime_error);
  EXPECT_EQ(ended.load(), static_cast<int>(seen.size()) - 1);
}

}  // namespace
}  // namespace kav::storage
