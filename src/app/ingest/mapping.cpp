/*
 * Turns ingested rows, whose column names vary by source, into one fixed column layout, drops
 * lines that are not items and removes duplicates. prepare_records maps and filters a list of
 * records and gives each survivor a key; dedupe_prepared then merges several such lists, keeping
 * the first record for each key. The order of files and rows therefore decides which source file
 * and page a repeated item is credited to.
 */
#include "app/ingest/mapping.hpp"

#include <array>
#include <unordered_set>

#include "app/normalise/dates.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/normalise/numbers.hpp"
#include "app/normalise/unicode.hpp"

namespace kav::ingest {

namespace nz = kav::normalise;

namespace {

// Positions in FIXED_DATA_COLUMNS.
enum Col : std::size_t {
  S_NO,
  MEDICINE_NAME,
  BATCH_NUMBER,
  SUPPLIER,
  MANUFACTURING_DATE,
  EXPIRY_DATE,
  ISSUE_QTY,
  RATE_PER_UNIT,
  COST,
  ISSUE_NUMBER,
  ISSUE_DATE,
  QUARTER,
  CATEGORY,
  FISCAL_YEAR,
};

// Lines that are budget or totals lines rather than items (matched anywhere in the name).
constexpr std::array<std::string_view, 6> BLOCKED = {"total",       "subtotal",  "grand total",
                                                     "budget head", "allocated", "balance"};

}  // namespace

// The order of keys is their priority. A value that is only whitespace counts as missing, so the
// search moves on to the next key.
std::string first_non_empty(const RowData& source_map, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const std::string* value = source_map.find(key);
    if (value == nullptr || value->empty()) continue;
    std::string trimmed = nz::trim(*value);
    if (!trimmed.empty()) return trimmed;
  }
  return {};
}

// The order of assignments matters: quarter and fiscal year read the issue date, category reads
// the medicine name, and the fallback cost reads quantity and rate, so those must be filled first.
Mapped map_row_to_fixed_columns(const RowData& row) {
  Mapped m;
  m[ISSUE_DATE] = nz::parse_date_text(
      first_non_empty(row, {"issue_date", "issue_voucher_date", "date_of_issue", "voucher_date"}));
  m[RATE_PER_UNIT] = first_non_empty(row, {"rate_per_unit", "rate", "unit_rate", "cost"});
  m[ISSUE_QTY] = first_non_empty(row, {"issue_qty", "quantity", "received_quantity", "qty"});
  m[MEDICINE_NAME] = first_non_empty(row, {"medicine_name", "item_name", "medicine", "name_of_medicine"});
  m[S_NO] = first_non_empty(row, {"s_no", "serial_no", "serial_number"});
  m[BATCH_NUMBER] = first_non_empty(row, {"batch_number", "batch_no", "batch"});
  m[SUPPLIER] = first_non_empty(
      row, {"supplier", "supplier_name", "name_of_supplier", "manufacturing_company", "manufacturer_name"});
  m[MANUFACTURING_DATE] =
      nz::parse_date_text(first_non_empty(row, {"manufacturing_date", "mfg_date", "mfg_dt", "manuf_date"}));
  m[EXPIRY_DATE] = nz::parse_date_text(first_non_empty(row, {"expiry_date", "exp_date"}));

  m[COST] = first_non_empty(row, {"cost", "value", "total_value", "issue_voucher_total_value"});
  // Computed only when the row has no cost text: quantity 10 at rate 2.5 gives 25. A cost written
  // as 0 is text and is kept.
  if (m[COST].empty())
    m[COST] = nz::number_text(nz::parse_number(m[ISSUE_QTY]) * nz::parse_number(m[RATE_PER_UNIT]));

  m[ISSUE_NUMBER] = first_non_empty(row, {"issue_number", "issue_no", "voucher_number"});
  m[QUARTER] = nz::trim(
      nz::normalize_quarter(first_non_empty(row, {"quarter", "quarter_of_the_year"}), m[ISSUE_DATE]));
  m[CATEGORY] = nz::trim(nz::normalize_category(first_non_empty(row, {"category"}), m[MEDICINE_NAME]));
  m[FISCAL_YEAR] = first_non_empty(row, {"fiscal_year", "year"});
  // A fiscal year given in the row wins over the one derived from the issue date.
  if (m[FISCAL_YEAR].empty()) m[FISCAL_YEAR] = nz::fiscal_year_for(m[ISSUE_DATE]);
  return m;
}

