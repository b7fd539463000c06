/*
 * Turns one fuzz input into a query and a handful of stored rows, then compares two readings of
 * the same filters. The query becomes filters, a date range and a fiscal-year scope, and these
 * become SQL clauses with bound values. SQLite counts the rows they select, and row_matches
 * decides the same question in C++ without SQL. The table lives in one in-memory database shared
 * by successive runs, so a run empties it before inserting. Rows, the table and the valid-column
 * mask follow the order of all_columns(), which lets a cell be found by its position.
 */
#pragma once
// Fuzz entry for the query-parameter filter builder. The input is a query string, then
// (after a newline) up to eight stored rows, one per line, values separated by tabs.
// The built conditions must name only valid columns, carry one bound value per "?",
// prepare in SQLite and select exactly the rows that the filters describe.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include "app/analysis/filters.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/normalise/unicode.hpp"
#include "app/shell/params.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/db.hpp"
#include "check.hpp"

namespace kav::fuzz {

namespace request_filters_detail {

// A column name that needs its quotes doubled, to keep the quoting honest.
inline constexpr std::string_view ODD_COLUMN = "odd \"col\"?";

// ODD_COLUMN must stay last: the default choice of valid columns takes the indexes below
// FIXED_DATA_COLUMNS.size() and so leaves it out.
inline std::vector<std::string> all_columns() {
  std::vector<std::string> columns(storage::FIXED_DATA_COLUMNS.begin(), storage::FIXED_DATA_COLUMNS.end());
  columns.emplace_back(ODD_COLUMN);
  return columns;
}

// The first call creates the database and its table; later calls return the same one, with
// whatever rows the previous run left. The data columns are TEXT, so SQLite compares values as
// text, as row_matches does with std::string.
inline SQLite::Database& database() {
  static const std::unique_ptr<SQLite::Database> db = [] {
    auto d = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    std::string sql = "CREATE TABLE pdf_records (id INTEGER PRIMARY KEY";
    for (const auto& c : all_columns()) sql += ", " + storage::quote_identifier(c) + " TEXT";
    sql += ")";
    d->exec(sql);
    return d;
  }();
  return *db;
}

inline std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is stored too. "a\t\tb" gives "a", "" and
  // "b", and an empty text gives one empty piece, not none.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Reads a double-quoted identifier at `i` (quotes inside doubled); nothing when malformed.
inline std::optional<std::string> quoted_name(std::string_view text, std::size_t& i) {
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  std::string name;
  for (++i; i < text.size(); ++i) {
    if (text[i] != '"') {
      name.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      // A doubled quote stands for one quote inside the name: "odd ""col""?" with its outer quotes
      // reads back as odd "col"?.
      name.push_back('"');
      ++i;
    } else {
      // Leaves `i` just past the closing quote, where condition_column starts reading the tail.
      ++i;
      return name;
    }
  }
  return std::nullopt;
}

// The column of a condition of one of the known shapes:
// "c" = ?, "c" >= ?, "c" <= ?, TRIM(COALESCE("c", '')) <> ''.
inline std::optional<std::string> condition_column(std::string_view clause) {
  constexpr std::string_view has_value_head = "TRIM(COALESCE(";
  constexpr std::string_view has_value_tail = ", '')) <> ''";
  const bool has_value = clause.starts_with(has_value_head);
  std::size_t i = has_value ? has_value_head.size() : 0;
  const auto name = quoted_name(clause, i);
  if (!name) return std::nullopt;
  const std::string_view tail = clause.substr(i);
  // The whole tail has to match, so a clause with anything after a known shape is refused.
  const bool known =
      has_value ? tail == has_value_tail : tail == " = ?" || tail == " >= ?" || tail == " <= ?";
  if (!known) return std::nullopt;
  return name;
}

using Row = std::vector<std::optional<std::string>>;  // by all_columns() order

// Tests for the space character alone because SQLite's one-argument TRIM strips nothing else; a
// cell holding a tab has a value. An empty string counts as blank.
inline bool blank_only(const std::string& v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == ' '; });
}

