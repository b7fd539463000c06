#include "app/analysis/insights.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "app/analysis/amount_limit.hpp"
#include "app/analysis/budget.hpp"
#include "app/analysis/ledger.hpp"
#include "app/analysis/numeric_text.hpp"
#include "app/analysis/row_stream.hpp"
#include "app/analysis/text_hash.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/storage/db.hpp"
#include "app/storage/parallel_scan.hpp"
#include "app/storage/schema.hpp"
#include "base/ascii.hpp"

namespace kav::analysis {

namespace {

constexpr std::size_t kTopItems = 10;
// The scan of a large table is split into row-id ranges read in parallel.
constexpr std::int64_t kRowsPerPart = 25000;
constexpr std::int64_t kMaxParts = 4;

// Distinct texts in the order first seen.
class DistinctTexts {
 public:
  void add(std::string_view text) {
    if (!list_.empty() && list_.back() == text) return;
    if (seen_.find(text) != seen_.end()) return;
    seen_.emplace(text);
    list_.emplace_back(text);
  }
  void merge(const DistinctTexts& other) {
    for (const auto& text : other.list_) add(text);
  }
  std::size_t size() const { return list_.size(); }
  const std::vector<std::string>& list() const { return list_; }

 private:
  TextSet seen_;
  std::vector<std::string> list_;
};

// A value per text key, keys in the order first seen.
template <typename V>
class Groups {
 public:
  V& at(std::string_view key) {
    if (last_ < entries_.size() && entries_[last_].first == key) return entries_[last_].second;
    auto it = index_.find(key);
    if (it == index_.end()) {
      it = index_.emplace(std::string(key), entries_.size()).first;
      entries_.emplace_back(std::string(key), V{});
    }
    last_ = it->second;
    return entries_[last_].second;
  }
  template <typename Combine>
  void merge(const Groups& other, Combine combine) {
    for (const auto& [key, value] : other.entries_) combine(at(key), value);
  }
  const std::vector<std::pair<std::string, V>>& entries() const { return entries_; }

 private:
  TextMap<std::size_t> index_;
  std::vector<std::pair<std::string, V>> entries_;
  std::size_t last_ = 0;
};

// Largest value first; equal values keep their order.
template <typename V>
std::vector<std::pair<std::string, V>> largest(std::vector<std::pair<std::string, V>> entries,
                                               std::size_t limit) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}

template <typename V>
ChartSeries<std::string, V> chart_of(const std::vector<std::pair<std::string, V>>& entries) {
  ChartSeries<std::string, V> chart;
  for (const auto& [label, value] : entries) {
    chart.labels.push_back(label);
    chart.values.push_back(value);
  }
  return chart;
}

// The rows of one stored item name.
struct Item {
  double quantity = 0;
  double surgical_quantity = 0;
  bool drug = false;      // some row of category DRUG
  bool surgical = false;  // some row of category SURGICAL
};

// Everything the key figures and data charts need, added up row by row.
struct SelectionTotals {
  std::int64_t rows = 0;
  double quantity = 0;
  double cost = 0;
  DistinctTexts issue_numbers;
  Groups<Item> items;  // by stored name; names blank after trimming are left out
  Groups<std::int64_t> file_rows;
  // By stored quarter; nothing = a null quarter.
  std::vector<std::pair<std::optional<std::string>, double>> quarter_cost;

  void add_quarter_cost(std::optional<std::string_view> quarter, double value) {
    for (auto& [key, sum] : quarter_cost) {
      if (key.has_value() == quarter.has_value() && (!key || *key == *quarter)) {
        sum += value;
        return;
      }
    }
    quarter_cost.emplace_back(quarter ? std::optional<std::string>(*quarter) : std::nullopt, value);
  }