bool is_primary_item_row(const Mapped& mapped) { return why_not_item_row(mapped).empty(); }

// An empty result means the row is an item. Blocked words are tested first, so a totals line
// without a serial number is reported as a totals row.
std::string why_not_item_row(const Mapped& mapped) {
  const std::string s_no = nz::trim(mapped[S_NO]);
  const std::string name = nz::trim(mapped[MEDICINE_NAME]);
  // A blocked word says most about the row: the longest one found names it ("grand total"
  // rather than "total").
  const std::string lower = nz::to_lower(name);
  std::string_view found;
  // The comparison is strict, so on equal length the earlier word stays: a name holding both
  // "grand total" and "budget head", 11 characters each, reports "grand total".
  for (std::string_view word : BLOCKED)
    if (word.size() > found.size() && lower.find(word) != std::string::npos) found = word;
  if (!found.empty()) {
    const bool totals = found.find("total") != std::string_view::npos;
    return std::string(totals ? "a totals row" : "a budget line") + " (blocked word \"" + std::string(found) +
           "\")";
  }
  if (s_no.empty() && name.empty()) return "no serial number and no medicine name";
  if (s_no.empty()) return "no serial number";
  if (name.empty()) return "no medicine name";
  // One digit anywhere is enough, so "12a" passes while "-" is rejected.
  if (!nz::has_decimal_digit(s_no)) return "the serial number \"" + s_no + "\" holds no digit";
  return {};
}

// Each value is prefixed with its length, so no choice of separator can make two different
// rows give one key.
std::string dedupe_key(const Mapped& mapped) {
  // Every column takes part, ignoring case and outer whitespace, so rows differing in one column
  // stay apart. Values "ab", "c" give 2:ab1:c, while "a", "bc" give 1:a2:bc.
  std::string key;
  for (const std::string& value : mapped) {
    const std::string part = nz::to_lower(nz::trim(value));
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

std::vector<PreparedRecord> prepare_records(const std::vector<Record>& records) {
  std::vector<PreparedRecord> out;
  out.reserve(records.size());
  for (const Record& record : records) {
    Mapped mapped = map_row_to_fixed_columns(record.values);
    if (!is_primary_item_row(mapped)) continue;
    // The key must be built before mapped is moved into the record below. Source file and page are
    // not part of it, so the same row in two files counts as a duplicate.
    std::string key = dedupe_key(mapped);
    out.push_back(PreparedRecord{MappedRecord{record.source_file, record.source_page, std::move(mapped)},
                                 std::move(key)});
  }
  return out;
}

// Takes the lists by value so that keys and records can be moved out rather than copied.
std::vector<MappedRecord> dedupe_prepared(std::vector<std::vector<PreparedRecord>> files) {
  std::size_t total = 0;
  for (const auto& file : files) total += file.size();
  std::vector<MappedRecord> out;
  out.reserve(total);
  std::unordered_set<std::string> seen;
  seen.reserve(total);
  for (auto& file : files)
    for (PreparedRecord& prepared : file)
      if (seen.insert(std::move(prepared.key)).second) out.push_back(std::move(prepared.record));
  return out;
}

std::vector<MappedRecord> dedupe_fixed_records(const std::vector<Record>& records) {
  std::vector<std::vector<PreparedRecord>> one;
  one.push_back(prepare_records(records));
  return dedupe_prepared(std::move(one));
}

}  // namespace kav::ingest
