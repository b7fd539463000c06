/*
 * Copies the column list into a map once, so later lookups do not depend on the list's lifetime.
 */
#include "app/storage/column_labels.hpp"

#include <string_view>

#include "app/storage/columns.hpp"

namespace kav::storage {

namespace {

constexpr std::string_view kSourceFileLabel = "Source File";

}  // namespace

ColumnLabels::ColumnLabels(const std::vector<UnifiedColumn>& columns) {
  // For a canonical name listed twice, the later entry wins.
  for (const auto& c : columns) labels_[c.canonical] = c.display;
}

std::string ColumnLabels::operator()(const std::string& column) const {
  // Tested before the map, so a stored label cannot replace it.
  if (column == "source_file") return std::string(kSourceFileLabel);
  const auto it = labels_.find(column);
  if (it != labels_.end() && !it->second.empty()) return it->second;
  const std::string_view fixed = column_label(column);
  return fixed.empty() ? column : std::string(fixed);
}

}  // namespace kav::storage
