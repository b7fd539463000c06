#include "app/storage/settings.hpp"

#include "app/storage/db.hpp"

namespace kav::storage {

std::optional<std::string> get_setting(std::string_view key, std::optional<std::string> fallback) {
  Rows rows = query("SELECT value FROM app_settings WHERE key = ?1", {std::string(key)});
  if (rows.empty()) return fallback;
  return rows.front().text(0);
}

void save_setting(std::string_view key, std::string_view value) {
  // Saving the value already stored changes no row, so it writes nothing to the file.
  execute(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value WHERE value IS NOT excluded.value",
      {std::string(key), std::string(value)});
}

}  // namespace kav::storage
