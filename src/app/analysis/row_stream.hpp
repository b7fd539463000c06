#pragma once
// Streams the rows of one SELECT straight from SQLite with the values read in place, for
// the summaries that go over every stored row once (no per-row allocation or copies).
// A RowStream and its connection belong to one thread; text views last until next().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "app/storage/db.hpp"

struct sqlite3_stmt;

namespace kav::analysis {

class RowStream {
 public:
  // Prepares `sql` and binds `params` to its parameters in order. Throws SQLite::Exception.
  RowStream(SQLite::Database& db, const std::string& sql, const storage::Params& params = {});
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  // Steps to the next row; false at the end. Throws SQLite::Exception on an error.
  bool next();

  bool is_null(int column) const;
  // The value as text ("" for null); valid until the next call of next().
  std::string_view text(int column) const;
  // The same, with nothing for null.
  std::optional<std::string_view> text_or_null(int column) const;
  double real(int column) const;           // null gives 0.0
  std::int64_t integer(int column) const;  // null gives 0

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  SQLite::Database& db_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

// Blanks (U+0020 only) removed from both ends, as SQLite's one-argument TRIM does.
std::string_view trim_blanks(std::string_view text);

}  // namespace kav::analysis
