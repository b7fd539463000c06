#pragma once
// Row mapping: a record's cells (keyed by canonical header names) onto the 14 stored item
// columns, the test for a real item line, and de-duplication of one run's records.
// Pure functions, no state between calls; thread-safe.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/ingest/records.hpp"

namespace kav::ingest {

// The first value under `keys` (in order) that is non-empty after trimming, trimmed; or "".
std::string first_non_empty(const RowData& source_map, std::initializer_list<std::string_view> keys);

// The 14 item columns of one row, in FIXED_DATA_COLUMNS order (dates, quarter, category and
// fiscal year normalised; a missing cost computed as quantity x rate).
Mapped map_row_to_fixed_columns(const RowData& row_values);

// True for an item line: a serial number holding a decimal digit (any script) and a
// medicine name that contains none of the blocked words (totals, budget lines).
bool is_primary_item_row(const Mapped& mapped);
// Why a row is no item line, in plain words ("no serial number", "a totals row (\"grand
// total\")", ...); empty for an item line. The same rule as is_primary_item_row.
std::string why_not_item_row(const Mapped& mapped);

// The key under which two item rows are the same row (the 14 values trimmed, lower-cased).
std::string dedupe_key(const Mapped& mapped);

// Maps every record, keeps item rows only and drops rows whose key was seen earlier in
// `records` (the first occurrence keeps its source file and page). One pass.
std::vector<MappedRecord> dedupe_fixed_records(const std::vector<Record>& records);

// The same in two steps, so that the mapping of each file can run on the thread that read
// it: prepare_records maps a file's records and keeps its item rows with their keys;
// dedupe_prepared joins the files in order and keeps each key's first row.
struct PreparedRecord {
  MappedRecord record;
  std::string key;
};
std::vector<PreparedRecord> prepare_records(const std::vector<Record>& records);
std::vector<MappedRecord> dedupe_prepared(std::vector<std::vector<PreparedRecord>> files);

}  // namespace kav::ingest
