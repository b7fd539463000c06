#pragma once
// The rows of an Excel export, streamed in listing order (source_file, then id) under the
// filters and the date range, at most `limit`: source_file and the item columns that
// pdf_records has. Belongs to one thread; text views last until the next call of next().
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "app/analysis/filters.hpp"
#include "app/analysis/row_stream.hpp"

namespace kav::analysis {

class ExportRows {
 public:
  // Prepares the query on `db`, which must outlive this. Throws SQLite::Exception.
  ExportRows(SQLite::Database& db, const Filters& filters, const DateRange& range, std::int64_t limit);

  // "source_file", then the item columns, in FIXED_DATA_COLUMNS order: the values' order.
  const std::vector<std::string>& columns() const { return columns_; }
  // How many rows the stream gives, counted by a query of its own (read both inside one
  // transaction for the same answer).
  std::int64_t count() const;

  // Steps to the next row; false at the end. A row out of listing order throws
  // std::logic_error: a wrong export is never written silently.
  bool next();
  bool is_null(int column) const { return stream_.is_null(column); }
  // NUL-terminated, as the workbook writer needs it.
  std::string_view text(int column) const { return stream_.text(column); }

 private:
  struct Query;
  static Query make_query(const Filters& filters, const DateRange& range, std::int64_t limit);
  ExportRows(SQLite::Database& db, Query&& query);

  SQLite::Database& db_;
  std::vector<std::string> columns_;
  std::string where_;
  storage::Params params_;  // the conditions' values, then the limit
  RowStream stream_;
  std::size_t rows_ = 0;
  std::string previous_file_;
  std::int64_t previous_id_ = 0;
};

}  // namespace kav::analysis
