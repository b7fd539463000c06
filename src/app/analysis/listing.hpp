#pragma once
// Row listing under the record filters, with a per-medicine quantity total on every row,
// and the choice lists of the filterable columns. Read-only; every call opens its own
// connections and keeps nothing between calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/analysis/filters.hpp"

namespace kav::analysis {

inline constexpr std::int64_t DASHBOARD_ROW_LIMIT = 1000;
inline constexpr std::int64_t API_ROW_LIMIT = 5000;
inline constexpr std::int64_t EXPORT_ROW_LIMIT = 200000;
inline constexpr std::int64_t FILTER_CHOICE_LIMIT = 200;

struct ListedRow {
  std::string source_file;
  std::string ingested_at;
  // One value per item column of RowListing::item_columns(), null for a row stored
  // before the column existed.
  std::vector<std::optional<std::string>> values;
  double total_quantity = 0.0;
};

struct RowListing {
  // "source_file", then the item columns that pdf_records has, in FIXED_DATA_COLUMNS order.
  std::vector<std::string> selected_columns;
  std::vector<ListedRow> rows;

  // The item columns of `values` (selected_columns without "source_file").
  std::vector<std::string> item_columns() const;
  // The row's value of an item column; nullptr when the column is not listed.
  const std::optional<std::string>* value(const ListedRow& row, std::string_view column) const;
};

// The item columns that pdf_records has (the valid columns of a listing) and the WHERE
// text (" WHERE ..." or "") with its bound values for `filters` and `range` over them.
struct ListingConditions {
  std::vector<std::string> item_columns;
  std::string where;
  storage::Params params;
};
ListingConditions listing_conditions(const Filters& filters, const DateRange& range);

// The rows of pdf_records under `filters` and `range`, ordered by source_file then id,
// at most `limit`; each with the quantity total of its trimmed medicine name over every
// matching row (not only the listed ones). Two queries.
RowListing fetch_rows(const Filters& filters, std::int64_t limit, const DateRange& range = {});

// A listed row as a JSON object: source_file, ingested_at, each item column (text or
// null) and total_quantity (number).
nlohmann::json listed_row_json(const RowListing& listing, const ListedRow& row);
// {"columns": [...], "rows": [...], "count": n} written straight as JSON text (no
// intermediate tree: the JSON answer of 5,000 rows is built several times faster this way).
// Malformed UTF-8 becomes U+FFFD.
std::string listing_json_text(const RowListing& listing);

using FilterChoices = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Per requested column (in the given order) the distinct stored values, blank ones left
// out, in code-point order, at most 200 before pruning: the medicine list keeps one
// written form per comparison key and only names with a non-zero quantity; the quarter
// list never offers Q1. A column that pdf_records lacks gets an empty list.
FilterChoices get_filter_values(const std::vector<std::string>& columns);

}  // namespace kav::analysis
