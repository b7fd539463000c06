#pragma once
// The one definition of the 14 stored item columns, their labels and filter roles.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kav::storage {

struct ColumnLabel {
  std::string_view name;
  std::string_view label;
};

// The item columns in their fixed order (insertion, de-duplication key, column list).
inline constexpr std::array<std::string_view, 14> FIXED_DATA_COLUMNS = {
    "s_no",        "medicine_name", "batch_number",  "supplier",   "manufacturing_date",
    "expiry_date", "issue_qty",     "rate_per_unit", "cost",       "issue_number",
    "issue_date",  "quarter",       "category",      "fiscal_year"};

// The place of `name` in FIXED_DATA_COLUMNS (its size when absent), for constant positions.
constexpr std::size_t fixed_column_index(std::string_view name) {
  for (std::size_t i = 0; i < FIXED_DATA_COLUMNS.size(); ++i)
    if (FIXED_DATA_COLUMNS[i] == name) return i;
  return FIXED_DATA_COLUMNS.size();
}

// All 14 columns to their labels, in FIXED_DATA_COLUMNS order (TABLE_ONLY then REQUIRED_FILTER).
inline constexpr std::array<ColumnLabel, 14> ALL_FIXED_COLUMNS = {{
    {"s_no", "S.No"},
    {"medicine_name", "Item Name / Medicine Name"},
    {"batch_number", "Batch No."},
    {"supplier", "Supplier"},
    {"manufacturing_date", "Manuf. Date"},
    {"expiry_date", "Expiry Date"},
    {"issue_qty", "Issue Qty"},
    {"rate_per_unit", "Rate/Unit"},
    {"cost", "Cost"},
    {"issue_number", "Issue Number"},
    {"issue_date", "Issue Date"},
    {"quarter", "Quarter"},
    {"category", "Category"},
    {"fiscal_year", "Financial Year"},
}};

// Shown in the row table, never offered as a filter.
inline constexpr std::array<ColumnLabel, 1> TABLE_ONLY_COLUMNS = {{{"s_no", "S.No"}}};

// The 13 filter columns in the order the dashboard offers them.
std::vector<ColumnLabel> required_filter_columns();

// Columns that accept the has-value filter.
inline constexpr std::array<std::string_view, 6> HAS_VALUE_FILTER_COLUMNS = {
    "cost", "issue_qty", "expiry_date", "batch_number", "rate_per_unit", "manufacturing_date"};
inline constexpr std::string_view HAS_VALUE_FILTER_TOKEN = "__HAS_VALUE__";

// Non-item columns that ingestion writes, ahead of the item columns.
inline constexpr std::array<std::string_view, 3> BASE_COLUMNS = {"source_file", "source_page", "ingested_at"};

inline constexpr const char* DEFAULT_PDF_FOLDER = "pdf_input";
inline constexpr const char* ARCHIVED_PDF_FOLDER = "archived_pdfs";

bool is_fixed_column(std::string_view name);
bool is_has_value_filter_column(std::string_view name);
// Label of an item column, or "" for another name.
std::string_view column_label(std::string_view name);

}  // namespace kav::storage
