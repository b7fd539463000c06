// The JSON form of the insights: every field under its own key, counts as integers, a null
// quarter as a null label, the budget charts from the whole ledger.
#include "app/analysis/insights_json.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kav::analysis {
namespace {

using nlohmann::ordered_json;

// Each amount of each row of the ledger its own value: base + 10 x quarter + field number.
LedgerTotals distinct_totals(double base) {
  // The totals start at base + 91, beyond the largest quarterly amount of base + 38, so no total
  // can be mistaken for a quarter's figure. Callers keep their bases 1000 apart for the same
  // reason.
  LedgerTotals t;
  for (std::size_t q = 0; q < 4; ++q) {
    const double b = base + 10 * static_cast<double>(q);
    // The braces fill the row in the order its fields are declared, so reordering those fields
    // shifts the numbers. For base 1000 and q = 2, b is 1020 and the row runs from 1021 to 1028.
    t.quarterly[q] = {std::string(QUARTERS[q]), b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8};
  }
  t.total_allocated = base + 91;
  t.total_consumed = base + 92;
  t.total_available = base + 93;
  return t;
}

// The scalar figures differ from one another, so a value written under the wrong key shows up as a
// wrong number and not as a lucky match.
Insights distinct_insights() {
  Insights in;
  in.total_rows = 11;
  in.types_of_medicines = 12;
  in.types_of_surgical = 13;
  in.total_quantity = 14;
  in.total_cost = 15.5;
  in.total_cost_with_service = 16.59;
  // Deliberately not in sorted order, so the test also notices if the list is rearranged on its
  // way into the JSON.
  in.issue_numbers = {"IV-2", "IV-1"};
  in.current_fiscal_year = "FY 2024-25";
  in.available_fiscal_years = {"FY 2025-26", "FY 2024-25"};
  in.ledger.quarter_allocations = {301, 302, 303, 304};
  in.ledger.drug_allocations = {101, 102, 103, 104};
  in.ledger.surgical_allocations = {201, 202, 203, 204};
  in.ledger.manual_budget_allocated = 1210;
  in.ledger.whole = distinct_totals(1000);
  in.ledger.drug = distinct_totals(2000);
  in.ledger.surgical = distinct_totals(3000);
  in.charts.medicines = {{"Paracetamol", "Gauze"}, {40, 2.5}};
  in.charts.surgical_items = {{"Gauze"}, {2}};
  // A null quarter and an empty one stand side by side because they must stay two different
  // labels.
  in.charts.quarter_cost = {{"Q1", std::nullopt, ""}, {1, 2, 3}};
  in.charts.source_files = {{"b.pdf", "a.pdf"}, {3, 1}};
  return in;
}

// ordered_json iterates in insertion order, so comparing this list checks the order of the keys as
// well as their names.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(InsightsJson, EveryFieldUnderItsOwnKey) {
  const ordered_json j = insights_json(distinct_insights());
  EXPECT_EQ(keys_of(j),
            (std::vector<std::string>{
                "total_rows", "types_of_medicines", "types_of_surgical", "total_quantity", "total_cost",
                "total_cost_with_service", "service_charge_rate", "issue_numbers", "detected_columns",
                "current_fiscal_year", "available_fiscal_years", "manual_budget_allocated",
                "quarter_allocations", "quarter_allocations_by_category", "budget", "charts"}));
  // Counts are integers, sums and amounts numbers with a fraction.
  EXPECT_EQ(j["total_rows"].dump() + j["types_of_medicines"].dump() + j["types_of_surgical"].dump(),
            "111213");
  // The text from dump() is compared because JSON equality treats 14 and 14.0 as the same number
  // and would miss a change of type.
  EXPECT_EQ(j["total_quantity"].dump(), "14.0");
  EXPECT_EQ(j["total_cost"].dump(), "15.5");
  EXPECT_EQ(j["total_cost_with_service"].dump(), "16.59");
  // Neither the rate nor detected_columns is set by distinct_insights, so both must come from
  // somewhere other than the values filled in there.
  EXPECT_EQ(j["service_charge_rate"].dump(), "0.07");
  EXPECT_EQ(j["issue_numbers"], (ordered_json{"IV-2", "IV-1"}));
  EXPECT_EQ(
      j["detected_columns"].dump(),
      R"({"medicine":"medicine_name","quantity":"issue_qty","rate_or_cost":"cost","quarter":"quarter"})");
  EXPECT_EQ(j["current_fiscal_year"], "FY 2024-25");
  EXPECT_EQ(j["available_fiscal_years"], (ordered_json{"FY 2025-26", "FY 2024-25"}));

