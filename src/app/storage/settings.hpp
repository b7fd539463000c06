#pragma once
// Key/value settings in app_settings. A key never saved has no row; a key saved
// empty has a row with empty text, and the two differ (fixed_pdf_folder).
#include <optional>
#include <string>
#include <string_view>

namespace kav::storage {

// The stored value, or `fallback` when the key has no row.
std::optional<std::string> get_setting(std::string_view key,
                                       std::optional<std::string> fallback = std::nullopt);
// Upserts key = value (one statement, committed on its own).
void save_setting(std::string_view key, std::string_view value);

}  // namespace kav::storage
