/*
 * Checks the digest look-up against a real database in a temporary run directory: an empty batch,
 * a batch with repeats, and a batch too long for one SQL statement.
 */
#include "app/ingest/registry.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::ingest {
namespace {

std::string digest(std::size_t i) {
  std::string s = std::to_string(i);
  // Left-pads the number with zeros to 64 characters, so 1 becomes 63 zeros and a 1.
  return std::string(64 - s.size(), '0') + s;
}

TEST(GetKnownHashes, EmptyListTouchesNoDatabase) {
  testing::TempRunDir dir;
  EXPECT_TRUE(get_known_hashes({}).empty());
  EXPECT_FALSE(std::filesystem::exists(storage::DB_PATH));
}

TEST(GetKnownHashes, ReturnsTheRegisteredOnesOfABatch) {
  testing::TempRunDir dir;
  storage::init_dynamic_schema();
  for (std::size_t i : {1, 3}) {
    storage::execute(
        "INSERT INTO ingested_file_registry VALUES (?1, 'f.pdf', '2024-01-01T00:00:00', 'folder')",
        {digest(i)});
  }
  const auto known = get_known_hashes({digest(1), digest(2), digest(3), digest(1)});
  EXPECT_EQ(known, (std::unordered_set<std::string>{digest(1), digest(3)}));
}

TEST(GetKnownHashes, BatchBeyondTheParameterLimitIsSplit) {
  testing::TempRunDir dir;
  storage::init_dynamic_schema();
  auto db = storage::get_connection();
  // Passing -1 reads the connection's limit without changing it, so the batch below overruns
  // whatever this SQLite build allows.
  const int limit = sqlite3_limit(db->getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  db.reset();
  std::vector<std::string> batch;
  for (std::size_t i = 0; i < static_cast<std::size_t>(limit) + 5; ++i) batch.push_back(digest(i));
  // Only the last digest is registered; it falls beyond the first full statement, so losing the
  // remainder would give an empty set.
  storage::execute(
      "INSERT INTO ingested_file_registry VALUES (?1, 'last.pdf', '2024-01-01T00:00:00', 'folder')",
      {batch.back()});
  EXPECT_EQ(get_known_hashes(batch), (std::unordered_set<std::string>{batch.back()}));
}

}  // namespace
}  // namespace kav::ingest