  EXPECT_EQ(j["manual_budget_allocated"].dump(), "1210.0");
  EXPECT_EQ(j["quarter_allocations"].dump(), R"({"Q1":301.0,"Q2":302.0,"Q3":303.0,"Q4":304.0})");
  EXPECT_EQ(j["quarter_allocations_by_category"].dump(),
            R"({"DRUG":{"Q1":101.0,"Q2":102.0,"Q3":103.0,"Q4":104.0},)"
            R"("SURGICAL":{"Q1":201.0,"Q2":202.0,"Q3":203.0,"Q4":204.0}})");

  const ordered_json& budget = j["budget"];
  EXPECT_EQ(keys_of(budget), (std::vector<std::string>{"quarterly", "total_allocated", "total_consumed",
                                                       "total_available", "by_category"}));
  // Row 2 of the whole ledger has b = 1000 + 20, which gives 1021 for the first amount and 1028
  // for the last.
  EXPECT_EQ(
      budget["quarterly"][2].dump(),
      R"({"quarter":"Q3","allocated":1021.0,"carry_in":1022.0,"available_before_consume":1023.0,)"
      R"("consumed_raw":1024.0,"consumed":1025.0,"overused":1026.0,"available":1027.0,"lapsed":1028.0})");
  EXPECT_EQ(budget["total_allocated"], 1091.0);
  EXPECT_EQ(budget["total_consumed"], 1092.0);
  EXPECT_EQ(budget["total_available"], 1093.0);
  EXPECT_EQ(keys_of(budget["by_category"]), (std::vector<std::string>{"DRUG", "SURGICAL"}));
  // The categories carry the same totals as the whole ledger but no by_category of their own. The
  // last amount of Q4 is base + 30 + 8, so 2038 for DRUG and 3038 for SURGICAL.
  for (const auto& [category, base] : {std::pair<const char*, double>{"DRUG", 2000}, {"SURGICAL", 3000}}) {
    const ordered_json& totals = budget["by_category"][category];
    EXPECT_EQ(keys_of(totals),
              (std::vector<std::string>{"quarterly", "total_allocated", "total_consumed", "total_available"}))
        << category;
    EXPECT_EQ(totals["quarterly"][0]["quarter"], "Q1") << category;
    EXPECT_EQ(totals["quarterly"][3]["lapsed"], base + 38) << category;
    EXPECT_EQ(totals["total_consumed"], base + 92) << category;
  }
}

TEST(InsightsJson, Charts) {
  const Insights in = distinct_insights();
  const ordered_json charts = insight_charts_json(in);
  EXPECT_EQ(insights_json(in)["charts"], charts);
  // The expected text pins which ledger field feeds each budget chart. Consumed ends in 5, so it
  // is consumed and not consumed_raw; available ends in 7, so it is available and not
  // available_before_consume. File counts stay integers while the other values carry a fraction.
  EXPECT_EQ(charts.dump(),
            R"({"medicines":{"labels":["Paracetamol","Gauze"],"values":[40.0,2.5]},)"
            R"("surgical_items":{"labels":["Gauze"],"values":[2.0]},)"
            R"("quarter_cost":{"labels":["Q1",null,""],"values":[1.0,2.0,3.0]},)"
            R"("source_files":{"labels":["b.pdf","a.pdf"],"values":[3,1]},)"
            R"("budget_allocated":{"labels":["Q1","Q2","Q3","Q4"],"values":[1001.0,1011.0,1021.0,1031.0]},)"
            R"("budget_consumed":{"labels":["Q1","Q2","Q3","Q4"],"values":[1005.0,1015.0,1025.0,1035.0]},)"
            R"("budget_available":{"labels":["Q1","Q2","Q3","Q4"],"values":[1007.0,1017.0,1027.0,1037.0]}})");
  // Empty charts are empty lists, not nulls.
  EXPECT_EQ(insight_charts_json(Insights{})["medicines"].dump(), R"({"labels":[],"values":[]})");
}

}  // namespace
}  // namespace kav::analysis
