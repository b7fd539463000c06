#pragma once
// The dashboard's key figures and data charts over the selected rows (filters and date
// range), with the budget ledger of one fiscal year and the fiscal years offered for it.
// Read-only. The rows are read in one pass, a large table in parallel parts on threads of
// its own, each part on its own connection; calls may run on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/analysis/filters.hpp"
#include "app/analysis/ledger.hpp"

namespace kav::analysis {

// One value per label, in the order shown.
template <typename Label, typename Value>
struct ChartSeries {
  std::vector<Label> labels;
  std::vector<Value> values;
  bool operator==(const ChartSeries&) const = default;
};

// The data charts of the selected rows. The budget charts are the rows of the whole ledger.
struct InsightCharts {
  ChartSeries<std::string, double> medicines;       // quantity per stored name, the ten largest
  ChartSeries<std::string, double> surgical_items;  // the same over the SURGICAL rows
  // Cost per stored quarter: Q1..Q4 first, then other texts; nothing for a null quarter.
  ChartSeries<std::optional<std::string>, double> quarter_cost;
  ChartSeries<std::string, std::int64_t> source_files;  // rows per source file, most first
};

struct Insights {
  std::int64_t total_rows = 0;
  std::int64_t types_of_medicines = 0;  // distinct trimmed names with a DRUG row
  std::int64_t types_of_surgical = 0;   // distinct trimmed names with a SURGICAL row
  double total_quantity = 0;
  double total_cost = 0;
  double total_cost_with_service = 0;      // to the hundredth
  std::vector<std::string> issue_numbers;  // distinct trimmed, in the order first seen
  std::string current_fiscal_year;         // the ledger's year
  std::vector<std::string> available_fiscal_years;
  BudgetLedger ledger;  // of current_fiscal_year, over all of that year's rows
  InsightCharts charts;
};

// `filters` and `range` select the rows of the key figures and data charts; `budget_fy`
// (any spelling; empty or unreadable means the current fiscal year) picks the ledger.
Insights build_insights(const Filters& filters, const DateRange& range = {}, std::string_view budget_fy = "");

// `value` to the nearest hundredth of its exact binary value, exact ties to the even digit.
double round_to_hundredths(double value);

}  // namespace kav::analysis
