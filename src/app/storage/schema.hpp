#pragma once
// Schema upkeep: idempotent and cheap. On an up-to-date database it changes nothing
// in the file (no page written, no disk sync). Each statement runs on its own connection.
#include <string>
#include <vector>

#include "app/storage/columns.hpp"

namespace kav::storage {

// Creates missing tables, adds missing item columns, refreshes labels, back-fills rates.
void init_dynamic_schema();
// The item-column part of upkeep: columns, labels, rate back-fill.
void ensure_required_columns();
// Adds the given item columns that pdf_records lacks (alphabetical order, one ALTER each).
void ensure_dynamic_columns(const std::vector<std::string>& columns);
// Writes each (column, label) pair into unified_columns (only where the label differs).
void upsert_unified_columns(const std::vector<ColumnLabel>& columns);
// The item columns that pdf_records has, in FIXED_DATA_COLUMNS order ([] if no table).
std::vector<std::string> get_existing_dynamic_columns();

struct UnifiedColumn {
  std::string canonical;
  std::string display;
  std::string raw_display;
};
// Runs upkeep, then returns the 14 item columns with their labels.
std::vector<UnifiedColumn> get_unified_columns();
// The same list without upkeep, for a caller that has just run it.
std::vector<UnifiedColumn> unified_column_list();

}  // namespace kav::storage
