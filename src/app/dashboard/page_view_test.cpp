// The template's view: number texts, offered choices, carried filter parameters, ledger marks.
#include "app/dashboard/page_view.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "app/dashboard/display_numbers.hpp"
#include "app/dashboard/html_pieces.hpp"
#include "app/normalise/money.hpp"

namespace kav::dashboard {
namespace {

using nlohmann::json;

TEST(DisplayNumbers, MoneyTextReachesInrAsAPlainNumber) {
  struct Case {
    double value;
    const char* text;
    const char* rupees;
  };
  const Case cases[] = {
      {0.0, "0", "\u20B90.00"},
      {1250.0, "1250", "\u20B91,250.00"},
      {1234567.891, "1234567.891", "\u20B912,34,567.89"},
      {-42.5, "-42.5", "-\u20B942.50"},
      {5.820766091346741e-11, "0.00000000005820766091346741", "\u20B90.00"},  // a ledger remainder
      {1e16, "10000000000000000", "\u20B910,00,00,00,00,00,00,000.00"},
      {std::numeric_limits<double>::infinity(), "0", "\u20B90.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(money_text(c.value), c.text);
    EXPECT_EQ(normalise::format_inr_text(money_text(c.value)), c.rupees);
  }
}

TEST(DisplayNumbers, FigureTextGroupsAndTrims) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},     {999, "999"},    {1000, "1,000"}, {1234567, "12,34,567"},    {1234.5, "1,234.5"},
      {2.005, "2"}, {0.129, "0.13"}, {-0.004, "0"},   {-12345.25, "-12,345.25"}, {std::nan(""), "0"}};
  for (const auto& c : cases) EXPECT_EQ(figure_text(c.value), c.text) << c.value;
  EXPECT_TRUE(shows_positive(0.005));
  EXPECT_FALSE(shows_positive(0.004));
  EXPECT_FALSE(shows_positive(-3));
}

DashboardData sample_data() {
  DashboardData d;
  d.columns = {{"medicine_name", "Item Name / Medicine Name", "Item Name / Medicine Name"},
               {"quarter", "Quarter", "Quarter"},
               {"cost", "Cost", "Cost"},
               {"fiscal_year", "Financial Year", "Financial Year"}};
  for (const auto& c : d.columns) d.valid_columns.push_back(c.canonical);
  d.filter_values = {{"medicine_name", {"Gauze", "Paracetamol"}}, {"quarter", {"Q2", "Q3"}}, {"cost", {}}};
  d.insights = nlohmann::ordered_json::object();
  return d;
}

TEST(PageView, OfferedChoices) {
  DashboardData d = sample_data();
  EXPECT_EQ(offered_choices(d, "quarter"), (std::vector<std::string>{"Q1", "Q2", "Q3"}));
  EXPECT_EQ(offered_choices(d, "medicine_name"), (std::vector<std::string>{"Gauze", "Paracetamol"}));
  // A current value beyond the stored choices (a preset's, or past the first 200) stays offered;
  // the has-value token is never a choice.
  d.filters.set("medicine_name", "Zinc");
  d.filters.set("cost", "__HAS_VALUE__");
  EXPECT_EQ(offered_choices(d, "medicine_name"), (std::vector<std::string>{"Gauze", "Paracetamol", "Zinc"}));
  EXPECT_TRUE(offered_choices(d, "cost").empty());
  d.filter_values = {{"quarter", {"Q1"}}};
  EXPECT_EQ(offered_choices(d, "quarter"), std::vector<std::string>{"Q1"});
}

