#pragma once
// Connections to medicines.db and the two one-statement helpers.
// Every operation opens its own connection (5 s busy wait) and closes it when done;
// connections are never shared between threads. Failures throw SQLite::Exception.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace kav::storage {

inline constexpr const char* DB_PATH = "medicines.db";  // relative: lies in the run directory

// A bound parameter or a result value.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using Params = std::vector<Value>;

// One result row, readable by position and by column name.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);

  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& names() const { return *names_; }
  const Value& at(std::size_t i) const;
  const Value& at(std::string_view name) const;  // throws std::out_of_range for unknown names
  bool is_null(std::size_t i) const;
  bool is_null(std::string_view name) const;
  // Text form: null gives "", numbers their SQLite text form.
  std::string text(std::size_t i) const;
  std::string text(std::string_view name) const;
  std::int64_t integer(std::size_t i) const;  // null gives 0
  std::int64_t integer(std::string_view name) const;
  double real(std::size_t i) const;  // null gives 0.0
  double real(std::string_view name) const;

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};
using Rows = std::vector<Row>;

// Makes sure DB_PATH exists and is readable by the user only (0600): creates it empty when
// missing, narrows an older file of the user (and its journals) that others could read.
// Every connection opens after this call.
void keep_database_private();

// A new connection to DB_PATH (created when missing, see keep_database_private), busy wait 5 s.
std::unique_ptr<SQLite::Database> get_connection();
// The same for one thread's reading: it takes no lock around each call (which spares the
// scans over every row some time), so it must never be shared between threads.
std::unique_ptr<SQLite::Database> open_read_connection();

// One statement on a fresh connection, committed.
void execute(std::string_view sql, const Params& params = {});
// One statement on a fresh connection; all result rows.
Rows query(std::string_view sql, const Params& params = {});

// The same on a connection the caller holds (for operations that must commit together).
void execute(SQLite::Database& db, std::string_view sql, const Params& params = {});
Rows query(SQLite::Database& db, std::string_view sql, const Params& params = {});

// Binds params to ?1..?n of a prepared statement (also how tests and benchmarks fill tables).
void bind_all(SQLite::Statement& statement, const Params& params);
// Reads the current row of a stepped statement.
Row read_row(SQLite::Statement& statement, const std::shared_ptr<const std::vector<std::string>>& names);

// "name" with embedded quotes doubled: for column names that were checked to be valid.
std::string quote_identifier(std::string_view name);

}  // namespace kav::storage