  // The totals of the rows that come after this part's rows.
  void merge(const SelectionTotals& later) {
    rows += later.rows;
    quantity += later.quantity;
    cost += later.cost;
    issue_numbers.merge(later.issue_numbers);
    items.merge(later.items, [](Item& a, const Item& b) {
      a.quantity += b.quantity;
      a.surgical_quantity += b.surgical_quantity;
      a.drug = a.drug || b.drug;
      a.surgical = a.surgical || b.surgical;
    });
    file_rows.merge(later.file_rows, [](std::int64_t& a, std::int64_t b) { a += b; });
    for (const auto& [quarter, sum] : later.quarter_cost) {
      add_quarter_cost(quarter ? std::optional<std::string_view>(*quarter) : std::nullopt, sum);
    }
  }

  // Distinct trimmed names among the items of one category.
  std::int64_t types(bool Item::*category) const {
    DistinctTexts names;
    for (const auto& [name, item] : items.entries()) {
      if (item.*category) names.add(trim_blanks(name));
    }
    return static_cast<std::int64_t>(names.size());
  }

  // Summed quantity per stored name, largest first, at most kTopItems.
  ChartSeries<std::string, double> items_chart(bool surgical_only) const {
    std::vector<std::pair<std::string, double>> values;
    for (const auto& [name, item] : items.entries()) {
      if (!surgical_only) {
        values.emplace_back(name, item.quantity);
      } else if (item.surgical) {
        values.emplace_back(name, item.surgical_quantity);
      }
    }
    return chart_of(largest(std::move(values), kTopItems));
  }

  ChartSeries<std::optional<std::string>, double> quarter_cost_chart() const {
    // Q1..Q4 lead in quarter order; every other stored text (null included) follows.
    std::vector<const std::pair<std::optional<std::string>, double>*> ordered;
    for (std::string_view q : QUARTERS) {
      for (const auto& entry : quarter_cost) {
        if (entry.first && *entry.first == q) ordered.push_back(&entry);
      }
    }
    for (const auto& entry : quarter_cost) {
      const bool lead =
          entry.first && std::find(QUARTERS.begin(), QUARTERS.end(), *entry.first) != QUARTERS.end();
      if (!lead) ordered.push_back(&entry);
    }
    ChartSeries<std::optional<std::string>, double> chart;
    for (const auto* entry : ordered) {
      chart.labels.push_back(entry->first);
      chart.values.push_back(entry->second);
    }
    return chart;
  }
};

// What one pass over a range of rows gathers: the selection for the key figures and data
// charts, the rows of the active year for the ledger, all rows for the fiscal-year options.
struct ScanTotals {
  SelectionTotals selection;
  ConsumptionTally year_consumption;
  FiscalYearCollector fiscal_years;

  void merge(const ScanTotals& later) {
    selection.merge(later.selection);
    year_consumption.merge(later.year_consumption);
    fiscal_years.merge(later.fiscal_years);
  }
};

struct ScanQuery {
  std::string sql;         // ends with a row-id range "id BETWEEN ? AND ?"
  storage::Params params;  // the selection's parameters; the range is added per part
  std::string active_fy;
};

ScanTotals scan_rows(const ScanQuery& query, std::int64_t first_id, std::int64_t last_id) {
  auto db = storage::open_read_connection();
  NumericTextReader number(*db);
  storage::Params params = query.params;
  params.emplace_back(first_id);
  params.emplace_back(last_id);
  RowStream rows(*db, query.sql, params);
  enum { kSelected, kFiscalYear, kSourceFile, kName, kCategory, kQuarter, kIssue, kQty, kCost };

  ScanTotals totals;
  SelectionTotals& sel = totals.selection;
  while (rows.next()) {
    const std::string_view fy = rows.text(kFiscalYear);
    totals.fiscal_years.add(fy);
    const bool in_year = trim_blanks(fy) == query.active_fy;
    const bool in_selection = rows.real(kSelected) != 0;
    if (!in_year && !in_selection) continue;
    const double cost = countable(number(rows.text_or_null(kCost)));
    if (in_year) {
      totals.year_consumption.add(rows.text(kSourceFile), rows.text(kQuarter), rows.text(kCategory), cost);
    }
    if (!in_selection) continue;

    const double qty = countable(number(rows.text_or_null(kQty)));
    ++sel.rows;
    sel.quantity += qty;
    sel.cost += cost;
    const std::string_view category = trim_blanks(rows.text(kCategory));
    const bool drug = base::equals_ignoring_ascii_case(category, "DRUG");
    const bool surgical = !drug && base::equals_ignoring_ascii_case(category, "SURGICAL");
    const std::string_view name = rows.text(kName);
    if (!trim_blanks(name).empty()) {
      Item& item = sel.items.at(name);
      item.quantity += qty;
      item.drug = item.drug || drug;
      if (surgical) {
        item.surgical = true;
        item.surgical_quantity += qty;
      }
    }
    sel.add_quarter_cost(rows.text_or_null(kQuarter), cost);
    ++sel.file_rows.at(rows.text(kSourceFile));
    const std::string_view issue = trim_blanks(rows.text(kIssue));
    if (!issue.empty()) sel.issue_numbers.add(issue);
  }
  return totals;
}

// All rows of pdf_records, in parallel parts for a large table; merged in row-id order.
ScanTotals scan_all_rows(const ScanQuery& query) {
  return storage::merged_scan(
      kRowsPerPart, kMaxParts, [&](storage::IdRange range) { return scan_rows(query, range.from, range.to); },
      ScanTotals{});
}

}  // namespace