TEST(PageView, FilterParametersCarryTheEffectiveFilters) {
  DashboardData d = sample_data();
  d.filters.set("medicine_name", "Cotton & Gauze 10%");
  d.filters.set("cost", "__HAS_VALUE__");
  d.range = {"2024-04-01", "", "issue_date"};
  d.requested_budget_fy = "FY 2024-25";
  const QueryPairs pairs = filter_parameters(d);
  EXPECT_EQ(pairs, (QueryPairs{{"f_medicine_name", "Cotton & Gauze 10%"},
                               {"f_cost", "__HAS_VALUE__"},
                               {"from_date", "2024-04-01"},
                               {"date_column", "issue_date"},
                               {"budget_fy", "FY 2024-25"}}));
  EXPECT_EQ(query_string(pairs),
            "f_medicine_name=Cotton%20%26%20Gauze%2010%25&f_cost=__HAS_VALUE__&from_date=2024-04-01&"
            "date_column=issue_date&budget_fy=FY%202024-25");

  const json view = page_view(d);
  EXPECT_EQ(view["export_href"], "/export/excel?" + query_string(pairs));
  // The ledger's year picker sends its own budget_fy.
  for (const auto& field : view["ledger_fields"]) EXPECT_NE(field["name"], "budget_fy");
  // The has-value switch is on and the exact choice list has nothing selected; the exact
  // value is selected in its place among the choices.
  for (const auto& field : view["filters"]["fields"]) {
    if (field["column"] == "cost") {
      EXPECT_EQ(field["has_value"]["checked"], true);
      EXPECT_EQ(field["options_html"], "");
    } else if (field["column"] == "medicine_name") {
      EXPECT_EQ(field["options_html"],
                "<option value=\"Gauze\">Gauze</option><option value=\"Paracetamol\">Paracetamol</option>"
                "<option value=\"Cotton &amp; Gauze 10%\" selected>Cotton &amp; Gauze 10%</option>");
    } else if (field["column"] == "quarter") {
      EXPECT_EQ(field["options_html"], options_html({"Q1", "Q2", "Q3"}, ""));
    }
  }
  d.filters.set("quarter", "Q2");
  const json with_quarter = page_view(d);
  for (const auto& field : with_quarter["filters"]["fields"]) {
    if (field["column"] == "quarter") {
      EXPECT_EQ(field["options_html"], options_html({"Q1", "Q2", "Q3"}, "Q2"));
    }
  }
}

TEST(PageView, LedgerMarksOveruseAndLapse) {
  DashboardData d = sample_data();
  auto row = [](const char* q, double overused, double lapsed, double available) {
    return nlohmann::ordered_json{{"quarter", q},         {"allocated", 100.0},
                                  {"carry_in", 0.0},      {"available_before_consume", 100.0},
                                  {"consumed_raw", 0.0},  {"consumed", 0.0},
                                  {"overused", overused}, {"available", available},
                                  {"lapsed", lapsed}};
  };
  nlohmann::ordered_json totals{
      {"quarterly",
       {row("Q1", 0, 0, 1e-12), row("Q2", 25.5, 0, -25.5), row("Q3", 0.001, 0, 0), row("Q4", 0, 40, 0)}},
      {"total_allocated", 400.0},
      {"total_consumed", 0.0},
      {"total_available", 0.0}};
  nlohmann::ordered_json budget = totals;
  budget["by_category"] = {{"DRUG", totals}, {"SURGICAL", totals}};
  d.insights["budget"] = budget;
  const json ledger = page_view(d)["budget"]["ledgers"][0];
  EXPECT_EQ(ledger["any_overuse"], true);
  EXPECT_EQ(ledger["any_lapse"], true);
  const json& rows = ledger["quarters"];
  EXPECT_EQ(rows[0]["is_overused"], false);
  EXPECT_EQ(rows[0]["available"], "0.000000000001");
  EXPECT_EQ(rows[1]["is_overused"], true);
  EXPECT_EQ(rows[1]["available_negative"], true);
  EXPECT_EQ(rows[2]["is_overused"], false);  // shows as zero rupees
  EXPECT_EQ(rows[3]["is_lapsed"], true);
  EXPECT_EQ(rows[3]["lapsed"], "40");
}

}  // namespace
}  // namespace kav::dashboard
