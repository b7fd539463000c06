#pragma once
// Key/value settings in app_settings. A key never saved has no row; a key saved
// empty has a row with empty text, and the two differ (fixed_pdf_folder).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kav::storage {

// The stored value, or `fallback` when the key has no row.
std::optional<std::string> get_setting(std::string_view key,
                                       std::optional<std::string> fallback = std::nullopt);
// Upserts key = value (one statement, committed on its own).
void save_setting(std::string_view key, std::string_view value);
// Upserts every key = value in order, in one transaction: all of them or, when any write
// fails (the exception propagates), none.
void save_settings(const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace kav::storage
