/*
 * Compares what was read from a voucher with what it prints, and with what the database already
 * holds. The printed total is searched for among rows that are not item lines, and total_check
 * sets it against a sum of costs such as the one stored_rows_by_file gathers per source file. The
 * issue numbers gathered in that same pass are in the form the database look-up expects, trimmed
 * and without empties. Only that look-up touches the database.
 */
#include "app/ingest/voucher_checks.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/ingest/mapping.hpp"
#include "app/normalise/money.hpp"
#include "app/normalise/numbers.hpp"
#include "app/normalise/unicode.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/db.hpp"

namespace kav::ingest {

namespace nz = kav::normalise;

namespace {

constexpr std::size_t COST = storage::fixed_column_index("cost");
constexpr std::size_t ISSUE_NUMBER = storage::fixed_column_index("issue_number");
static_assert(COST < 14 && ISSUE_NUMBER < 14);

// SQLite allows at most 999 parameters in older builds; stay well below.
constexpr std::size_t kParamsPerQuery = 500;

}  // namespace

std::optional<double> printed_total(const std::vector<Record>& records) {
  const auto found = find_printed_total(records);
  return found ? std::optional<double>(found->amount) : std::nullopt;
}

// Walks the records once, keeping the last usable total and the last usable grand total. With
// Grand Total 2,000 followed by Total 1,025.50, last ends at 1025.5 but grand stays at 2000 and is
// returned.
std::optional<PrintedTotal> find_printed_total(const std::vector<Record>& records) {
  std::optional<PrintedTotal> last, grand;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    if (is_primary_item_row(map_row_to_fixed_columns(record.values))) continue;
    bool total = false, is_grand = false;
    for (const auto& [key, value] : record.values.entries()) {
      const std::string lower = nz::to_lower(value);
      if (lower.find("total") == std::string::npos || lower.find("sub") != std::string::npos) continue;
      total = true;
      is_grand = is_grand || lower.find("grand") != std::string::npos;
    }
    if (!total) continue;
    const std::string amount =
        first_non_empty(record.values, {"cost", "value", "total_value", "issue_voucher_total_value"});
    // A line such as the total in words may have no figure; skipping it keeps the amount found
    // earlier.
    if (amount.empty() || !nz::has_decimal_digit(amount)) continue;
    last = PrintedTotal{i, nz::parse_number(amount)};
    if (is_grand) grand = last;
  }
  return grand ? grand : last;
}

std::string total_check(double printed, double rows_sum) {
  std::string out =
      "printed total " + nz::format_inr(printed) + ", rows add up to " + nz::format_inr(rows_sum);
  const double difference = std::fabs(printed - rows_sum);
  // Strictly greater: a difference of exactly 1.0 stays unmarked, 1.5 is marked.
  if (difference > TOTAL_TOLERANCE)
    out = "\u26A0 " + out + " (differs by " + nz::format_inr(difference) + ")";
  return out;
}

std::unordered_map<std::string, StoredRows> stored_rows_by_file(const std::vector<MappedRecord>& rows) {
  std::unordered_map<std::string, StoredRows> out;
  std::unordered_map<std::string, std::unordered_set<std::string>> seen;
  for (const MappedRecord& r : rows) {
    StoredRows& file = out[r.source_file];
    ++file.count;
    file.cost += nz::parse_number(r.values[COST]);
    std::string number = nz::trim(r.values[ISSUE_NUMBER]);
    // The set receives a copy, so the number can still be moved into the list; insert reports
    // false for a repeat, which keeps the first-seen order.
    if (!number.empty() && seen[r.source_file].insert(number).second)
      file.issue_numbers.push_back(std::move(number));
  }
  return out;
}

std::map<std::string, std::string> issue_numbers_stored_elsewhere(
    const std::vector<std::string>& issue_numbers) {
  std::map<std::string, std::string> out;
  // 1,200 numbers make three queries of 500, 500 and 200; an empty list makes none. Numbers must
  // arrive trimmed, since the SQL trims only the stored side.
  for (std::size_t from = 0; from < issue_numbers.size(); from += kParamsPerQuery) {
    const std::size_t to = std::min(issue_numbers.size(), from + kParamsPerQuery);
    std::string sql =
        "SELECT TRIM(\"issue_number\"), MIN(\"source_file\") FROM pdf_records WHERE TRIM(\"issue_number\") "
        "IN (";
    storage::Params params;
    for (std::size_t i = from; i < to; ++i) {
      sql += i == from ? "?" : ", ?";
      params.emplace_back(issue_numbers[i]);
    }
    sql += ") GROUP BY TRIM(\"issue_number\")";
    for (const storage::Row& r : storage::query(sql, params)) out[r.text(0)] = r.text(1);
  }
  return out;
}

}  // namespace kav::ingest
