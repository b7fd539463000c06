/*
 * Turns the stored rows and budget settings of one fiscal year into three carry-forward ledgers.
 * Row costs go through ConsumptionTally::add into groups, which totals() turns into quarterly
 * amounts with and without the service charge. build_ledger reads the allocations, fetches that
 * consumption and runs carry_forward for the whole budget and for both categories. The two public
 * builders differ in where the consumption and the latest ingested year come from.
 */
#include "app/analysis/ledger.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "app/analysis/amount_limit.hpp"
#include "app/analysis/budget.hpp"
#include "app/analysis/numeric_text.hpp"
#include "app/analysis/row_stream.hpp"
#include "app/storage/db.hpp"
#include "base/ascii.hpp"

namespace kav::analysis {

namespace {

// 0..3 for a quarter text that upper-cases to Q1..Q4, otherwise nothing.
std::optional<std::size_t> quarter_index(std::string_view text) {
  // The length must be exactly two, so a padded text such as " Q1" is refused; callers trim first.
  if (text.size() != 2 || (text[0] != 'Q' && text[0] != 'q')) return std::nullopt;
  if (text[1] < '1' || text[1] > '4') return std::nullopt;
  return static_cast<std::size_t>(text[1] - '1');
}

// A null year becomes an empty text here, so it compares like a blank one instead of yielding
// null.
const std::string kTrimmedFiscalYear = "TRIM(COALESCE(\"fiscal_year\", ''))";

}  // namespace

LedgerTotals carry_forward(const QuarterAmounts& allocations, const QuarterAmounts& consumed_raw) {
  LedgerTotals totals;
  double carry = 0;
  double charged = 0;
  for (std::size_t q = 0; q < 4; ++q) {
    LedgerRow& row = totals.quarterly[q];
    row.quarter = std::string(QUARTERS[q]);
    row.allocated = allocations[q];
    row.carry_in = carry;
    row.available_before_consume = row.allocated + row.carry_in;
    row.consumed_raw = consumed_raw[q];
    row.consumed = row.consumed_raw;
    if (q == 3) {
      // The last quarter charges only what is there; nothing carries past it.
      row.consumed = std::min(row.consumed_raw, std::max(0.0, row.available_before_consume));
    }
    double closing = row.available_before_consume - row.consumed;
    // Measures the cumulative deficit at the end of the quarter, so a deficit carried in shows up
    // again even when the quarter itself consumed nothing.
    row.overused = std::max(0.0, -closing);
    row.lapsed = 0;
    if (q == 3 && closing > 0) {
      row.lapsed = closing;
      closing = 0;
    }
    row.available = closing;
    charged += row.consumed;
    carry = closing;
  }
  // Floating-point sums depend on their order; build_ledger adds manual_budget_allocated in this
  // same order, so it equals the whole ledger's total exactly.
  totals.total_allocated = ((allocations[0] + allocations[1]) + allocations[2]) + allocations[3];
  totals.total_consumed = charged;
  totals.total_available = totals.total_allocated - totals.total_consumed;
  return totals;
}

void ConsumptionTally::add(std::string_view source_file, std::string_view quarter, std::string_view category,
                           double cost) {
  quarter = trim_blanks(quarter);
  // Nothing is stored for an unknown quarter, which is why totals() may dereference quarter_index
  // on the stored keys without a check.
  if (!quarter_index(quarter)) return;
  // The end() test has to come first, since an end iterator has no key to compare. Inserting into
  // a std::map leaves the remembered iterator valid.
  if (last_whole_ == whole_.end() || last_whole_->first.first != source_file ||
      last_whole_->first.second != quarter) {
    last_whole_ = whole_.try_emplace(WholeKey(source_file, quarter), 0.0).first;
  }
  last_whole_->second += cost;

  category = trim_blanks(category);
  const char* cat = base::equals_ignoring_ascii_case(category, "DRUG")       ? "DRUG"
                    : base::equals_ignoring_ascii_case(category, "SURGICAL") ? "SURGICAL"
                                                                             : nullptr;
  // The cost is already in whole_ by now, so a row of another category counts in the whole budget
  // but in neither category ledger.
  if (!cat) return;
  if (last_category_ == by_category_.end() || std::get<0>(last_category_->first) != source_file ||
      std::get<1>(last_category_->first) != cat || std::get<2>(last_category_->first) != quarter) {
    last_category_ = by_category_.try_emplace(CategoryKey(source_file, cat, quarter), 0.0).first;
  }
  last_category_->second += cost;
}

void ConsumptionTally::merge(const ConsumptionTally& later) {
  // Keys of both tallies passed the checks in add, so merging keeps the guarantee that totals()
  // needs.
  for (const auto& [key, sum] : later.whole_) whole_[key] += sum;
  for (const auto& [key, sum] : later.by_category_) by_category_[key] += sum;
}

Consumption ConsumptionTally::totals() const {
  Consumption result;
  // Groups in the order of their keys, as a grouped query hands them out.
  for (const auto& [key, sum] : whole_) {
    // Quarter keys keep their stored letter case, so "q2" and "Q2" of one file are separate groups
    // that meet again at index 1.
    const std::size_t q = *quarter_index(key.second);
    result.whole[q] += sum * SERVICE_CHARGE_FACTOR;
    result.whole_issued[q] += sum;
  }
  for (const auto& [key, sum] : by_category_) {
    const bool drug = std::get<1>(key) == "DRUG";
    const std::size_t q = *quarter_index(std::get<2>(key));
    (drug ? result.drug : result.surgical)[q] += sum * SERVICE_CHARGE_FACTOR;
    (drug ? result.drug_issued : result.surgical_issued)[q] += sum;
  }
  return result;
}

Consumption consumption_for_fiscal_year(std::string_view active_fy) {
  // Declared before the reader and the row stream built on it, so it is destroyed after them.
  auto db = storage::open_read_connection();
  NumericTextReader number(*db);
  RowStream rows(*db,
                 "SELECT \"source_file\", \"quarter\", \"category\", \"cost\" FROM pdf_records"
                 " WHERE " +
                     kTrimmedFiscalYear + " = ?",
                 {std::string(active_fy)});
  ConsumptionTally tally;
  while (rows.next()) {
    tally.add(rows.text(0), rows.text(1), rows.text(2), countable(number(rows.text_or_null(3))));
  }
  return tally.totals();
}

namespace {

BudgetLedger build_ledger(std::string_view active_fy, const std::function<std::string()>& latest_ingested_fy,
                          const std::function<Consumption()>& consumption_of_year) {
  BudgetLedger ledger;
  // The newest stored year is looked up at most once, and only when a per-year key is unset.
  std::optional<std::string> latest;
  // Shares one cached answer among the eight budget lookups below.
  const std::function<std::string()> latest_once = [&] {
    if (!latest) latest = latest_ingested_fy();
    return *latest;
  };
  for (std::size_t q = 0; q < 4; ++q) {
    ledger.drug_allocations[q] =
        read_budget_amount(get_budget_setting_for_fy(MEDICINE_BUDGET_KEYS[q], active_fy, "0", latest_once));
  }
  for (std::size_t q = 0; q < 4; ++q) {
    ledger.surgical_allocations[q] =
        read_budget_amount(get_budget_setting_for_fy(SURGICAL_BUDGET_KEYS[q], active_fy, "0", latest_once));
  }
  for (std::size_t q = 0; q < 4; ++q) {
    ledger.quarter_allocations[q] = ledger.drug_allocations[q] + ledger.surgical_allocations[q];
  }
  const auto& qa = ledger.quarter_allocations;
  ledger.manual_budget_allocated = ((qa[0] + qa[1]) + qa[2]) + qa[3];

  const Consumption consumption = consumption_of_year();
  // The whole ledger carries and caps on its own and need not equal the two categories together:
  // DRUG may be capped in Q4 while the whole budget still has money for the same cost.
  ledger.whole = carry_forward(ledger.quarter_allocations, consumption.whole);
  ledger.drug = carry_forward(ledger.drug_allocations, consumption.drug);
  ledger.surgical = carry_forward(ledger.surgical_allocations, consumption.surgical);
  // Has to follow the carry_forward calls, whose results replace the entire LedgerTotals.
  ledger.whole.issued_cost = consumption.whole_issued;
  ledger.drug.issued_cost = consumption.drug_issued;
  ledger.surgical.issued_cost = consumption.surgical_issued;
  return ledger;
}

}  // namespace

BudgetLedger build_budget_ledger(std::string_view active_fy) {
  // Both callbacks run before build_ledger returns, so capturing active_fy by reference is enough.
  return build_ledger(
      active_fy, [] { return latest_ingested_fiscal_year(); },
      [&] { return consumption_for_fiscal_year(active_fy); });
}

BudgetLedger build_budget_ledger(std::string_view active_fy, std::string_view latest_ingested_fy,
                                 const Consumption& consumption) {
  return build_ledger(
      active_fy, [&] { return std::string(latest_ingested_fy); }, [&] { return consumption; });
}

}  // namespace kav::analysis
