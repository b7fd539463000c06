#include "app/analysis/listing.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/analysis/json_string.hpp"
#include "app/analysis/numeric_text.hpp"
#include "app/analysis/row_stream.hpp"
#include "app/analysis/text_hash.hpp"
#include "app/normalise/names.hpp"
#include "app/normalise/numbers.hpp"
#include "app/normalise/unicode.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/parallel_scan.hpp"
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

constexpr std::int64_t kListingRowsPerPart = 25000;
constexpr std::int64_t kMaxListingParts = 4;

// `where` (" WHERE ..." or "") narrowed to one row-id range, whose two bounds follow the
// condition's own bound values.
std::string where_in_range(const std::string& where) {
  constexpr std::string_view kWhere = " WHERE ";
  if (where.empty()) return " WHERE id BETWEEN ? AND ?";
  return " WHERE (" + where.substr(kWhere.size()) + ") AND id BETWEEN ? AND ?";
}

storage::Params params_in_range(storage::Params params, storage::IdRange range) {
  params.emplace_back(range.from);
  params.emplace_back(range.to);
  return params;
}

using StoredNameTotals = TextMap<double>;

// Quantity totals per medicine name (trimmed of white space) over every matching row.
// The rows stream once and are summed in a hash table: grouping in SQL would sort every
// matching row first, which costs several times the scan itself. Quantities are read as
// the numeric text expression reads them. A large table is read in parts side by side,
// whose sums add up in row-id order.
std::unordered_map<std::string, double> medicine_totals(const std::string& where,
                                                        const storage::Params& params) {
  const std::string sql = "SELECT \"medicine_name\", \"issue_qty\" FROM pdf_records" + where_in_range(where);
  auto scan = [&](storage::IdRange range) {
    StoredNameTotals by_stored_name;
    auto db = storage::open_read_connection();
    RowStream rows(*db, sql, params_in_range(params, range));
    NumericTextReader number(*db);
    while (rows.next()) {
      const std::string_view name = rows.text(0);  // "" for null
      const double quantity = number(rows.text_or_null(1));
      auto found = by_stored_name.find(name);
      if (found == by_stored_name.end()) {
        by_stored_name.emplace(std::string(name), quantity);
      } else {
        found->second += quantity;
      }
    }
    return by_stored_name;
  };
  std::vector<StoredNameTotals> parts;
  storage::scan_in_parts(kListingRowsPerPart, kMaxListingParts, scan,
                         [&](StoredNameTotals part) { parts.push_back(std::move(part)); });
  std::unordered_map<std::string, double> totals;
  for (const auto& part : parts) {
    for (const auto& [name, total] : part) {
      // Trimming all white space also trims the blanks; names that differ only in surrounding
      // white space share one key, and their totals add up.
      totals[normalise::trim(name)] += total;
    }
  }
  return totals;
}

// The ids of the first `limit` matching rows in (source_file, id) order: each part of the
// table gives its own first `limit`, among which the listing query picks again.
std::vector<std::int64_t> first_row_ids(const std::string& where, const storage::Params& params,
                                        std::int64_t limit) {
  const std::string sql = "SELECT id FROM pdf_records" + where_in_range(where) +
                          " ORDER BY \"source_file\" ASC, \"id\" ASC LIMIT ?";
  auto scan = [&](storage::IdRange range) {
    storage::Params bound = params_in_range(params, range);
    bound.emplace_back(limit);
    std::vector<std::int64_t> ids;
    auto db = storage::open_read_connection();
    RowStream rows(*db, sql, bound);
    while (rows.next()) ids.push_back(rows.integer(0));
    return ids;
  };
  std::vector<std::int64_t> ids;
  storage::scan_in_parts(kListingRowsPerPart, kMaxListingParts, scan, [&](std::vector<std::int64_t> part) {
    ids.insert(ids.end(), part.begin(), part.end());
  });
  return ids;
}

}  // namespace

