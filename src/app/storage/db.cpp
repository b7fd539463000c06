#include "app/storage/db.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <sqlite3.h>

#include "app/platform/private_files.hpp"

namespace kav::storage {

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

// Before SQLite's first use in the process: no allocation statistics. Keeping them takes one
// process-wide lock on every allocation, which makes scans on several connections side by
// side wait on each other (a table scan in four parts took 45 ms with them, 25 ms without).
// Nothing here reads those statistics. Should SQLite already be in use, the call is refused
// and changes nothing.
[[maybe_unused]] const int kAllocationStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// SQLite's own text form of a REAL: 15 significant digits, always with a decimal point.
std::string real_text(double v) {
  if (std::isnan(v)) return "";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string s = buf;
  if (s.find('.') == std::string::npos) {
    auto e = s.find('e');
    if (e == std::string::npos) {
      s += ".0";
    } else {
      s.insert(e, ".0");
    }
  }
  return s;
}

// Leading numeric prefix of a text, as SQLite reads text in a numeric context.
double text_to_real(const std::string& s) {
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(begin, &end);
  if (end == begin) return 0.0;
  return v;
}

}  // namespace

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values)) {
  if (!names_ || names_->size() != values_.size()) {
    throw std::invalid_argument("Row: names and values differ in length");
  }
}

const Value& Row::at(std::size_t i) const { return values_.at(i); }

const Value& Row::at(std::string_view name) const {
  const auto& names = *names_;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return values_[i];
  }
  throw std::out_of_range("Row: no column named " + std::string(name));
}

bool Row::is_null(std::size_t i) const { return std::holds_alternative<std::nullptr_t>(at(i)); }
bool Row::is_null(std::string_view name) const { return std::holds_alternative<std::nullptr_t>(at(name)); }

namespace {

std::string value_text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return real_text(*d);
  return "";
}

std::int64_t value_integer(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  double d = 0.0;
  if (const auto* r = std::get_if<double>(&v)) {
    d = *r;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    d = text_to_real(*s);
  }
  if (!std::isfinite(d)) return 0;
  if (d >= 9.2233720368547758e18) return INT64_MAX;
  if (d <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

double value_real(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&v)) return text_to_real(*s);
  return 0.0;
}

std::unique_ptr<SQLite::Database> open_database(int extra_flags) {
  keep_database_private();
  return std::make_unique<SQLite::Database>(
      DB_PATH, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | extra_flags, BUSY_TIMEOUT_MS);
}

}  // namespace

std::string Row::text(std::size_t i) const { return value_text(at(i)); }
std::string Row::text(std::string_view name) const { return value_text(at(name)); }
std::int64_t Row::integer(std::size_t i) const { return value_integer(at(i)); }
std::int64_t Row::integer(std::string_view name) const { return value_integer(at(name)); }
double Row::real(std::size_t i) const { return value_real(at(i)); }
double Row::real(std::string_view name) const { return value_real(at(name)); }

void keep_database_private() {
  // The file is made before SQLite opens it, so that it is never readable by others, not
  // even for a moment; SQLite gives its journal files the mode of the database. A database
  // of an older version with wider bits is narrowed once, with journals it left behind.
  if (platform::ensure_private_file(DB_PATH)) {
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      platform::narrow_to_owner(std::string(DB_PATH) + suffix);
  }
}

std::unique_ptr<SQLite::Database> get_connection() { return open_database(0); }

std::unique_ptr<SQLite::Database> open_read_connection() { return open_database(SQLite::OPEN_NOMUTEX); }

void bind_all(SQLite::Statement& statement, const Params& params) {
  int index = 1;
  for (const auto& p : params) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            statement.bind(index);
          } else {
            statement.bind(index, v);
          }
        },
        p);
    ++index;
  }
}

Row read_row(SQLite::Statement& statement, const std::shared_ptr<const std::vector<std::string>>& names) {
  const int n = statement.getColumnCount();
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    SQLite::Column c = statement.getColumn(i);
    switch (c.getType()) {
      case SQLITE_INTEGER:
        values.emplace_back(static_cast<std::int64_t>(c.getInt64()));
        break;
      case SQLITE_FLOAT:
        values.emplace_back(c.getDouble());
        break;
      case SQLITE_NULL:
        values.emplace_back(nullptr);
        break;
      default:  // text and blobs: their bytes
        values.emplace_back(c.getString());
        break;
    }
  }
  return Row(names, std::move(values));
}

void execute(SQLite::Database& db, std::string_view sql, const Params& params) {
  SQLite::Statement statement(db, std::string(sql));
  bind_all(statement, params);
  // Stepped to the end, so statements that also answer rows (some PRAGMAs) run fully.
  while (statement.executeStep()) {
  }
}

Rows query(SQLite::Database& db, std::string_view sql, const Params& params) {
  SQLite::Statement statement(db, std::string(sql));
  bind_all(statement, params);
  const int n = statement.getColumnCount();
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) names->emplace_back(statement.getColumnName(i));
  std::shared_ptr<const std::vector<std::string>> shared_names = std::move(names);
  Rows rows;
  while (statement.executeStep()) rows.push_back(read_row(statement, shared_names));
  return rows;
}

void execute(std::string_view sql, const Params& params) {
  auto db = get_connection();
  execute(*db, sql, params);
}

Rows query(std::string_view sql, const Params& params) {
  auto db = get_connection();
  return query(*db, sql, params);
}

std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace kav::storage