// Whether a stored row satisfies the filters and the date range, read in plain C++.
inline bool row_matches(const Row& row, const std::vector<std::string>& columns,
                        const analysis::Filters& filters, const analysis::DateRange& range,
                        const analysis::ValidColumns& valid) {
  // The column must be in `columns`, since the position found is used as an index directly.
  // Callers keep to this by passing names from the valid list, which is picked from `columns`.
  const auto cell = [&](const std::string& column) -> const std::optional<std::string>& {
    const auto at = std::find(columns.begin(), columns.end(), column) - columns.begin();
    return row[static_cast<std::size_t>(at)];
  };
  for (const auto& [column, value] : filters.entries()) {
    // The budget-year step is not given the valid list, so the filters may name a column outside
    // it. Such a filter must not narrow the rows.
    if (!analysis::is_valid_column(valid, column)) continue;
    const auto& v = cell(column);
    if (value == storage::HAS_VALUE_FILTER_TOKEN) {
      // A null cell fails here just as COALESCE turns it into '' in the SQL condition.
      if (!v || blank_only(*v)) return false;
    } else if (!v || *v != value) {
      return false;
    }
  }
  if (!range.date_column.empty()) {
    const auto& v = cell(range.date_column);
    // Both bounds are inclusive and compared as text, byte by byte. A null cell fails a bound, as
    // a comparison with NULL never holds in a WHERE clause.
    if (!range.from_date.empty() && (!v || *v < range.from_date)) return false;
    if (!range.to_date.empty() && (!v || *v > range.to_date)) return false;
  }
  return true;
}

}  // namespace request_filters_detail

