/*
 * Answers lookups over the fixed column tables by linear scan with exact, case-sensitive
 * comparison, and derives the filter list from those tables.
 */
#include "app/storage/columns.hpp"

#include <algorithm>

namespace kav::storage {

std::vector<ColumnLabel> required_filter_columns() {
  std::vector<ColumnLabel> out;
  // 14 - 1 = 13; the unsigned subtraction relies on the table-only list being no longer than the
  // full one.
  out.reserve(ALL_FIXED_COLUMNS.size() - TABLE_ONLY_COLUMNS.size());
  for (const auto& c : ALL_FIXED_COLUMNS) {
    const bool table_only = std::any_of(TABLE_ONLY_COLUMNS.begin(), TABLE_ONLY_COLUMNS.end(),
                                        [&](const ColumnLabel& t) { return t.name == c.name; });
    if (!table_only) out.push_back(c);
  }
  return out;
}

bool is_fixed_column(std::string_view name) {
  return std::find(FIXED_DATA_COLUMNS.begin(), FIXED_DATA_COLUMNS.end(), name) != FIXED_DATA_COLUMNS.end();
}

bool is_has_value_filter_column(std::string_view name) {
  return std::find(HAS_VALUE_FILTER_COLUMNS.begin(), HAS_VALUE_FILTER_COLUMNS.end(), name) !=
         HAS_VALUE_FILTER_COLUMNS.end();
}

std::string_view column_label(std::string_view name) {
  for (const auto& c : ALL_FIXED_COLUMNS) {
    if (c.name == name) return c.label;
  }
  // An empty view, which ColumnLabels takes as having no fixed label.
  return {};
}

}  // namespace kav::storage
