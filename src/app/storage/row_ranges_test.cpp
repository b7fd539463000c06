// Row-id ranges: cover the stored ids exactly, in order, within the part limits.
#include "app/storage/row_ranges.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::storage {
namespace {

TEST(RowRanges, CoverTheStoredIdsWithinTheLimits) {
  kav::testing::TempRunDir run;
  init_dynamic_schema();
  EXPECT_TRUE(split_row_ids(10, 4).empty());

  for (const std::int64_t id : {7, 8, 40, 1006}) {
    execute("INSERT INTO pdf_records (id, source_file, ingested_at) VALUES (?, 'f.pdf', 't')", {id});
  }
  const auto cores = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
  struct Case {
    std::int64_t rows_per_part, max_parts, expected_parts;
  };
  const Case cases[] = {
      {100000, 4, 1},                              // fewer ids than one part holds
      {500, 4, std::min<std::int64_t>(2, cores)},  // 1000 ids: two parts of 500
      {10, 3, std::min<std::int64_t>(3, cores)},   // capped by max_parts
      {0, 0, 1},                                   // nonsense limits still give one range
  };
  for (const auto& c : cases) {
    const auto ranges = split_row_ids(c.rows_per_part, c.max_parts);
    ASSERT_EQ(static_cast<std::int64_t>(ranges.size()), c.expected_parts) << c.rows_per_part;
    EXPECT_EQ(ranges.front().from, 7);
    EXPECT_EQ(ranges.back().to, 1006);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].from, ranges[i - 1].to + 1);
      EXPECT_LE(ranges[i].from, ranges[i].to);
    }
  }
}

}  // namespace
}  // namespace kav::storage
