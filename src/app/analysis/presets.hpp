#pragma once
// Report presets: saved report settings with their column filters, in report_presets.
// The filters are stored as a JSON object text in one fixed layout (see filters_json_text in
// presets.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/analysis/filters.hpp"

namespace kav::analysis {

struct Preset {
  std::int64_t id = 0;
  std::string name;
  std::string group_by_column;
  std::optional<std::string> metric_column;  // the column is nullable
  std::string aggregation;
  Filters filters;
  std::string created_at;
};

std::vector<Preset> get_presets();  // newest first
std::optional<Preset> get_preset(std::int64_t preset_id);
void save_preset(std::string_view name, std::string_view group_by_column, std::string_view metric_column,
                 std::string_view aggregation, const Filters& filters);
// Deletes the preset with that id; nothing happens when there is none.
void delete_preset(std::int64_t preset_id);

// {id, name, group_by_column, metric_column (text or null), aggregation, filters, created_at}
nlohmann::json preset_json(const Preset& preset);

}  // namespace kav::analysis