std::vector<std::string> RowListing::item_columns() const {
  if (selected_columns.empty()) return {};
  return {selected_columns.begin() + 1, selected_columns.end()};
}

const std::optional<std::string>* RowListing::value(const ListedRow& row, std::string_view column) const {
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
  listing.selected_columns.insert(listing.selected_columns.end(), existing.begin(), existing.end());

  // The totals scan every matching row; they run on connections of their own while the
  // rows are picked here.
  std::future<std::unordered_map<std::string, double>> totals_future;
  const bool has_totals =
      is_valid_column(existing, "medicine_name") && is_valid_column(existing, "issue_qty");
  if (has_totals) {
    totals_future = std::async(
        std::launch::async, [&conditions] { return medicine_totals(conditions.where, conditions.params); });
  }

  const std::int64_t wanted = std::max<std::int64_t>(limit, 0);
  const std::vector<std::int64_t> candidates =
      wanted > 0 ? first_row_ids(conditions.where, conditions.params, wanted) : std::vector<std::int64_t>{};
  if (!candidates.empty()) {
    storage::Params row_params(candidates.begin(), candidates.end());
    row_params.emplace_back(wanted);
    std::string sql = "SELECT \"source_file\", \"ingested_at\"" + item_column_list_sql(existing) +
                      " FROM pdf_records WHERE id IN (?";
    for (std::size_t i = 1; i < candidates.size(); ++i) sql += ",?";
    sql += ") ORDER BY \"source_file\" ASC, \"id\" ASC LIMIT ?";
    auto db = storage::open_read_connection();
    RowStream rows(*db, sql, row_params);
    const int width = static_cast<int>(existing.size());
    while (rows.next()) {
      ListedRow listed;
      listed.source_file = rows.text(0);
      listed.ingested_at = rows.text(1);
      listed.values.reserve(existing.size());
      for (int i = 0; i < width; ++i) {
        const auto value = rows.text_or_null(i + 2);
        if (value) {
          listed.values.emplace_back(std::in_place, *value);
        } else {
          listed.values.emplace_back(std::nullopt);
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

namespace {

// The smallest `cap` distinct texts seen, in code-point (byte) order. A hash set mirrors
// the members, so that a value seen before costs one lookup instead of a walk down the tree.
class SmallestDistinct {
 public:
  explicit SmallestDistinct(std::size_t cap) : cap_(cap) {}
  void offer(std::string_view value) {
    if (ordered_.size() == cap_ && !(value < *ordered_.rbegin())) return;
    if (members_.find(value) != members_.end()) return;
    ordered_.emplace(value);
    members_.emplace(value);
    if (ordered_.size() > cap_) {
      const auto largest = std::prev(ordered_.end());
      members_.erase(members_.find(std::string_view(*largest)));
      ordered_.erase(largest);
    }
  }
  const std::set<std::string, std::less<>>& values() const { return ordered_; }

 private:
  std::size_t cap_;
  std::set<std::string, std::less<>> ordered_;
  TextSet members_;
};

// Not null and not empty after SQLite's trim of blanks.
bool has_non_blank(std::string_view value) { return value.find_first_not_of(' ') != std::string_view::npos; }

// The distinct values of one row-id range: the smallest texts per scanned column and the
// names issued in a quantity that reads as a number other than 0 (negative ones too).
struct DistinctPart {
  std::vector<SmallestDistinct> distinct;
  TextSet issued_names;

  explicit DistinctPart(std::size_t width) : distinct(width, SmallestDistinct(FILTER_CHOICE_LIMIT)) {}

  void merge(const DistinctPart& other) {
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      for (const auto& value : other.distinct[i].values()) distinct[i].offer(value);
    }
    for (const auto& name : other.issued_names) issued_names.emplace(name);
  }
};

constexpr std::int64_t kDistinctRowsPerPart = 25000;
constexpr std::int64_t kMaxDistinctParts = 8;

struct DistinctScan {
  std::string sql;  // ends with a row-id range "id BETWEEN ? AND ?"
  std::size_t width = 0;
  int name_at = -1;  // the medicine column, when its issued quantities are read too
};

DistinctPart scan_distinct(const DistinctScan& scan, std::int64_t from, std::int64_t to) {
  DistinctPart part(scan.width);
  auto db = storage::open_read_connection();
  RowStream rows(*db, scan.sql, {storage::Value(from), storage::Value(to)});
  NumericTextReader number(*db);
  const int width = static_cast<int>(scan.width);
  std::vector<std::string> last_offered(scan.width);
  while (rows.next()) {
    for (int i = 0; i < width; ++i) {
      if (rows.is_null(i)) continue;
      const std::string_view text = rows.text(i);
      if (!has_non_blank(text)) continue;
      if (i == scan.name_at) {
        // The quantity of a name already known to be issued no longer matters.
        if (part.issued_names.find(text) == part.issued_names.end()) {
          const auto quantity = rows.text_or_null(width);
          if (quantity && has_non_blank(*quantity) && number(quantity) != 0) {
            part.issued_names.emplace(text);
          }
        }
      }
      // Lines of one voucher repeat most values of the line before: skip those cheaply.
      std::string& previous = last_offered[static_cast<std::size_t>(i)];
      if (text == previous) continue;
      previous.assign(text);
      part.distinct[static_cast<std::size_t>(i)].offer(text);
    }
  }
  return part;
}

}  // namespace

FilterChoices get_filter_values(const std::vector<std::string>& columns) {
  const std::vector<std::string> existing = storage::get_existing_dynamic_columns();

  // One pass over the table serves every list: distinct values per column would otherwise
  // cost one sorting scan each. A large table is read in row-id ranges side by side, each
  // on its own connection, and the parts merged: the smallest values of the whole are the
  // smallest of the parts' smallest, and a name is issued if it is issued in any part.
  std::vector<std::string> scanned;
  for (const auto& column : columns) {
    if (is_valid_column(existing, column) && !is_valid_column(scanned, column)) {
      scanned.push_back(column);
    }
  }
  const bool wants_medicines = is_valid_column(scanned, "medicine_name");
  const bool issued_known = wants_medicines && is_valid_column(existing, "issue_qty");

  DistinctPart all(scanned.size());
  if (!scanned.empty()) {
    DistinctScan scan;
    scan.width = scanned.size();
    scan.sql = "SELECT ";
    for (std::size_t i = 0; i < scanned.size(); ++i) {
      if (i) scan.sql += ", ";
      scan.sql += storage::quote_identifier(scanned[i]);
    }
    if (issued_known) {
      scan.sql += ", \"issue_qty\"";
      scan.name_at =
          static_cast<int>(std::find(scanned.begin(), scanned.end(), "medicine_name") - scanned.begin());
    }
    scan.sql += " FROM pdf_records WHERE id BETWEEN ? AND ?";

    all = storage::merged_scan(
        kDistinctRowsPerPart, kMaxDistinctParts,
        [&](storage::IdRange range) { return scan_distinct(scan, range.from, range.to); }, std::move(all));
  }
  auto& distinct = all.distinct;
  auto& issued_names = all.issued_names;

  FilterChoices choices;
  choices.reserve(columns.size());
  for (const auto& column : columns) {
    std::vector<std::string> values;
    const auto at = std::find(scanned.begin(), scanned.end(), column);
    if (at == scanned.end()) {
      choices.emplace_back(column, std::move(values));
      continue;
    }
    for (const auto& stored : distinct[static_cast<std::size_t>(at - scanned.begin())].values()) {
      std::string value = normalise::trim(stored);
      if (!value.empty()) values.push_back(std::move(value));
    }

    if (column == "medicine_name") {
      // Only names issued in a non-zero quantity, one written form per comparison key:
      // the first in code-point order stands for the others.
      std::unordered_set<std::string> issued_keys;
      for (const auto& name : issued_names) {
        issued_keys.insert(normalise::normalized_medicine_filter_key(normalise::trim(name)));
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