double round_to_hundredths(double value) {
  if (!std::isfinite(value)) return value;
  // printf converts the exact binary value and rounds exact ties to even.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return std::strtod(buffer, nullptr);
}

Insights build_insights(const Filters& filters, const DateRange& range, std::string_view budget_fy) {
  const ValidColumns valid = storage::get_existing_dynamic_columns();
  std::vector<std::string> clauses;
  ScanQuery query;
  add_filter_clauses(clauses, query.params, filters, valid);
  add_date_range_clause(clauses, query.params, range, valid);
  std::string selected = "1";
  if (!clauses.empty()) {
    selected = "CASE WHEN " + clauses[0];
    for (std::size_t i = 1; i < clauses.size(); ++i) selected += " AND " + clauses[i];
    selected += " THEN 1 ELSE 0 END";
  }
  query.sql = "SELECT " + selected +
              ", \"fiscal_year\", \"source_file\", \"medicine_name\", \"category\", \"quarter\", "
              "\"issue_number\", \"issue_qty\", \"cost\" FROM pdf_records WHERE id BETWEEN ? AND ?";

  const std::string today_fy = normalise::current_fiscal_year();
  query.active_fy = normalise::normalize_fiscal_year_text(budget_fy);
  if (query.active_fy.empty()) query.active_fy = today_fy;
  const std::string& active_fy = query.active_fy;

  const ScanTotals totals = scan_all_rows(query);
  const SelectionTotals& sel = totals.selection;

  Insights out;
  out.total_rows = sel.rows;
  out.types_of_medicines = sel.types(&Item::drug);
  out.types_of_surgical = sel.types(&Item::surgical);
  out.total_quantity = sel.quantity;
  out.total_cost = sel.cost;
  out.total_cost_with_service = round_to_hundredths(sel.cost * SERVICE_CHARGE_FACTOR);
  out.issue_numbers = sel.issue_numbers.list();

  // The budget part: the requested year, else today's; it is always among the options.
  const std::vector<std::string> stored_years = totals.fiscal_years.normalised();
  out.current_fiscal_year = active_fy;
  out.available_fiscal_years =
      fiscal_year_options_of(fiscal_year_options_of(stored_years, today_fy), active_fy);
  out.ledger =
      build_budget_ledger(active_fy, latest_fiscal_year_of(stored_years), totals.year_consumption.totals());

  out.charts.medicines = sel.items_chart(false);
  out.charts.surgical_items = sel.items_chart(true);
  out.charts.quarter_cost = sel.quarter_cost_chart();
  out.charts.source_files = chart_of(largest(sel.file_rows.entries(), SIZE_MAX));
  return out;
}

}  // namespace kav::analysis
