#include "app/storage/schema.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "app/storage/db.hpp"
#include "app/storage/parallel_scan.hpp"
#include "base/ascii.hpp"

namespace kav::storage {

namespace {

// Creation order matters only for a fresh file: item columns follow the base columns.
constexpr const char* CREATE_TABLES[] = {
    "CREATE TABLE IF NOT EXISTS pdf_records ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "source_file TEXT NOT NULL, "
    "source_page INTEGER, "
    "ingested_at TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS unified_columns ("
    "canonical_name TEXT PRIMARY KEY, "
    "display_name TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS ingestion_runs ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "folder_path TEXT NOT NULL, "
    "files_count INTEGER NOT NULL, "
    "rows_count INTEGER NOT NULL, "
    "ingested_at TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS report_presets ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "group_by_column TEXT NOT NULL, "
    "metric_column TEXT, "
    "aggregation TEXT NOT NULL, "
    "filters_json TEXT NOT NULL, "
    "created_at TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS ingested_file_registry ("
    "file_hash TEXT PRIMARY KEY, "
    "file_name TEXT NOT NULL, "
    "last_ingested_at TEXT NOT NULL, "
    "source_kind TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS app_settings ("
    "key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL)",

    // What became of every file a run considered (the latest runs only).
    "CREATE TABLE IF NOT EXISTS ingestion_outcome_runs ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "run_kind TEXT NOT NULL, "
    "folder_path TEXT NOT NULL, "
    "files_count INTEGER NOT NULL, "
    "rows_count INTEGER NOT NULL, "
    "ran_at TEXT NOT NULL)",

    "CREATE TABLE IF NOT EXISTS ingestion_file_outcomes ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "run_id INTEGER NOT NULL, "
    "file_name TEXT NOT NULL, "
    "outcome TEXT NOT NULL, "
    "rows_count INTEGER NOT NULL, "
    "detail TEXT NOT NULL, "
    "checks TEXT NOT NULL)",
};

std::vector<std::string> table_column_names(std::string_view table) {
  std::vector<std::string> names;
  // The table name is one of ours, never outside input.
  for (const Row& row : query("PRAGMA table_info(" + quote_identifier(table) + ")")) {
    names.push_back(row.text("name"));
  }
  return names;
}

std::vector<std::string> item_columns_among(const std::vector<std::string>& present) {
  std::vector<std::string> out;
  for (std::string_view c : FIXED_DATA_COLUMNS) {
    // SQLite column names match without regard to ASCII case.
    const bool has = std::any_of(present.begin(), present.end(), [&](const std::string& p) {
      return base::equals_ignoring_ascii_case(p, c);
    });
    if (has) out.emplace_back(c);
  }
  return out;
}

std::vector<ColumnLabel> all_fixed_labels() { return {ALL_FIXED_COLUMNS.begin(), ALL_FIXED_COLUMNS.end()}; }

// Rows whose rate is null or blank while their cost is not. Blank means empty after TRIM
// (spaces only), whatever the value's type. Every blank text sorts below '!', a null makes
// that comparison null (not false), and every binary value (older databases hold some) sorts
// at or above the empty one: two cheap comparisons that spare the TRIM call for almost every
// row of a full scan without leaving out any null or blank value.
constexpr std::string_view RATE_TO_BACKFILL =
    "((rate_per_unit < '!') IS NOT FALSE OR rate_per_unit >= X'') AND IFNULL(TRIM(rate_per_unit), '') = '' "
    "AND cost IS NOT NULL AND TRIM(cost) <> ''";

constexpr std::int64_t kRowsPerLookPart = 50000;
constexpr std::int64_t kMaxLookParts = 4;

// Whether any row needs its rate filled in. Every load asks, and the answer is almost always
// no after a scan of the whole table, so a large table is looked through in parts side by side.
bool any_rate_to_backfill() {
  const std::string sql = "SELECT EXISTS (SELECT 1 FROM pdf_records WHERE id BETWEEN ? AND ? AND " +
                          std::string(RATE_TO_BACKFILL) + ")";
  auto look = [&sql](IdRange range) { return query(sql, {range.from, range.to}).at(0).integer(0) != 0; };
  bool found = false;
  scan_in_parts(kRowsPerLookPart, kMaxLookParts, look, [&found](bool part) { found = found || part; });
  return found;
}

void backfill_rate_from_cost() {
  // Looked for first, and written only when found: even an UPDATE that changes no row takes
  // the write lock, on which every concurrent request's upkeep would queue.
  if (!any_rate_to_backfill()) return;
  execute("UPDATE pdf_records SET rate_per_unit = cost WHERE " + std::string(RATE_TO_BACKFILL));
}

}  // namespace

std::vector<std::string> get_existing_dynamic_columns() {
  return item_columns_among(table_column_names("pdf_records"));
}

void ensure_dynamic_columns(const std::vector<std::string>& columns) {
  std::vector<std::string> wanted = columns;
  for (const auto& c : wanted) {
    if (!is_fixed_column(c)) throw std::invalid_argument("not an item column: " + c);
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

  const std::vector<std::string> existing = get_existing_dynamic_columns();
  for (const auto& c : wanted) {
    if (std::find(existing.begin(), existing.end(), c) != existing.end()) continue;
    execute("ALTER TABLE pdf_records ADD COLUMN " + quote_identifier(c) + " TEXT");
  }
}

void upsert_unified_columns(const std::vector<ColumnLabel>& columns) {
  // The labels are read first and only a missing or changed one is written: an upsert that
  // changes nothing still takes the write lock, which readers then wait for.
  std::map<std::string, std::string, std::less<>> stored;
  for (const Row& row : query("SELECT canonical_name, display_name FROM unified_columns"))
    stored.emplace(row.text(0), row.text(1));
  for (const auto& c : columns) {
    const auto it = stored.find(c.name);
    if (it != stored.end() && it->second == c.label) continue;
    // A label that is already right leaves its row, and the file, untouched.
    execute(
        "INSERT INTO unified_columns (canonical_name, display_name) VALUES (?1, ?2) "
        "ON CONFLICT(canonical_name) DO UPDATE SET display_name = excluded.display_name "
        "WHERE display_name IS NOT excluded.display_name",
        {std::string(c.name), std::string(c.label)});
  }
}

void ensure_required_columns() {
  ensure_dynamic_columns({FIXED_DATA_COLUMNS.begin(), FIXED_DATA_COLUMNS.end()});
  upsert_unified_columns(all_fixed_labels());
  backfill_rate_from_cost();
}

void init_dynamic_schema() {
  for (const char* sql : CREATE_TABLES) execute(sql);
  ensure_required_columns();
}

std::vector<UnifiedColumn> get_unified_columns() {
  init_dynamic_schema();
  return unified_column_list();
}

std::vector<UnifiedColumn> unified_column_list() {
  std::vector<UnifiedColumn> out;
  out.reserve(FIXED_DATA_COLUMNS.size());
  for (std::string_view name : FIXED_DATA_COLUMNS) {
    std::string label(column_label(name));
    out.push_back({std::string(name), label, label});
  }
  return out;
}

}  // namespace kav::storage
