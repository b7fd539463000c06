#pragma once
// Checks of what was read against the voucher itself: the total it prints against the sum
// of the rows stored from it, and issue numbers that another source file already brought.
// Pure functions except issue_numbers_stored_elsewhere (one query); thread-safe.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ingest/records.hpp"

namespace kav::ingest {

// Rows that differ from the printed total by more than this are marked.
inline constexpr double TOTAL_TOLERANCE = 1.0;

// The amount of the voucher's totals row: a row (not an item line) one of whose cells says
// "total" (not a sub-total), with an amount in its cost column; a "grand total" row wins,
// otherwise the last one. Nothing when the voucher prints none.
std::optional<double> printed_total(const std::vector<Record>& records);
// The same with the index of the record it was read from.
struct PrintedTotal {
  std::size_t record = 0;
  double amount = 0;
};
std::optional<PrintedTotal> find_printed_total(const std::vector<Record>& records);

// "printed total ₹X, rows add up to ₹Y", with " (differs by ₹Z)" and a leading "⚠ " when the
// two differ by more than TOTAL_TOLERANCE.
std::string total_check(double printed, double rows_sum);

// What the checks need of the rows stored from one file.
struct StoredRows {
  long long count = 0;
  double cost = 0;                         // the sum of the cost column
  std::vector<std::string> issue_numbers;  // distinct, trimmed, non-empty, in first-seen order
};
// The rows of a run by source file, gathered in one pass.
std::unordered_map<std::string, StoredRows> stored_rows_by_file(const std::vector<MappedRecord>& rows);
// For each issue number among `issue_numbers` that stored rows hold: the first of their
// source files by name. One query per 500 numbers.
std::map<std::string, std::string> issue_numbers_stored_elsewhere(
    const std::vector<std::string>& issue_numbers);

}  // namespace kav::ingest
