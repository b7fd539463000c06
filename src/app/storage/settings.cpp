/*
 * Reads and writes the rows of app_settings through the query helpers, with one upsert statement
 * shared by the single and the grouped save. The table must already exist, since nothing here
 * creates it.
 */
#include "app/storage/settings.hpp"

#include <SQLiteCpp/Transaction.h>

#include "app/storage/db.hpp"

namespace kav::storage {

std::optional<std::string> get_setting(std::string_view key, std::optional<std::string> fallback) {
  Rows rows = query("SELECT value FROM app_settings WHERE key = ?1", {std::string(key)});
  if (rows.empty()) return fallback;
  return rows.front().text(0);
}

namespace {

// Saving the value already stored changes no row, so it writes nothing to the file.
constexpr std::string_view kUpsert =
    "INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value WHERE value IS NOT excluded.value";

}  // namespace

void save_setting(std::string_view key, std::string_view value) {
  execute(kUpsert, {std::string(key), std::string(value)});
}

void save_settings(const std::vector<std::pair<std::string, std::string>>& values) {
  auto db = get_connection();
  // When a write throws, commit is skipped and the destructor of `tx` rolls back.
  SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
  // Passing *db keeps the writes on the connection that owns the transaction.
  for (const auto& [key, value] : values) execute(*db, kUpsert, {key, value});
  tx.commit();
}

}  // namespace kav::storage