inline void request_filters_one_input(const std::uint8_t* data, std::size_t size) {
  using namespace request_filters_detail;
  ByteReader in(data, size);
  const std::uint16_t mask = in.u16();
  const std::string rest = in.rest();
  const std::size_t newline = rest.find('\n');
  // Without a newline, find gives npos and substr takes the whole rest as the query.
  const std::string query_text = rest.substr(0, newline);
  const std::string rows_text = newline == std::string::npos ? std::string() : rest.substr(newline + 1);

  // Valid columns: all of them mostly, else the subset the mask picks.
  const std::vector<std::string> columns = all_columns();
  analysis::ValidColumns valid;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // With the top bit clear, the fixed columns are valid and ODD_COLUMN is not. With it set, bit
    // i decides column i: 0x8005 picks columns 0 and 2, and also 15 if there is one, because the
    // top bit doubles as that column's bit.
    if ((mask & 0x8000) == 0 ? i < storage::FIXED_DATA_COLUMNS.size() : (mask >> i & 1) != 0) {
      valid.push_back(columns[i]);
    }
  }

  const shell::Params query = shell::Params::parse_urlencoded(query_text);
  for (const auto& [name, value] : query.pairs()) {
    // Encoding one pair must give back exactly one pair, so a '&' or '=' inside a name or value
    // has to come out escaped.
    const auto back =
        shell::Params::parse_urlencoded(shell::url_encode(name) + "=" + shell::url_encode(value));
    check(back.pairs().size() == 1 && back.pairs()[0] == std::make_pair(name, value),
          "url_encode does not read back through parse_urlencoded");
  }

  const analysis::Filters built = analysis::build_filters_from_request(query, valid);
  const analysis::DateRange range = analysis::get_date_filters_from_request(query, valid);
  const std::string budget_fy = normalise::trim(query.get("budget_fy"));
  const analysis::BudgetScope scope = analysis::apply_budget_fy_to_filters(built, budget_fy);

  std::vector<std::string> seen;
  for (const auto& [column, value] : built.entries()) {
    check(analysis::is_valid_column(valid, column), "a filter names a column that is not valid");
    check(std::find(seen.begin(), seen.end(), column) == seen.end(), "a column is filtered twice");
    check(!value.empty(), "an empty value became a filter");
    seen.push_back(column);
  }
  for (const auto column : storage::HAS_VALUE_FILTER_COLUMNS) {
    const auto hf = query.first("hf_" + std::string(column));
    if (analysis::is_valid_column(valid, column) && hf && !hf->empty()) {
      // The token is expected even when the query also sends a plain value for the same column:
      // the switch wins.
      const std::string* value = built.find(column);
      check(value && *value == storage::HAS_VALUE_FILTER_TOKEN, "a has-value switch did not take effect");
    }
  }
  check(
      normalise::trim(range.from_date) == range.from_date && normalise::trim(range.to_date) == range.to_date,
      "date bounds are not trimmed");
  // row_matches relies on this, since it looks the date column up by position.
  check(range.date_column.empty() || analysis::is_valid_column(valid, range.date_column),
        "the date column is not valid");
  check(!range.date_column.empty() || !analysis::is_valid_column(valid, "issue_date"),
        "no date column although issue_date is valid");
  // (A start year below 1000 is written without its leading zeros, so the normal form is
  // not always read again as a fiscal year; it then simply matches no stored row.)
  const std::string* sent_fy = built.find("fiscal_year");
  const std::string filtered = sent_fy ? normalise::normalize_fiscal_year_text(*sent_fy) : std::string();
  if (!scope.active_fy.empty()) {
    const std::string* fy = scope.filters.find("fiscal_year");
    check(fy && *fy == scope.active_fy, "the active fiscal year is not the fiscal_year filter");
  }
  const std::string requested = normalise::normalize_fiscal_year_text(budget_fy);
  // The requested year goes before the filtered one. A budget_fy that normalises to nothing falls
  // back to the filter, and if both are empty there is no active year.
  check(scope.active_fy == (requested.empty() ? filtered : requested),
        "the active fiscal year is neither the requested nor the filtered one");

  std::vector<std::string> clauses;
  storage::Params params;
  // The marks are plain "?", so values bind by position: clauses and params have to grow in the
  // same order, filters first and then the date range.
  analysis::add_filter_clauses(clauses, params, scope.filters, valid);
  analysis::add_date_range_clause(clauses, params, range, valid);

  for (const auto& clause : clauses) {
    const auto column = condition_column(clause);
    check(column.has_value(), "a condition of an unknown shape: " + clause);
    check(analysis::is_valid_column(valid, *column), "a condition names a column that is not valid");
  }

  SQLite::Database& db = database();
  db.exec("DELETE FROM pdf_records");
  std::vector<Row> rows;
  if (!rows_text.empty()) {
    for (const auto& line : split(rows_text, '\n')) {
      if (rows.size() == 8) break;
      // Cells start as null, so a line with too few values leaves the remaining columns null;
      // surplus values are dropped. An empty piece is stored as an empty string, which is not the
      // same as null.
      Row row(columns.size());
      const auto values = split(line, '\t');
      for (std::size_t i = 0; i < values.size() && i < row.size(); ++i) {
        if (values[i] != "\\N") row[i] = values[i];  // \N stands for a null
      }
      std::string sql = "INSERT INTO pdf_records (";
      std::string marks;
      storage::Params values_bound;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += (i ? ", " : "") + storage::quote_identifier(columns[i]);
        marks += i ? ", ?" : "?";
        if (row[i]) {
          values_bound.emplace_back(*row[i]);
        } else {
          values_bound.emplace_back(nullptr);
        }
      }
      storage::execute(db, sql + ") VALUES (" + marks + ")", values_bound);
      rows.push_back(std::move(row));
    }
  }

  const std::string sql = "SELECT COUNT(*) FROM pdf_records" + analysis::where_sql(clauses);
  {
    // Prepared through the C interface to let SQLite itself count the marks. The "?" within the
    // quoted ODD_COLUMN belongs to a name and must not count as one.
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db.getHandle(), sql.c_str(), -1, &statement, nullptr) == SQLITE_OK,
          "the conditions do not prepare: " + sql);
    const int marks = sqlite3_bind_parameter_count(statement);
    sqlite3_finalize(statement);
    check(marks == static_cast<int>(params.size()),
          "the number of ? differs from the number of bound values");
  }
  const auto counted = storage::query(db, sql, params);
  // Uses scope.filters, the same set the clauses were built from, not the filters before the
  // budget year was applied.
  const auto expected = std::count_if(rows.begin(), rows.end(), [&](const Row& row) {
    return row_matches(row, columns, scope.filters, range, valid);
  });
  check(counted.at(0).integer(0) == expected, "the conditions select other rows than the filters describe");
}

}  // namespace kav::fuzz
