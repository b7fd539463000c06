/*
 * Looks up which of the given hashes the registry table holds, splitting the list to fit SQLite's
 * limit on bound variables.
 */
#include "app/ingest/registry.hpp"

#include <algorithm>

#include <sqlite3.h>

#include "app/storage/db.hpp"

namespace kav::ingest {

std::unordered_set<std::string> get_known_hashes(const std::vector<std::string>& file_hashes) {
  std::unordered_set<std::string> known;
  if (file_hashes.empty()) return known;
  auto db = storage::get_connection();
  // A new value of -1 changes nothing and returns the present limit.
  const int limit = sqlite3_limit(db->getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  const std::size_t per_statement = static_cast<std::size_t>(std::max(limit, 1));
  // With a limit of 1000, 2500 hashes take three statements, the last with 500.
  for (std::size_t start = 0; start < file_hashes.size(); start += per_statement) {
    const std::size_t n = std::min(per_statement, file_hashes.size() - start);
    std::string sql = "SELECT file_hash FROM ingested_file_registry WHERE file_hash IN (";
    storage::Params params;
    params.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      sql += i == 0 ? "?" : ",?";
      params.emplace_back(file_hashes[start + i]);
    }
    sql += ")";
    for (const storage::Row& row : storage::query(*db, sql, params)) known.insert(row.text(0));
  }
  return known;
}

}  // namespace kav::ingest
