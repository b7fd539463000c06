#include "app/analysis/listing.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <unordered_map>
#include <unordered_set>

#include <SQLiteCpp/Statement.h>

#include "app/analysis/utf8.hpp"
#include "app/normalise/names.hpp"
#include "app/normalise/numbers.hpp"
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

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Quantity totals per medicine name (trimmed of white space) over every matching row.
// The rows stream once and are summed in a hash table: grouping in SQL would sort every
// matching row first, which costs several times the scan itself.
std::unordered_map<std::string, double> medicine_totals(const std::string& where,
                                                        const storage::Params& params) {
  const std::string sql = "SELECT TRIM(\"medicine_name\"), " + numeric_expr("issue_qty") +
                          " FROM pdf_records" + where;
  std::unordered_map<std::string, double, TextHash, std::equal_to<>> by_stored_name;
  {
    auto db = storage::get_connection();
    SQLite::Statement statement(*db, sql);
    storage::bind_all(statement, params);
    while (statement.executeStep()) {
      SQLite::Column name = statement.getColumn(0);
      const char* text = name.getText();  // "" for null
      const std::string_view key(text, static_cast<std::size_t>(name.getBytes()));
      const double quantity = statement.getColumn(1).getDouble();
      auto found = by_stored_name.find(key);
      if (found == by_stored_name.end()) {
        by_stored_name.emplace(std::string(key), quantity);
      } else {
        found->second += quantity;
      }
    }
  }
  std::unordered_map<std::string, double> totals;
  for (const auto& [name, total] : by_stored_name) {
    // Names that SQLite's blank-only trim keeps apart but that differ only in other
    // white space share one key: their totals add up.
    totals[normalise::trim(name)] += total;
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
  listing.selected_columns.reserve(existing.size() + 1);
  listing.selected_columns.emplace_back("source_file");
  listing.selected_columns.insert(listing.selected_columns.end(), existing.begin(),
                                  existing.end());

  // The totals query scans every matching row; it runs on its own connection while the
  // limited row query runs here.
  std::future<std::unordered_map<std::string, double>> totals_future;
  const bool has_totals =
      is_valid_column(existing, "medicine_name") && is_valid_column(existing, "issue_qty");
  if (has_totals) {
    totals_future = std::async(std::launch::async, [&conditions] {
      return medicine_totals(conditions.where, conditions.params);
    });
  }

  storage::Params row_params = conditions.params;
  row_params.emplace_back(std::max<std::int64_t>(limit, 0));
  const std::string sql = "SELECT \"source_file\", \"ingested_at\"" +
                          item_column_list_sql(existing) + " FROM pdf_records" +
                          conditions.where + " ORDER BY \"source_file\" ASC, \"id\" ASC LIMIT ?";
  {
    auto db = storage::get_connection();
    SQLite::Statement statement(*db, sql);
    storage::bind_all(statement, row_params);
    const int width = static_cast<int>(existing.size());
    while (statement.executeStep()) {
      ListedRow listed;
      listed.source_file = statement.getColumn(0).getString();
      listed.ingested_at = statement.getColumn(1).getString();
      listed.values.reserve(existing.size());
      for (int i = 0; i < width; ++i) {
        SQLite::Column value = statement.getColumn(i + 2);
        if (value.isNull()) {
          listed.values.emplace_back(std::nullopt);
        } else {
          listed.values.emplace_back(value.getString());
        }
      }
      listing.rows.push_back(std::move(listed));
    }
  }
  if (!has_totals) return listing;

  const std::unordered_map<std::string, double> totals = totals_future.get();
  const std::size_t name_index = static_cast<std::size_t>(
      std::find(existing.begin(), existing.end(), "medicine_name") - existing.begin());
  for (auto& row : listing.rows) {
    const auto& name = row.values[name_index];
    const auto found = totals.find(normalise::trim(name ? *name : std::string()));
    if (found != totals.end()) row.total_quantity = found->second;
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

std::string listing_json_text(const RowListing& listing) {
  std::string out;
  out.reserve(256 + listing.rows.size() * 400);
  out += "{\"columns\":[";
  for (std::size_t i = 0; i < listing.selected_columns.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, listing.selected_columns[i]);
  }
  out += "],\"count\":" + std::to_string(listing.rows.size()) + ",\"rows\":[";
  for (std::size_t r = 0; r < listing.rows.size(); ++r) {
    const ListedRow& row = listing.rows[r];
    if (r) out += ',';
    out += "{\"source_file\":";
    append_json_string(out, row.source_file);
    out += ",\"ingested_at\":";
    append_json_string(out, row.ingested_at);
    for (std::size_t i = 1; i < listing.selected_columns.size(); ++i) {
      out += ',';
      append_json_string(out, listing.selected_columns[i]);
      out += ':';
      const auto& value = i - 1 < row.values.size() ? row.values[i - 1] : std::nullopt;
      if (value) {
        append_json_string(out, *value);
      } else {
        out += "null";
      }
    }
    out += ",\"total_quantity\":";
    // JSON has no infinity: a sum that overflowed is written as null, as the JSON library does.
    out += std::isfinite(row.total_quantity) ? normalise::number_text(row.total_quantity) : "null";
    out += '}';
  }
  out += "]}";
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
