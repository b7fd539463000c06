#include "app/analysis/listing.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/normalise/names.hpp"
#include "app/normalise/unicode.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/schema.hpp"

namespace kav::analysis {

namespace {

std::string item_column_list_sql(const std::vector<std::string>& columns) {
  std::string sql;
  for (const auto& column : columns) {
    sql += ", ";
    sql += storage::quote_identifier(column);
  }
  return sql;
}

// Quantity totals per medicine name (trimmed of white space) over every matching row.
std::unordered_map<std::string, double> medicine_totals(const std::string& where,
                                                        const storage::Params& params) {
  const std::string sql = "SELECT TRIM(\"medicine_name\") AS name, SUM(" +
                          numeric_expr("issue_qty") + ") AS total FROM pdf_records" + where +
                          " GROUP BY TRIM(\"medicine_name\")";
  std::unordered_map<std::string, double> totals;
  for (const auto& row : storage::query(sql, params)) {
    // Names that SQLite's blank-only trim keeps apart but that differ only in other
    // white space share one key: their totals add up.
    totals[normalise::trim(row.text(0))] += row.real(1);
  }
  return totals;
}

}  // namespace

std::vector<std::string> RowListing::item_columns() const {
  if (selected_columns.empty()) return {};
  return {selected_columns.begin() + 1, selected_columns.end()};
}

const std::optional<std::string>* RowListing::value(const ListedRow& row,
                                                    std::string_view column) const {
  for (std::size_t i = 1; i < selected_columns.size(); ++i) {
    if (selected_columns[i] == column) {
      return i - 1 < row.values.size() ? &row.values[i - 1] : nullptr;
    }
  }
  return nullptr;
}

ListingConditions listing_conditions(const Filters& filters, const DateRange& range) {
  ListingConditions conditions;
  conditions.item_columns = storage::get_existing_dynamic_columns();
  std::vector<std::string> clauses;
  add_filter_clauses(clauses, conditions.params, filters, conditions.item_columns);
  add_date_range_clause(clauses, conditions.params, range, conditions.item_columns);
  conditions.where = where_sql(clauses);
  return conditions;
}

RowListing fetch_rows(const Filters& filters, std::int64_t limit, const DateRange& range) {
  RowListing listing;
  const ListingConditions conditions = listing_conditions(filters, range);
  const std::vector<std::string>& existing = conditions.item_columns;
  const std::string& where = conditions.where;
  const storage::Params& params = conditions.params;
  listing.selected_columns.reserve(existing.size() + 1);
  listing.selected_columns.emplace_back("source_file");
  listing.selected_columns.insert(listing.selected_columns.end(), existing.begin(),
                                  existing.end());

  storage::Params row_params = params;
  row_params.emplace_back(std::max<std::int64_t>(limit, 0));
  const std::string sql = "SELECT \"source_file\", \"ingested_at\"" +
                          item_column_list_sql(existing) + " FROM pdf_records" + where +
                          " ORDER BY \"source_file\" ASC, \"id\" ASC LIMIT ?";
  const storage::Rows rows = storage::query(sql, row_params);

  std::unordered_map<std::string, double> totals;
  if (!rows.empty() && is_valid_column(existing, "medicine_name") &&
      is_valid_column(existing, "issue_qty")) {
    totals = medicine_totals(where, params);
  }
  const auto name_at = std::find(existing.begin(), existing.end(), "medicine_name");
  const std::size_t name_index = static_cast<std::size_t>(name_at - existing.begin());

  listing.rows.reserve(rows.size());
  for (const auto& row : rows) {
    ListedRow listed;
    listed.source_file = row.text(0);
    listed.ingested_at = row.text(1);
    listed.values.reserve(existing.size());
    for (std::size_t i = 0; i < existing.size(); ++i) {
      if (row.is_null(i + 2)) {
        listed.values.emplace_back(std::nullopt);
      } else {
        listed.values.emplace_back(row.text(i + 2));
      }
    }
    if (!totals.empty() && name_index < existing.size()) {
      const auto& name = listed.values[name_index];
      const auto found = totals.find(normalise::trim(name ? *name : std::string()));
      if (found != totals.end()) listed.total_quantity = found->second;
    }
    listing.rows.push_back(std::move(listed));
  }
  return listing;
}

nlohmann::json listed_row_json(const RowListing& listing, const ListedRow& row) {
  nlohmann::json out = nlohmann::json::object();
  out["source_file"] = row.source_file;
  out["ingested_at"] = row.ingested_at;
  for (std::size_t i = 1; i < listing.selected_columns.size(); ++i) {
    const auto& value = i - 1 < row.values.size() ? row.values[i - 1] : std::nullopt;
    out[listing.selected_columns[i]] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  }
  out["total_quantity"] = row.total_quantity;
  return out;
}

nlohmann::json listing_json(const RowListing& listing) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : listing.rows) rows.push_back(listed_row_json(listing, row));
  nlohmann::json out = nlohmann::json::object();
  out["columns"] = listing.selected_columns;
  out["count"] = listing.rows.size();
  out["rows"] = std::move(rows);
  return out;
}

FilterChoices get_filter_values(const std::vector<std::string>& columns) {
  const std::vector<std::string> existing = storage::get_existing_dynamic_columns();
  FilterChoices choices;
  choices.reserve(columns.size());
  for (const auto& column : columns) {
    std::vector<std::string> values;
    if (!is_valid_column(existing, column)) {
      choices.emplace_back(column, std::move(values));
      continue;
    }
    const std::string quoted = storage::quote_identifier(column);
    const std::string sql = "SELECT DISTINCT " + quoted + " FROM pdf_records WHERE " + quoted +
                            " IS NOT NULL AND TRIM(" + quoted + ") <> '' ORDER BY " + quoted +
                            " ASC LIMIT ?";
    for (const auto& row : storage::query(sql, {FILTER_CHOICE_LIMIT})) {
      std::string value = normalise::trim(row.text(0));
      if (!value.empty()) values.push_back(std::move(value));
    }

    if (column == "medicine_name") {
      // Only names issued in a non-zero quantity, one written form per comparison key:
      // the first in code-point order stands for the others.
      std::unordered_set<std::string> issued_keys;
      if (is_valid_column(existing, "issue_qty")) {
        const std::string keys_sql =
            "SELECT DISTINCT \"medicine_name\" FROM pdf_records"
            " WHERE TRIM(COALESCE(\"medicine_name\", '')) <> ''"
            " AND TRIM(COALESCE(\"issue_qty\", '')) <> ''"
            " AND " + numeric_expr("issue_qty") + " <> 0";
        for (const auto& row : storage::query(keys_sql)) {
          issued_keys.insert(
              normalise::normalized_medicine_filter_key(normalise::trim(row.text(0))));
        }
      }
      std::unordered_set<std::string> kept;
      std::vector<std::string> pruned;
      for (auto& value : values) {
        std::string key = normalise::normalized_medicine_filter_key(value);
        if (issued_keys.count(key) && kept.insert(std::move(key)).second) {
          pruned.push_back(std::move(value));
        }
      }
      values = std::move(pruned);
    } else if (column == "quarter") {
      std::erase_if(values, [](const std::string& v) { return normalise::to_upper(v) == "Q1"; });
    }
    choices.emplace_back(column, std::move(values));
  }
  return choices;
}

}  // namespace kav::analysis
