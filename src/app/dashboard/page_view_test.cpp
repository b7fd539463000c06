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

// Each case takes two steps: money_text must give plain digits without grouping or exponent, and
// format_inr_text must then read that text and write rupees. This is why 1e16 has to be written
// out in full.
TEST(DisplayNumbers, MoneyTextReachesInrAsAPlainNumber) {
  struct Case {
    double value;
    const char* text;
    const char* rupees;
  };
  // The tiny remainder keeps its digits as text and rounds to zero only as rupees, while infinity
  // is already "0" in the first step.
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

// Digits are grouped in the Indian way, the last three and then pairs, with at most two decimals
// and no trailing zeros.
TEST(DisplayNumbers, FigureTextGroupsAndTrims) {
  struct Case {
    double value;
    const char* text;
  };
  // 2.005 is stored as a double slightly below that value, so it rounds to 2.00 and is trimmed to
  // 2. A value that rounds to zero loses its minus sign, and NaN shows as 0.
  const Case cases[] = {
      {0, "0"},     {999, "999"},    {1000, "1,000"}, {1234567, "12,34,567"},    {1234.5, "1,234.5"},
      {2.005, "2"}, {0.129, "0.13"}, {-0.004, "0"},   {-12345.25, "-12,345.25"}, {std::nan(""), "0"}};
  for (const auto& c : cases) EXPECT_EQ(figure_text(c.value), c.text) << c.value;
  // The limit lies where two decimals begin to show something: 0.005 rounds to 0.01, 0.004 to
  // 0.00.
  EXPECT_TRUE(shows_positive(0.005));
  EXPECT_FALSE(shows_positive(0.004));
  EXPECT_FALSE(shows_positive(-3));
}

// A base that each test extends. It has no filters, its quarter choices lack Q1 and cost has no
// choices at all; the tests below rely on all three.
DashboardData sample_data() {
  DashboardData d;
  d.columns = {{"medicine_name", "Item Name / Medicine Name", "Item Name / Medicine Name"},
               {"quarter", "Quarter", "Quarter"},
               {"cost", "Cost", "Cost"},
               {"fiscal_year", "Financial Year", "Financial Year"}};
  // Kept in step with columns, because filters_view leaves out the field of a column that is not
  // valid.
  for (const auto& c : d.columns) d.valid_columns.push_back(c.canonical);
  d.filter_values = {{"medicine_name", {"Gauze", "Paracetamol"}}, {"quarter", {"Q2", "Q3"}}, {"cost", {}}};
  return d;
}

TEST(PageView, OfferedChoices) {
  DashboardData d = sample_data();
  EXPECT_EQ(offered_choices(d, "quarter"), (std::vector<std::string>{"Q1", "Q2", "Q3"}));
  EXPECT_EQ(offered_choices(d, "medicine_name"), (std::vector<std::string>{"Gauze", "Paracetamol"}));
  // A current value beyond the stored choices (a preset's, or past the first 200) stays offered;
  // the has-value token is never a choice.
  d.filters.set("medicine_name", "Zinc");
  // cost has no stored choices, so its list stays empty only if the token is not added as the
  // current value.
  d.filters.set("cost", "__HAS_VALUE__");
  EXPECT_EQ(offered_choices(d, "medicine_name"), (std::vector<std::string>{"Gauze", "Paracetamol", "Zinc"}));
  EXPECT_TRUE(offered_choices(d, "cost").empty());
  // A stored Q1 must not be added a second time.
  d.filter_values = {{"quarter", {"Q1"}}};
  EXPECT_EQ(offered_choices(d, "quarter"), std::vector<std::string>{"Q1"});
}

// Follows the same filters from the pairs to the query string, the links and the form fields.
TEST(PageView, FilterParametersCarryTheEffectiveFilters) {
  DashboardData d = sample_data();
  d.filters.set("medicine_name", "Cotton & Gauze 10%");
  d.filters.set("cost", "__HAS_VALUE__");
  // The end of the range is empty, so no to_date pair may appear below.
  d.range = {"2024-04-01", "", "issue_date"};
  d.requested_budget_fy = "FY 2024-25";
  const QueryPairs pairs = filter_parameters(d);
  EXPECT_EQ(pairs, (QueryPairs{{"f_medicine_name", "Cotton & Gauze 10%"},
                               {"f_cost", "__HAS_VALUE__"},
                               {"from_date", "2024-04-01"},
                               {"date_column", "issue_date"},
                               {"budget_fy", "FY 2024-25"}}));
  // Spaces become %20, the ampersand %26 and the percent sign %25; a bare ampersand would cut the
  // medicine name in two.
  EXPECT_EQ(query_string(pairs),
            "f_medicine_name=Cotton%20%26%20Gauze%2010%25&f_cost=__HAS_VALUE__&from_date=2024-04-01&"
            "date_column=issue_date&budget_fy=FY%202024-25");

  const json view = page_view(d);
  EXPECT_EQ(view["export_href"], "/export/excel?" + query_string(pairs));
  EXPECT_EQ(view["export_sheet_href"], "/export/excel?" + query_string(pairs) + "&layout=sheet");
  // Without filters the link still has its question mark, and no ampersand stands before layout.
  EXPECT_EQ(page_view(sample_data())["export_sheet_href"], "/export/excel?layout=sheet");
  // The ledger's year picker sends its own budget_fy.
  for (const auto& field : view["ledger_fields"]) EXPECT_NE(field["name"], "budget_fy");
  // The has-value switch is on and the exact choice list has nothing selected; the exact
  // value is selected in its place among the choices.
  for (const auto& field : view["filters"]["fields"]) {
    if (field["column"] == "cost") {
      EXPECT_EQ(field["has_value"]["checked"], true);
      EXPECT_EQ(field["options_html"], "");
    } else if (field["column"] == "medicine_name") {
      EXPECT_EQ(
          field["options_html"],
          "<option>Gauze<option>Paracetamol<option value=\"Cotton &amp; Gauze 10%\" dir=\"auto\" selected>"
          "Cotton &amp; Gauze 10%</option>");
    } else if (field["column"] == "quarter") {
      // Compared with the output of options_html itself, so this checks which choices and which
      // selection are passed on, not the markup.
      EXPECT_EQ(field["options_html"], options_html({"Q1", "Q2", "Q3"}, ""));
    }
  }
  d.filters.set("quarter", "Q2");
  const json with_quarter = page_view(d);
  for (const auto& field : with_quarter["filters"]["fields"]) {
    if (field["column"] == "quarter") {
      // A current value that is already stored is selected where it stands and not added at the
      // end.
      EXPECT_EQ(field["options_html"], options_html({"Q1", "Q2", "Q3"}, "Q2"));
    }
  }
}

TEST(PageView, LedgerMarksOveruseAndLapse) {
  DashboardData d = sample_data();
  auto row = [](const char* q, double overused, double lapsed, double available) {
    analysis::LedgerRow r;
    r.quarter = q;
    r.allocated = 100;
    r.available_before_consume = 100;
    r.overused = overused;
    r.available = available;
    r.lapsed = lapsed;
    return r;
  };
  analysis::LedgerTotals& whole = d.insights.ledger.whole;
  // One case per quarter: a remainder too small to show, a real overuse, an overuse that rounds to
  // zero rupees, and a lapse.
  whole.quarterly = {row("Q1", 0, 0, 1e-12), row("Q2", 25.5, 0, -25.5), row("Q3", 0.001, 0, 0),
                     row("Q4", 0, 40, 0)};
  whole.total_allocated = 400;
  // Index 0 is the whole budget, the one ledger filled above.
  const json ledger = page_view(d)["budget"]["ledgers"][0];
  EXPECT_EQ(ledger["any_overuse"], true);
  EXPECT_EQ(ledger["any_lapse"], true);
  const json& rows = ledger["quarters"];
  EXPECT_EQ(rows[0]["is_overused"], false);
  // The cell keeps the full digits of 1e-12; rounding is left to the step that writes rupees.
  EXPECT_EQ(rows[0]["available"], "0.000000000001");
  EXPECT_EQ(rows[1]["is_overused"], true);
  EXPECT_EQ(rows[1]["available_negative"], true);
  EXPECT_EQ(rows[2]["is_overused"], false);  // shows as zero rupees
  EXPECT_EQ(rows[3]["is_lapsed"], true);
  EXPECT_EQ(rows[3]["lapsed"], "40");
}

// Every figure of the insights a value of its own: each card, ledger cell and allocation
// field shows the one it names.
TEST(PageView, EachFigureReachesItsOwnPlace) {
  DashboardData d = sample_data();
  analysis::Insights& in = d.insights;
  in.total_rows = 11;
  in.types_of_medicines = 12;
  in.types_of_surgical = 13;
  in.total_quantity = 14.5;
  in.total_cost = 15;
  in.total_cost_with_service = 16.05;
  in.issue_numbers = {"IV-1", "IV-2"};
  in.current_fiscal_year = "FY 2024-25";
  in.available_fiscal_years = {"FY 2025-26", "FY 2024-25"};
  analysis::BudgetLedger& ledger = in.ledger;
  ledger.drug_allocations = {101, 102, 103, 104};
  ledger.surgical_allocations = {201, 202, 203, 204};
  ledger.manual_budget_allocated = 1220;
  // Gives each ledger its own range of numbers. Quarter q starts at base + 10 * q and its eight
  // amounts follow as +1 to +8, so 2023 points to the drug ledger, Q3, available_before_consume. A
  // swapped field, quarter or ledger then shows up as a wrong number.
  auto totals = [](double base) {
    analysis::LedgerTotals t;
    for (std::size_t q = 0; q < 4; ++q) {
      analysis::LedgerRow& r = t.quarterly[q];
      r.quarter = std::string(analysis::QUARTERS[q]);
      const double b = base + 10 * static_cast<double>(q);
      // The values are assigned by position, so this line depends on the member order of
      // LedgerRow, which the list of field names further down repeats.
      r = {r.quarter, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8};
      t.issued_cost[q] = b;  // consumed_raw is b + 4: a service charge of 4
    }
    t.total_allocated = base + 91;
    t.total_consumed = base + 92;
    t.total_available = base + 93;
    return t;
  };
  ledger.whole = totals(1000);
  ledger.drug = totals(2000);
  ledger.surgical = totals(3000);
  ledger.surgical.quarterly[3].consumed = ledger.surgical.quarterly[3].consumed_raw - 2.5;  // the Q4 cap
  in.charts.medicines = {{"Gauze</script>"}, {4.5}};

  const json view = page_view(d);
  std::vector<std::pair<std::string, std::string>> figures;
  for (const auto& card : view["cards"]["figures"]) figures.emplace_back(card["label"], card["value"]);
  EXPECT_EQ(figures, (std::vector<std::pair<std::string, std::string>>{{"Item rows", "11"},
                                                                       {"Medicine types", "12"},
                                                                       {"Surgical item types", "13"},
                                                                       {"Total quantity issued", "14.5"},
                                                                       {"Total cost", "15"},
                                                                       {"Cost with service charge", "16.05"},
                                                                       {"Issue vouchers", "2"}}));
  // The percentage comes from SERVICE_CHARGE_RATE and not from the two costs above, though 15 and
  // 16.05 agree with it.
  EXPECT_EQ(view["cards"]["figures"][5]["hint"], "cost + 7 %");
  const json& budget_cards = view["cards"]["budget"];
  EXPECT_EQ(budget_cards[0]["value"], "1091");
  EXPECT_EQ(budget_cards[1]["value"], "1092");
  EXPECT_EQ(budget_cards[2]["value"], "1093");
  EXPECT_EQ(budget_cards[2]["hint"], "FY 2024-25");

  const json& ledgers = view["budget"]["ledgers"];
  // Stops the test when the number is wrong, because the loop below reads three entries by index.
  ASSERT_EQ(ledgers.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const double base = 1000.0 * static_cast<double>(i + 1);
    SCOPED_TRACE(ledgers[i]["key"].get<std::string>());
    EXPECT_EQ(ledgers[i]["total_allocated"], money_text(base + 91));
    EXPECT_EQ(ledgers[i]["total_consumed"], money_text(base + 92));
    EXPECT_EQ(ledgers[i]["total_available"], money_text(base + 93));
    const json& q3 = ledgers[i]["quarters"][2];
    EXPECT_EQ(q3["quarter"], "Q3");
    // Runs from 1 to 8 along the field names, matching the amounts set by totals; Q3 starts at
    // base + 20.
    std::size_t offset = 1;
    for (const char* field : {"allocated", "carry_in", "available_before_consume", "consumed_raw", "consumed",
                              "overused", "available", "lapsed"}) {
      EXPECT_EQ(q3[field], money_text(base + 20 + static_cast<double>(offset++))) << field;
    }
    EXPECT_EQ(q3["issued_cost"], money_text(base + 20));
    EXPECT_EQ(q3["service_charge"], "4");
    EXPECT_EQ(q3["is_capped"], false);
    // Only the surgical Q4 has consumed below consumed_raw. Everywhere else consumed is 1 higher,
    // which must not count as a cap.
    EXPECT_EQ(ledgers[i]["quarters"][3]["is_capped"], i == 2);
    // The issued costs are base plus 0, 10, 20 and 30, which gives 4 * base + 60. A charge of 4 in
    // each quarter makes 16, and both together give 4 * base + 76.
    EXPECT_EQ(ledgers[i]["total_issued_cost"], money_text(4 * base + 60));
    EXPECT_EQ(ledgers[i]["total_service_charge"], "16");
    EXPECT_EQ(ledgers[i]["total_consumed_raw"], money_text(4 * base + 76));
  }
  EXPECT_EQ(ledgers[1]["key"], "drug");
  EXPECT_EQ(ledgers[2]["key"], "surgical");

  const json& b = view["budget"];
  EXPECT_EQ(b["fiscal_year"], "FY 2024-25");
  EXPECT_EQ(b["allocated"], "1220");
  EXPECT_EQ(b["has_allocation"], true);
  // The whole object is compared, so this also shows that a field has no refused key when no
  // refused form was kept.
  EXPECT_EQ(b["medicine"][3],
            (json{{"name", "manual_budget_medicine_q4"}, {"quarter", "Q4"}, {"value", "104"}}));
  EXPECT_EQ(b["surgical"][0],
            (json{{"name", "manual_budget_surgical_q1"}, {"quarter", "Q1"}, {"value", "201"}}));
  EXPECT_EQ(b["fy_options"], (json{{{"value", "FY 2025-26"}, {"selected", false}},
                                   {{"value", "FY 2024-25"}, {"selected", true}}}));
  std::vector<std::string> year_choices;
  // The choice for all years comes first and the years keep the order of available_fiscal_years.
  for (const auto& option : view["filters"]["budget_options"]) year_choices.push_back(option["label"]);
  EXPECT_EQ(year_choices,
            (std::vector<std::string>{"All years (ledger: FY 2024-25)", "FY 2025-26", "FY 2024-25"}));

  // The chart data is script-safe JSON of the charts.
  const std::string chart_json = view["chart_json"];
  EXPECT_EQ(chart_json.find("</"), std::string::npos);
  // Parsing must give back the original name, so the escaping changes only how the text is written
  // and not its value.
  const json charts = json::parse(chart_json);
  EXPECT_EQ(charts["medicines"], (json{{"labels", {"Gauze</script>"}}, {"values", {4.5}}}));
  // The chart follows the consumed amounts of the whole ledger: 1000 + 10 * q + 5 for q from 0 to
  // 3.
  EXPECT_EQ(charts["budget_consumed"]["values"], (json{1005.0, 1015.0, 1025.0, 1035.0}));
}

}  // namespace
}  // namespace kav::dashboard
