#pragma once
// Stored texts read as numbers in code, with exactly the value that numeric_expr gives in
// SQL (null as "0", commas and blanks removed, SQLite's CAST to REAL), for the summaries
// that stream every row instead of summing in SQL. Plain decimal texts are converted here
// the way SQLite converts them; any other text is handed to SQLite's own CAST.
// One reader per connection and thread.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace kav::analysis {

class NumericTextReader {
 public:
  // `db` converts the texts that are no plain decimal number; it must outlive the reader.
  explicit NumericTextReader(SQLite::Database& db);

  // The value of a stored text; std::nullopt stands for null.
  double operator()(std::optional<std::string_view> stored);

  // Optional sign "-", at most 17 digits with at most one decimal point: the value as
  // SQLite's CAST computes it, or nothing for any other text. Commas and blanks must be
  // removed first.
  static std::optional<double> plain_decimal(std::string_view text);

 private:
  SQLite::Database& db_;
  std::optional<SQLite::Statement> cast_;
  std::string stripped_;
  std::unordered_map<std::string, double> others_;  // texts SQLite already read
};

}  // namespace kav::analysis
