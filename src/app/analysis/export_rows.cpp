#include "app/analysis/export_rows.hpp"

#include <algorithm>
#include <stdexcept>

#include <SQLiteCpp/Statement.h>

#include "app/analysis/listing.hpp"

namespace kav::analysis {

struct ExportRows::Query {
  std::vector<std::string> columns;
  std::string where;
  storage::Params params;
  std::string sql;
};

ExportRows::Query ExportRows::make_query(const Filters& filters, const DateRange& range, std::int64_t limit) {
  ListingConditions conditions = listing_conditions(filters, range);
  ExportRows::Query q;
  q.columns = {"source_file"};
  q.columns.insert(q.columns.end(), conditions.item_columns.begin(), conditions.item_columns.end());
  // Only the ids go through the sort; the rows are then read by id in that order. Sorting
  // whole rows costs several times more at the export's scale.
  q.sql = "SELECT ";
  for (const auto& column : q.columns) q.sql += "r." + storage::quote_identifier(column) + ", ";
  q.sql += "r.\"id\" FROM (SELECT \"id\" FROM pdf_records" + conditions.where +
           " ORDER BY \"source_file\" ASC, \"id\" ASC LIMIT ?) AS o"
           " CROSS JOIN pdf_records AS r ON r.\"id\" = o.\"id\"";
  q.where = std::move(conditions.where);
  q.params = std::move(conditions.params);
  q.params.emplace_back(std::max<std::int64_t>(limit, 0));
  return q;
}

ExportRows::ExportRows(SQLite::Database& db, const Filters& filters, const DateRange& range,
                       std::int64_t limit)
    : ExportRows(db, make_query(filters, range, limit)) {}

ExportRows::ExportRows(SQLite::Database& db, Query&& query)
    : db_(db),
      columns_(std::move(query.columns)),
      where_(std::move(query.where)),
      params_(std::move(query.params)),
      stream_(db, query.sql, params_) {}

std::int64_t ExportRows::count() const {
  SQLite::Statement q(db_, "SELECT count(*) FROM (SELECT 1 FROM pdf_records" + where_ + " LIMIT ?)");
  storage::bind_all(q, params_);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

bool ExportRows::next() {
  if (!stream_.next()) return false;
  ++rows_;
  // The join hands the rows over in the order of the sorted ids; a row out of that order
  // would be a wrong export.
  const std::string_view file_name = stream_.text(0);
  const std::int64_t id = stream_.integer(static_cast<int>(columns_.size()));
  if (rows_ > 1 && (file_name < previous_file_ || (file_name == previous_file_ && id <= previous_id_))) {
    throw std::logic_error("export: rows came out of listing order");
  }
  previous_file_.assign(file_name);
  previous_id_ = id;
  return true;
}

}  // namespace kav::analysis
