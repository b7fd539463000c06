/*
 * Runs one prepared SQLite statement as a forward-only cursor: the constructor prepares and binds,
 * next() steps, and the column readers look at the current row, so they need a next() that
 * returned true. Failures to prepare, bind or step throw SQLite::Exception. The connection is held
 * by reference and must outlive the object.
 */
#include "app/analysis/row_stream.hpp"

#include <variant>

#include <sqlite3.h>

namespace kav::analysis {

namespace {

void check(SQLite::Database& db, int rc) {
  if (rc != SQLITE_OK) throw SQLite::Exception(db.getHandle(), rc);
}

}  // namespace

void RowStream::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

RowStream::RowStream(SQLite::Database& db, const std::string& sql, const storage::Params& params) : db_(db) {
  sqlite3_stmt* prepared = nullptr;
  const int prepared_rc =
      sqlite3_prepare_v2(db_.getHandle(), sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr);
  // Ownership is taken before any check can throw, so a failing bind below still finalizes the
  // statement.
  statement_.reset(prepared);
  check(db_, prepared_rc);
  sqlite3_stmt* statement = statement_.get();
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] binds to parameter 1.
    const int index = static_cast<int>(i) + 1;
    const auto& value = params[i];
    int rc = SQLITE_OK;
    if (const auto* s = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so params need not outlive the constructor.
      rc = sqlite3_bind_text(statement, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement, index, *n);
    } else if (const auto* d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(statement, index, *d);
    } else {
      rc = sqlite3_bind_null(statement, index);
    }
    check(db_, rc);
  }
}

bool RowStream::next() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SQLite::Exception(db_.getHandle(), rc);
}

bool RowStream::is_null(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

std::string_view RowStream::text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  if (text == nullptr) return {};
  // The length is read after the text, because sqlite3_column_text may convert the value and so
  // change its byte count.
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column))};
}

std::optional<std::string_view> RowStream::text_or_null(int column) const {
  // The type must be asked before text(), as it is undefined after a conversion.
  if (is_null(column)) return std::nullopt;
  return text(column);
}

double RowStream::real(int column) const { return sqlite3_column_double(statement_.get(), column); }

std::int64_t RowStream::integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  // Without this return, substr would throw on text made only of blanks.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace kav::analysis
