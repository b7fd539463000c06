#pragma once
// The quarterly carry-forward budget ledger of one fiscal year: allocations from the budget
// settings, consumption (cost plus the 7 % service charge) from the rows of that year,
// once for the whole budget and once each for DRUG and SURGICAL. Nothing is stored or cached.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/analysis/service_charge.hpp"

namespace kav::analysis {

inline constexpr std::array<std::string_view, 4> QUARTERS = {"Q1", "Q2", "Q3", "Q4"};

// One amount per quarter, Q1 to Q4.
using QuarterAmounts = std::array<double, 4>;

struct LedgerRow {
  std::string quarter;
  double allocated = 0;
  double carry_in = 0;
  double available_before_consume = 0;
  double consumed_raw = 0;
  double consumed = 0;
  double overused = 0;
  double available = 0;
  double lapsed = 0;
  bool operator==(const LedgerRow&) const = default;
};

struct LedgerTotals {
  std::array<LedgerRow, 4> quarterly;
  double total_allocated = 0;
  double total_consumed = 0;
  double total_available = 0;
  // The cost of the rows issued in each quarter, before the service charge that consumed_raw
  // adds to it. Filled in by build_budget_ledger; carry_forward leaves it 0.
  QuarterAmounts issued_cost{};
};

// The carry-forward rule: surplus and deficit carry from quarter to quarter; Q4 charges at
// most what is available and whatever is left after Q4 lapses.
LedgerTotals carry_forward(const QuarterAmounts& allocations, const QuarterAmounts& consumed_raw);

struct BudgetLedger {
  QuarterAmounts quarter_allocations{};   // medicine plus surgical
  QuarterAmounts drug_allocations{};      // medicine
  QuarterAmounts surgical_allocations{};  // surgical
  double manual_budget_allocated = 0;
  LedgerTotals whole;
  LedgerTotals drug;
  LedgerTotals surgical;
};

// Consumption of one fiscal year by quarter, as charged against the budget (the cost with
// the service charge), and the issued cost it is made of (the cost alone).
struct Consumption {
  QuarterAmounts whole{};
  QuarterAmounts drug{};
  QuarterAmounts surgical{};
  QuarterAmounts whole_issued{};
  QuarterAmounts drug_issued{};
  QuarterAmounts surgical_issued{};
};

// Adds up the consumption of the rows of one fiscal year as the ledger counts it: the cost
// sum of each source file and quarter (and category) times 1.07, then those group values
// per quarter. Quarter texts other than Q1..Q4 (any letter case) and categories other than
// DRUG and SURGICAL count nowhere.
class ConsumptionTally {
 public:
  // One row: source file, quarter and category as stored (null as empty), numeric cost.
  void add(std::string_view source_file, std::string_view quarter, std::string_view category, double cost);
  // Adds the groups of a tally of later rows.
  void merge(const ConsumptionTally& later);
  Consumption totals() const;

 private:
  using WholeKey = std::pair<std::string, std::string>;                   // file, quarter
  using CategoryKey = std::tuple<std::string, std::string, std::string>;  // file, category, quarter
  std::map<WholeKey, double> whole_;
  std::map<CategoryKey, double> by_category_;
  // Rows of one file and quarter come together: the last groups are checked first.
  std::map<WholeKey, double>::iterator last_whole_ = whole_.end();
  std::map<CategoryKey, double>::iterator last_category_ = by_category_.end();
};

// One streaming query over the rows whose trimmed fiscal_year is exactly `active_fy`.
Consumption consumption_for_fiscal_year(std::string_view active_fy);

// The ledger of `active_fy` (normal form, non-empty).
BudgetLedger build_budget_ledger(std::string_view active_fy);
// The same from consumption already added up and the latest ingested fiscal year already
// known (for the legacy-key fallback), as the insights have them from their own scan.
BudgetLedger build_budget_ledger(std::string_view active_fy, std::string_view latest_ingested_fy,
                                 const Consumption& consumption);

}  // namespace kav::analysis
