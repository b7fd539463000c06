#include "app/analysis/insights.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/analysis/budget.hpp"
#include "app/analysis/ledger.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"

namespace kav::analysis {

using nlohmann::ordered_json;

namespace {

constexpr std::size_t kTopItems = 10;

// The rows that the key figures and data charts cover.
struct Selection {
  std::vector<std::string> clauses;
  storage::Params params;

  // " WHERE ..." with the selection's conditions and any `extra` ones.
  std::string where(std::initializer_list<std::string> extra = {}) const {
    std::vector<std::string> all = clauses;
    all.insert(all.end(), extra.begin(), extra.end());
    return where_sql(all);
  }
};

std::string trimmed(std::string_view column) {
  return "TRIM(COALESCE(" + storage::quote_identifier(column) + ", ''))";
}

const std::string& upper_category() {
  static const std::string sql = "UPPER(" + trimmed("category") + ")";
  return sql;
}

ordered_json chart(ordered_json labels, ordered_json values) {
  ordered_json out = ordered_json::object();
  out["labels"] = std::move(labels);
  out["values"] = std::move(values);
  return out;
}

// Summed quantity per stored name (names blank after trimming dropped), largest first.
ordered_json top_items_chart(const Selection& selection, std::initializer_list<std::string> extra) {
  const auto rows = storage::query(
      "SELECT \"medicine_name\", SUM(" + numeric_expr("issue_qty") + ") AS total FROM pdf_records" +
          selection.where(extra) + " GROUP BY \"medicine_name\" ORDER BY total DESC LIMIT " +
          std::to_string(kTopItems),
      selection.params);
  ordered_json labels = ordered_json::array();
  ordered_json values = ordered_json::array();
  for (const auto& row : rows) {
    labels.push_back(row.text(0));
    values.push_back(row.real(1));
  }
  return chart(std::move(labels), std::move(values));
}

ordered_json quarter_cost_chart(const Selection& selection) {
  const auto rows = storage::query("SELECT \"quarter\", SUM(" + numeric_expr("cost") +
                                       ") FROM pdf_records" + selection.where() +
                                       " GROUP BY \"quarter\"",
                                   selection.params);
  // Q1..Q4 lead in quarter order; every other stored text (null included) follows.
  std::array<const storage::Row*, 4> quarters{};
  std::vector<const storage::Row*> others;
  for (const auto& row : rows) {
    bool placed = false;
    if (!row.is_null(0)) {
      const std::string q = row.text(0);
      for (std::size_t i = 0; i < 4; ++i) {
        if (q == QUARTERS[i]) {
          quarters[i] = &row;
          placed = true;
        }
      }
    }
    if (!placed) others.push_back(&row);
  }
  ordered_json labels = ordered_json::array();
  ordered_json values = ordered_json::array();
  auto add = [&](const storage::Row& row) {
    labels.push_back(row.is_null(0) ? ordered_json(nullptr) : ordered_json(row.text(0)));
    values.push_back(row.real(1));
  };
  for (const auto* row : quarters) {
    if (row) add(*row);
  }
  for (const auto* row : others) add(*row);
  return chart(std::move(labels), std::move(values));
}

ordered_json source_files_chart(const Selection& selection) {
  const auto rows = storage::query("SELECT \"source_file\", COUNT(*) AS n FROM pdf_records" +
                                       selection.where() +
                                       " GROUP BY \"source_file\" ORDER BY n DESC",
                                   selection.params);
  ordered_json labels = ordered_json::array();
  ordered_json values = ordered_json::array();
  for (const auto& row : rows) {
    labels.push_back(row.text(0));
    values.push_back(row.integer(1));
  }
  return chart(std::move(labels), std::move(values));
}

ordered_json ledger_chart(const LedgerTotals& whole, double LedgerRow::*field) {
  ordered_json labels = ordered_json::array();
  ordered_json values = ordered_json::array();
  for (const auto& row : whole.quarterly) {
    labels.push_back(row.quarter);
    values.push_back(row.*field);
  }
  return chart(std::move(labels), std::move(values));
}

}  // namespace

double round_to_hundredths(double value) {
  if (!std::isfinite(value)) return value;
  // printf converts the exact binary value and rounds exact ties to even.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return std::strtod(buffer, nullptr);
}

ordered_json build_insights(const Filters& filters, const DateRange& range,
                            std::string_view budget_fy) {
  const ValidColumns valid = storage::get_existing_dynamic_columns();
  Selection selection;
  add_filter_clauses(selection.clauses, selection.params, filters, valid);
  add_date_range_clause(selection.clauses, selection.params, range, valid);

  const std::string name = trimmed("medicine_name");
  const auto figures = storage::query(
      "SELECT COUNT(*), "
      "COUNT(DISTINCT CASE WHEN " + upper_category() + " = 'DRUG' AND " + name + " <> '' THEN " +
          name + " END), "
          "COUNT(DISTINCT CASE WHEN " + upper_category() + " = 'SURGICAL' AND " + name +
          " <> '' THEN " + name + " END), "
          "SUM(" + numeric_expr("issue_qty") + "), SUM(" + numeric_expr("cost") +
          ") FROM pdf_records" + selection.where(),
      selection.params);
  const storage::Row& f = figures.at(0);

  ordered_json out = ordered_json::object();
  out["total_rows"] = f.integer(0);
  out["types_of_medicines"] = f.integer(1);
  out["types_of_surgical"] = f.integer(2);
  out["total_quantity"] = f.real(3);
  const double total_cost = f.real(4);
  out["total_cost"] = total_cost;
  out["total_cost_with_service"] = round_to_hundredths(total_cost * (1.0 + SERVICE_CHARGE_RATE));
  out["service_charge_rate"] = SERVICE_CHARGE_RATE;

  const std::string issue = trimmed("issue_number");
  ordered_json issue_numbers = ordered_json::array();
  for (const auto& row : storage::query("SELECT DISTINCT " + issue + " FROM pdf_records" +
                                            selection.where({issue + " <> ''"}),
                                        selection.params)) {
    issue_numbers.push_back(row.text(0));
  }
  out["issue_numbers"] = std::move(issue_numbers);
  out["detected_columns"] = {{"medicine", "medicine_name"},
                             {"quantity", "issue_qty"},
                             {"rate_or_cost", "cost"},
                             {"quarter", "quarter"}};

  // The budget part: the requested year, else today's; it is always among the options.
  const std::vector<std::string> stored_years = stored_fiscal_years();
  const std::string today_fy = normalise::current_fiscal_year();
  std::string active_fy = normalise::normalize_fiscal_year_text(budget_fy);
  if (active_fy.empty()) active_fy = today_fy;
  const auto options =
      fiscal_year_options_of(fiscal_year_options_of(stored_years, today_fy), active_fy);
  out["current_fiscal_year"] = active_fy;
  out["available_fiscal_years"] = options;

  const BudgetLedger ledger = build_budget_ledger(active_fy, latest_fiscal_year_of(stored_years));
  add_ledger_fields(out, ledger);

  ordered_json charts = ordered_json::object();
  charts["medicines"] = top_items_chart(selection, {name + " <> ''"});
  charts["surgical_items"] =
      top_items_chart(selection, {name + " <> ''", upper_category() + " = 'SURGICAL'"});
  charts["quarter_cost"] = quarter_cost_chart(selection);
  charts["source_files"] = source_files_chart(selection);
  charts["budget_allocated"] = ledger_chart(ledger.whole, &LedgerRow::allocated);
  charts["budget_consumed"] = ledger_chart(ledger.whole, &LedgerRow::consumed);
  charts["budget_available"] = ledger_chart(ledger.whole, &LedgerRow::available);
  out["charts"] = std::move(charts);
  return out;
}

}  // namespace kav::analysis
