/*
 * Converts finished insights to JSON, copying figures rather than calculating them. Small helpers
 * build charts, ledger rows and quarter amounts, and insights_json assembles them into one object
 * that ends with the result of insight_charts_json. The ordered JSON type writes keys in the order
 * they are first assigned, so the order of statements here is the order of the output. The whole
 * ledger is used twice, once as budget rows and once as chart series.
 */
#include "app/analysis/insights_json.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace kav::analysis {

using nlohmann::ordered_json;

namespace {

// Labels and values become two arrays matched by index. Both start as explicit arrays, so an empty
// chart gives [] and not null.
template <typename Label, typename Value>
ordered_json chart_json(const ChartSeries<Label, Value>& chart) {
  ordered_json labels = ordered_json::array();
  for (const auto& label : chart.labels) {
    // Only charts with optional labels need this branch: a null quarter must become JSON null,
    // which keeps it apart from an empty text.
    if constexpr (std::is_same_v<Label, std::optional<std::string>>) {
      labels.push_back(label ? ordered_json(*label) : ordered_json(nullptr));
    } else {
      labels.push_back(label);
    }
  }
  ordered_json values = ordered_json::array();
  for (const auto& value : chart.values) values.push_back(value);
  ordered_json out = ordered_json::object();
  out["labels"] = std::move(labels);
  out["values"] = std::move(values);
  return out;
}

// One amount of each quarter row of the whole ledger.
ordered_json ledger_chart_json(const LedgerTotals& whole, double LedgerRow::*field) {
  // Builds an ordinary chart first, so budget charts get the same shape as data charts. The member
  // pointer picks the amount, letting one function serve allocated, consumed and available.
  ChartSeries<std::string, double> chart;
  for (const auto& row : whole.quarterly) {
    chart.labels.push_back(row.quarter);
    chart.values.push_back(row.*field);
  }
  return chart_json(chart);
}

ordered_json ledger_row_json(const LedgerRow& row) {
  // A braced list becomes a JSON object only while each element is a pair starting with a string;
  // any other element would turn the whole result into an array.
  return {{"quarter", row.quarter},
          {"allocated", row.allocated},
          {"carry_in", row.carry_in},
          {"available_before_consume", row.available_before_consume},
          {"consumed_raw", row.consumed_raw},
          {"consumed", row.consumed},
          {"overused", row.overused},
          {"available", row.available},
          {"lapsed", row.lapsed}};
}

ordered_json ledger_totals_json(const LedgerTotals& totals) {
  // Starts as an array so that a ledger without rows still gives [].
  ordered_json quarterly = ordered_json::array();
  for (const auto& row : totals.quarterly) quarterly.push_back(ledger_row_json(row));
  ordered_json out = ordered_json::object();
  out["quarterly"] = std::move(quarterly);
  out["total_allocated"] = totals.total_allocated;
  out["total_consumed"] = totals.total_consumed;
  out["total_available"] = totals.total_available;
  return out;
}

// {"Q1": .., "Q2": .., "Q3": .., "Q4": ..}
ordered_json quarter_amounts_json(const QuarterAmounts& amounts) {
  ordered_json out = ordered_json::object();
  // The position in amounts decides the quarter, so amounts must follow the order of QUARTERS:
  // index 0 is written under the first name.
  for (std::size_t q = 0; q < 4; ++q) out[std::string(QUARTERS[q])] = amounts[q];
  return out;
}

}  // namespace

ordered_json insight_charts_json(const Insights& in) {
  ordered_json charts = ordered_json::object();
  charts["medicines"] = chart_json(in.charts.medicines);
  charts["surgical_items"] = chart_json(in.charts.surgical_items);
  charts["quarter_cost"] = chart_json(in.charts.quarter_cost);
  charts["source_files"] = chart_json(in.charts.source_files);
  // These three series read the ledger of the whole budget, not one category, and cover its full
  // fiscal year whatever rows the filters select.
  charts["budget_allocated"] = ledger_chart_json(in.ledger.whole, &LedgerRow::allocated);
  charts["budget_consumed"] = ledger_chart_json(in.ledger.whole, &LedgerRow::consumed);
  charts["budget_available"] = ledger_chart_json(in.ledger.whole, &LedgerRow::available);
  return charts;
}

ordered_json insights_json(const Insights& in) {
  ordered_json out = ordered_json::object();
  out["total_rows"] = in.total_rows;
  out["types_of_medicines"] = in.types_of_medicines;
  out["types_of_surgical"] = in.types_of_surgical;
  out["total_quantity"] = in.total_quantity;
  out["total_cost"] = in.total_cost;
  // Already rounded to hundredths by build_insights, whereas total_cost above is the plain sum, so
  // the two can differ in their number of decimals.
  out["total_cost_with_service"] = in.total_cost_with_service;
  // A constant, not a field of the insights; it is sent so that a reader can relate the two cost
  // totals.
  out["service_charge_rate"] = SERVICE_CHARGE_RATE;
  out["issue_numbers"] = in.issue_numbers;
  // The stored columns that the figures are read from.
  out["detected_columns"] = {{"medicine", "medicine_name"},
                             {"quantity", "issue_qty"},
                             {"rate_or_cost", "cost"},
                             {"quarter", "quarter"}};
  out["current_fiscal_year"] = in.current_fiscal_year;
  out["available_fiscal_years"] = in.available_fiscal_years;

  const BudgetLedger& ledger = in.ledger;
  out["manual_budget_allocated"] = ledger.manual_budget_allocated;
  out["quarter_allocations"] = quarter_amounts_json(ledger.quarter_allocations);
  // Both categories use the same four quarter keys as quarter_allocations, one level deeper.
  ordered_json by_category = ordered_json::object();
  by_category["DRUG"] = quarter_amounts_json(ledger.drug_allocations);
  by_category["SURGICAL"] = quarter_amounts_json(ledger.surgical_allocations);
  out["quarter_allocations_by_category"] = std::move(by_category);
  // The totals of the whole ledger sit directly in "budget". The category totals are added to the
  // same object under "by_category", each with the same keys as the whole.
  ordered_json budget = ledger_totals_json(ledger.whole);
  ordered_json categories = ordered_json::object();
  categories["DRUG"] = ledger_totals_json(ledger.drug);
  categories["SURGICAL"] = ledger_totals_json(ledger.surgical);
  budget["by_category"] = std::move(categories);
  // Moved only after by_category has been added, because budget must not be read once its content
  // is handed over.
  out["budget"] = std::move(budget);

  out["charts"] = insight_charts_json(in);
  return out;
}

}  // namespace kav::analysis
