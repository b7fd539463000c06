// Key figures, charts and the budget part of the insights, on a real database; the JSON
// endpoint through the real application on a loopback port.
#include "app/analysis/insights.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/analysis/analysis_test_support.hpp"
#include "app/analysis/budget.hpp"
#include "app/analysis/insights_json.hpp"
#include "app/analysis/ledger.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/shell/params.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/schema.hpp"
#include "app/storage/settings.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::analysis {
namespace {

using nlohmann::ordered_json;
using testing::insert_row;
using Names = std::vector<std::string>;
using Amounts = std::vector<double>;

// Results are compared exactly, since the rounded value has to be the very double that the decimal
// literal denotes.
TEST(RoundToHundredths, ExactBinaryValueWithTiesToEven) {
  struct Case {
    double in;
    double out;
  };
  // Only 0.125 and 0.375 are exact in binary and so real ties: 12.5 hundredths goes down to 12,
  // 37.5 goes up to 38. The others that look like ties, such as 2.675 and -1.005, are stored
  // slightly off the half and round by that stored value.
  const Case cases[] = {
      {1234.5 * 1.07, 1320.91},  // the product lies just below 1320.915
      {0.125, 0.12},             // exact ties go to the even digit
      {0.375, 0.38},
      {2.675, 2.67},  // 2.675 is stored below the tie
      {-1.005, -1.0},
      {1e300, 1e300},
      {0.0, 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_hundredths(c.in), c.out) << c.in;
}

// The run directory is a member, so it exists before SetUp creates the schema. GoogleTest builds a
// new fixture object for each test, and with it a new run directory.
class InsightsOnDb : public ::testing::Test {
 protected:
  void SetUp() override { storage::init_dynamic_schema(); }
  kav::testing::TempRunDir run_dir_;
};

TEST_F(InsightsOnDb, EmptyDatabase) {
  const std::string today = normalise::current_fiscal_year();
  // An allocation is saved under its category, its quarter and the slug of its fiscal year. Using
  // today's year matters here, because build_insights is called without a year and falls back to
  // the current one.
  storage::save_setting("manual_budget_medicine_q2__" + fiscal_year_slug(today), "500.0");
  const Insights in = build_insights({});

  EXPECT_EQ(in.total_rows, 0);
  EXPECT_EQ(in.types_of_medicines, 0);
  EXPECT_EQ(in.types_of_surgical, 0);
  EXPECT_EQ(in.total_quantity, 0.0);
  EXPECT_EQ(in.total_cost, 0.0);
  EXPECT_EQ(in.total_cost_with_service, 0.0);
  EXPECT_EQ(in.issue_numbers, Names{});
  EXPECT_EQ(in.current_fiscal_year, today);
  // The current year is offered even when no row names a fiscal year.
  EXPECT_EQ(in.available_fiscal_years, Names{today});
  EXPECT_TRUE(in.charts.medicines.labels.empty());
  EXPECT_TRUE(in.charts.surgical_items.values.empty());
  EXPECT_TRUE(in.charts.quarter_cost.labels.empty());
  EXPECT_TRUE(in.charts.source_files.labels.empty());
  // The saved allocation of today's year carries forward unspent and lapses at Q4.
  EXPECT_EQ(in.ledger.manual_budget_allocated, 500.0);
  EXPECT_EQ(in.ledger.quarter_allocations, (QuarterAmounts{0, 500, 0, 0}));
  // The 500 arrives in Q2, nothing consumes it, it is still available in Q3, and what is left at
  // the end of Q4 lapses.
  EXPECT_EQ(in.ledger.whole.quarterly[3].lapsed, 500.0);
  EXPECT_EQ(in.ledger.whole.total_consumed, 0.0);
  EXPECT_EQ(in.ledger.whole.quarterly[2].available, 500.0);
}

// The thousands comma in 1,000 has to be read as part of the number, which gives 1000 + 234.5 =
// 1234.5. Times 1.07 this is 1320.915 on paper, but the double lies just below that, so the result
// is 1320.91 and not 1320.92.
TEST_F(InsightsOnDb, TotalCostWithServiceIsRoundedFromTheDoubleProduct) {
  insert_row({{"cost", "1,000"}}, "a.pdf");
  insert_row({{"cost", "234.5"}}, "a.pdf");
  const Insights in = build_insights({});
  EXPECT_EQ(in.total_cost, 1234.5);
  EXPECT_EQ(in.total_cost_with_service, 1320.91);
}

// Every number of a JSON value, with its path.
void each_number(const ordered_json& value, const std::string& path,
                 const std::function<void(const std::string&, double)>& visit) {
  // The walk runs over the JSON value and not over its text, because nlohmann writes an infinite
  // or NaN number as null and the text would hide it.
  if (value.is_number()) visit(path, value.get<double>());
  // Keys and indexes are added on the way down, so a failure names its place, for example
  // insights.budget.quarterly[0].consumed_raw.
  if (value.is_object())
    for (const auto& [key, item] : value.items()) each_number(item, path + "." + key, visit);
  if (value.is_array())
    for (std::size_t i = 0; i < value.size(); ++i)
      each_number(value[i], path + "[" + std::to_string(i) + "]", visit);
}

// Amounts beyond what a budget can hold (allocations saved by an older version, voucher
// texts that read as huge or infinite numbers) count as none: no figure becomes infinite,
// and the sensible amounts beside them still add up.
TEST_F(InsightsOnDb, NumbersBeyondTheLargestAmountCountAsNone) {
  const std::string today = normalise::current_fiscal_year();
  const std::string slug = "__" + fiscal_year_slug(today);
  // Each of these two amounts is finite, but their sum is beyond the range of a double. Checking
  // only single values for infinity would therefore not be enough.
  storage::save_setting("manual_budget_medicine_q1" + slug, "1e308");
  storage::save_setting("manual_budget_medicine_q2" + slug, "1.7976931348623157e+308");
  storage::save_setting("manual_budget_surgical_q1" + slug, "500.0");
  // 1e308 and 1.7e308 overflow only when added, 1e400 is already beyond a double when read, and
  // -1e308 covers the negative side.
  for (const char* huge : {"1e308", "1.7e308", "1e400", "-1e308"})
    insert_row({{"fiscal_year", today},
                {"quarter", "Q1"},
                {"category", "DRUG"},
                {"issue_qty", huge},
                {"cost", huge},
                {"medicine_name", "Huge"}});
  insert_row({{"fiscal_year", today},
              {"quarter", "Q1"},
              {"category", "DRUG"},
              {"issue_qty", "2"},
              {"cost", "100"},
              {"medicine_name", "Paracetamol"}});

  const Insights in = build_insights({});
  each_number(insights_json(in), "insights",
              [](const std::string& path, double v) { EXPECT_TRUE(std::isfinite(v)) << path; });
  // Only the amounts are dropped. The four rows with huge numbers are still counted beside the
  // ordinary one.
  EXPECT_EQ(in.total_rows, 5);
  EXPECT_EQ(in.total_cost, 100.0);
  EXPECT_EQ(in.total_quantity, 2.0);
  EXPECT_EQ(in.ledger.manual_budget_allocated, 500.0);
  EXPECT_EQ(in.ledger.whole.total_allocated, 500.0);
  // The one sensible cost of 100 gives 100 x 1.07 = 107. In the drug ledger both saved allocations
  // were dropped, so there is nothing to cover it and the full 107 is overused, while the surgical
  // 500 still counts in the whole.
  EXPECT_DOUBLE_EQ(in.ledger.whole.quarterly[0].consumed_raw, 107.0);
  EXPECT_DOUBLE_EQ(in.ledger.drug.quarterly[0].overused, 107.0);
}

TEST_F(InsightsOnDb, TopTenItemsByQuantity) {
  // Item i gets a quantity of 10 x i; odd items are surgical and even ones drugs. Twelve items are
  // two more than the chart holds.
  for (int i = 1; i <= 12; ++i) {
    insert_row({{"medicine_name", "Item " + std::to_string(i)},
                {"issue_qty", std::to_string(i * 10)},
                {"category", i % 2 ? "SURGICAL" : "DRUG"}},
               "a.pdf");
  }
  // Item 1 now totals 15 over both categories, still below the 20 of Item 2, so it stays out of
  // the top ten. It also becomes a drug type in addition to a surgical one.
  insert_row({{"medicine_name", "Item 1"}, {"issue_qty", "5"}, {"category", "DRUG"}}, "a.pdf");
  const Insights in = build_insights({});
  Names expected;
  for (int i = 12; i >= 3; --i) expected.push_back("Item " + std::to_string(i));
  EXPECT_EQ(in.charts.medicines.labels, expected);
  // The medicines chart ranks items of every category: the surgical Item 11 follows directly after
  // Item 12.
  EXPECT_EQ(in.charts.medicines.values[0], 120.0);
  EXPECT_EQ(in.charts.surgical_items.labels,
            (Names{"Item 11", "Item 9", "Item 7", "Item 5", "Item 3", "Item 1"}));
  // Only the surgical rows of Item 1 count in its surgical value.
  EXPECT_EQ(in.charts.surgical_items.values[5], 10.0);
  EXPECT_EQ(in.types_of_medicines, 7);  // six even items and Item 1
  EXPECT_EQ(in.types_of_surgical, 6);
}

// One small store for the key figures, the data charts and the ledger scope.
class InsightsStore : public InsightsOnDb {
 protected:
  // The rows differ in padding, letter case, blanks and missing fields, so that each figure has a
  // row that would change it if a value were trimmed, skipped or grouped differently. The tests
  // below depend on these exact numbers, and a change to a row shifts several expected sums at
  // once.
  void SetUp() override {
    InsightsOnDb::SetUp();
    const std::string fy = "FY 2024-25";
    insert_row({{"medicine_name", "Gauze"},
                {"category", "SURGICAL"},
                {"issue_qty", "10"},
                {"cost", "100"},
                {"quarter", "Q3"},
                {"issue_number", "IV-1"},
                {"fiscal_year", fy}},
               "a.pdf");
    // The padded lower-case category still counts as a drug and the padded issue number equals
    // IV-1. The blank cost adds nothing, but the quantity of 5 does count.
    insert_row({{"medicine_name", "Gauze"},
                {"category", " drug "},
                {"issue_qty", "5"},
                {"cost", ""},
                {"quarter", "Q1"},
                {"issue_number", " IV-1 "},
                {"fiscal_year", fy}},
               "a.pdf");
    insert_row({{"medicine_name", "Bandage"},
                {"category", " Surgical "},
                {"issue_qty", "2"},
                {"cost", "1,000.50"},
                {"quarter", ""},
                {"issue_number", "IV-2"},
                {"fiscal_year", fy}},
               "b.pdf");
    // The padded name is the same type as Gauze, but the item charts group by the stored text and
    // show it as an item of its own.
    insert_row({{"medicine_name", " Gauze "},
                {"category", "SURGICAL"},
                {"issue_qty", "1"},
                {"cost", "10"},
                {"quarter", "Q1"},
                {"issue_number", ""},
                {"fiscal_year", fy}},
               "b.pdf");
    // A blank name is no type and no chart item, yet its quantity and cost belong to the totals.
    // The quarter is left out here, which gives the null quarter label.
    insert_row({{"medicine_name", " "},
                {"category", "DRUG"},
                {"issue_qty", "7"},
                {"cost", "3"},
                {"fiscal_year", fy}},
               "b.pdf");
    insert_row({{"medicine_name", "Paracetamol"},
                {"category", "DRUG"},
                {"issue_qty", "1,000"},
                {"cost", "50"},
                {"quarter", "Q3"},
                {"issue_number", "IV-3"},
                {"fiscal_year", fy}},
               "c.pdf");
  }
};

TEST_F(InsightsStore, KeyFiguresAndDataCharts) {
  const Insights in = build_insights({});
  EXPECT_EQ(in.total_rows, 6);
  EXPECT_EQ(in.types_of_medicines, 2);  // Gauze (as a drug) and Paracetamol
  EXPECT_EQ(in.types_of_surgical, 2);   // Gauze (stored twice, trimmed once) and Bandage
  // The quantities are 10 + 5 + 2 + 1 + 7 + 1000 = 1025. The costs are 100 + 1000.5 + 10 + 3 + 50
  // = 1163.5.
  EXPECT_EQ(in.total_quantity, 1025.0);
  EXPECT_EQ(in.total_cost, 1163.5);
  EXPECT_EQ(std::set<std::string>(in.issue_numbers.begin(), in.issue_numbers.end()),
            (std::set<std::string>{"IV-1", "IV-2", "IV-3"}));
  // The set comparison above ignores order but would also hide a repeated number, so the size is
  // checked separately.
  EXPECT_EQ(in.issue_numbers.size(), 3u);

  const InsightCharts& charts = in.charts;
  // Gauze adds its surgical 10 and its drug 5 to 15. The row with the blank name has 7 and would
  // come third if it were not left out.
  EXPECT_EQ(charts.medicines.labels, (Names{"Paracetamol", "Gauze", "Bandage", " Gauze "}));
  EXPECT_EQ(charts.medicines.values, (Amounts{1000.0, 15.0, 2.0, 1.0}));
  EXPECT_EQ(charts.surgical_items.labels, (Names{"Gauze", "Bandage", " Gauze "}));
  EXPECT_EQ(charts.surgical_items.values, (Amounts{10.0, 2.0, 1.0}));
  // Q1 and Q3 first, then the empty text and the null quarter in either order.
  const auto& quarter = charts.quarter_cost;
  ASSERT_EQ(quarter.labels.size(), 4u);
  EXPECT_EQ(quarter.labels[0], "Q1");
  EXPECT_EQ(quarter.values[0], 10.0);
  EXPECT_EQ(quarter.labels[1], "Q3");
  EXPECT_EQ(quarter.values[1], 150.0);
  std::set<std::string> rest;
  // The row with the empty quarter cost 1,000.50 and the one without a quarter cost 3, so the
  // label decides which sum is expected.
  for (int i = 2; i < 4; ++i) {
    rest.insert(quarter.labels[i].value_or("null"));
    EXPECT_EQ(quarter.values[i], quarter.labels[i] ? 1000.5 : 3.0);
  }
  EXPECT_EQ(rest, (std::set<std::string>{"", "null"}));
  // Files are ranked by their number of rows, not by name or cost.
  EXPECT_EQ(charts.source_files.labels, (Names{"b.pdf", "a.pdf", "c.pdf"}));
  EXPECT_EQ(charts.source_files.values, (std::vector<std::int64_t>{3, 2, 1}));
}

TEST_F(InsightsStore, FiltersNarrowTheFiguresButNotTheLedger) {
  Filters has_cost;
  // This token asks for rows whose cost is not blank, in place of a particular cost. Five of the
  // six rows pass.
  has_cost.set("cost", std::string(storage::HAS_VALUE_FILTER_TOKEN));
  const Insights with_cost = build_insights(has_cost, {}, "FY 2024-25");
  EXPECT_EQ(with_cost.total_rows, 5);
  EXPECT_EQ(with_cost.types_of_medicines, 1);  // the drug Gauze row has a blank cost
  // Gauze falls from 15 to 10, because the filter removes the drug row with its quantity of 5.
  EXPECT_EQ(with_cost.charts.medicines.values[1], 10.0);

  Filters one;
  one.set("medicine_name", "Paracetamol");
  // Empty bounds restrict nothing, and the loosely written year is brought to its standard form
  // before the ledger uses it.
  const Insights in = build_insights(one, {"", "", ""}, "fy2024/25");
  EXPECT_EQ(in.total_rows, 1);
  EXPECT_EQ(in.current_fiscal_year, "FY 2024-25");
  // Every row of the year counts in the ledger: per file and quarter, times 1.07.
  const auto& q = in.ledger.whole.quarterly;
  // One Paracetamol row is selected, but the ledger still sees the Q1 cost of 10 and the Q3 costs
  // of 100 + 50.
  EXPECT_NEAR(q[0].consumed_raw, 10 * 1.07, 1e-9);
  EXPECT_NEAR(q[2].consumed_raw, 150 * 1.07, 1e-9);
  EXPECT_NEAR(in.ledger.drug.quarterly[0].consumed_raw, 0, 1e-9);  // the drug Gauze row has no cost
  EXPECT_NEAR(in.ledger.surgical.quarterly[0].consumed_raw, 10 * 1.07, 1e-9);

  DateRange range{"2024-01-01", "", "issue_date"};  // no row has an issue date
  EXPECT_EQ(build_insights({}, range).total_rows, 0);
}

// A year that no row mentions can still be chosen. It appears among the options in newest-first
// order, not at the front or the end by default, and its saved allocations fill the ledger even
// though the figures are zero.
TEST_F(InsightsStore, ChosenYearJoinsTheOptionsInItsPlace) {
  const std::string today = normalise::current_fiscal_year();
  // The key spells out the slug: FY 2019-20 becomes FY_2019_20.
  storage::save_setting("manual_budget_surgical_q1__FY_2019_20", "70.0");
  Filters year;
  year.set("fiscal_year", "FY 2019-20");
  const Insights in = build_insights(year, {}, "FY 2019-20");
  EXPECT_EQ(in.current_fiscal_year, "FY 2019-20");
  EXPECT_EQ(in.available_fiscal_years, (Names{today, "FY 2024-25", "FY 2019-20"}));
  EXPECT_EQ(in.total_rows, 0);
  EXPECT_EQ(in.total_cost, 0.0);
  EXPECT_EQ(in.ledger.surgical_allocations, (QuarterAmounts{70, 0, 0, 0}));
  EXPECT_EQ(in.ledger.drug_allocations, (QuarterAmounts{0, 0, 0, 0}));
  EXPECT_EQ(in.ledger.whole.total_consumed, 0.0);
  // The 70 from Q1 is never consumed, so it is carried through the year and lapses at the end of
  // Q4.
  EXPECT_EQ(in.ledger.whole.quarterly[3].lapsed, 70.0);
}

// The streaming summary against the plain grouped queries that define the figures, on a
// table large enough to be read in several parallel parts, with ids that have gaps.
class InsightsAtScale : public InsightsOnDb {
 protected:
  void SetUp() override {
    InsightsOnDb::SetUp();
    // The fixed seed makes the table repeat from run to run, so a failure can be reproduced.
    std::mt19937 rng(5);
    auto pick = [&](const std::vector<std::optional<std::string>>& choices) {
      return choices[rng() % choices.size()];
    };
    // After trimming and upper-casing, two entries are DRUG and two are SURGICAL. The empty, null
    // and OTHER categories count in the totals but in neither category.
    const std::vector<std::optional<std::string>> categories = {"DRUG", "SURGICAL",   " drug ", "Surgical",
                                                                "",     std::nullopt, "OTHER"};
    // The padded q2 counts as Q2 in the ledger but keeps a label of its own in the quarter chart.
    // Q5 is a chart label too and belongs to no ledger quarter.
    const std::vector<std::optional<std::string>> quarters = {"Q1",   "Q2", "Q3",         "Q4",
                                                              " q2 ", "",   std::nullopt, "Q5"};
    // The year is trimmed but its case is kept when the ledger selects rows, so the padded form
    // belongs to FY 2024-25 and the lower-case one does not.
    const std::vector<std::optional<std::string>> years = {"FY 2024-25", " FY 2024-25 ", "fy 2024-25",
                                                           "FY 2023-24", "2022",         std::nullopt};
    auto db = storage::get_connection();
    // One transaction covers all the inserts; otherwise SQLite would commit each of the 90000 rows
    // separately.
    SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement insert(
        *db,
        "INSERT INTO pdf_records (source_file, source_page, ingested_at, medicine_name, category,"
        " quarter, fiscal_year, issue_number, issue_qty, cost, issue_date) VALUES (?, 1, 'x', ?, ?, ?, ?, ?, "
        "?, ?, ?)");
    // Binding without a value stores NULL. It cannot simply be skipped, because reset keeps the
    // earlier bindings and the row would inherit the value of the one before.
    auto bind = [&](int index, const std::optional<std::string>& v) {
      if (v)
        insert.bind(index, *v);
      else
        insert.bind(index);
    };
    for (int i = 0; i < kRows; ++i) {
      // An executed statement has to be reset before SQLite accepts new bindings for it.
      insert.reset();
      // Integer division puts 37 consecutive rows into one file: rows 0 to 36 into file0.pdf, row
      // 37 into file1.pdf.
      insert.bind(1, "file" + std::to_string(i / 37) + ".pdf");
      const unsigned n = rng() % 300;
      // 0 gives a blank name and 1 a null one. Multiples of 7 get a leading space, which the
      // charts must keep and the type counts must trim.
      bind(2, n == 0   ? std::optional<std::string>(" ")
              : n == 1 ? std::nullopt
                       : std::optional<std::string>((n % 7 ? "Item " : " Item ") + std::to_string(n)));
      bind(3, pick(categories));
      bind(4, pick(quarters));
      bind(5, pick(years));
      bind(6, "IV-" + std::to_string(i / 50));
      bind(7, std::to_string(rng() % 5000) + "." + std::to_string(rng() % 100));
      const unsigned c = rng() % 100;
      // About one cost in a hundred is not a number and as many are empty. The rest carry a
      // thousands comma, as in 12,345.6.
      bind(8, c == 0   ? std::optional<std::string>("N/A")
              : c == 1 ? std::optional<std::string>("")
                       : std::optional<std::string>(std::to_string(rng() % 90) + "," +
                                                    std::to_string(100 + rng() % 900) + "." +
                                                    std::to_string(rng() % 10)));
      // The dates run from 2024-10-10 to 2024-12-19, so the November range used in the test
      // selects some rows and leaves out others.
      bind(9, "2024-" + std::to_string(10 + rng() % 3) + "-1" + std::to_string(rng() % 10));
      insert.exec();
    }
    // The bounds are inclusive, so this removes a block of up to 11001 neighbouring ids and any
    // split of the table by id meets a stretch without rows.
    db->exec("DELETE FROM pdf_records WHERE id BETWEEN 20000 AND 31000");
    tx.commit();
  }

  static constexpr int kRows = 90000;
};

// Sums over many rows agree up to the order of the additions.
constexpr double kSumTolerance = 1e-3;

TEST_F(InsightsAtScale, AgreesWithTheGroupedQueries) {
  const std::string num_qty = numeric_expr("issue_qty");
  const std::string num_cost = numeric_expr("cost");
  const std::string cat = "UPPER(TRIM(COALESCE(category, '')))";
  const std::string name = "TRIM(COALESCE(medicine_name, ''))";
  Filters has_cost;
  has_cost.set("cost", std::string(storage::HAS_VALUE_FILTER_TOKEN));
  // The filters and range go to build_insights, the where text and params to the reference
  // queries. Both must describe the same rows, so change them together.
  struct Case {
    Filters filters;
    DateRange range;
    std::string where;  // the same selection in SQL
    storage::Params params;
  };
  // The first case selects every row. The second needs a cost that is not blank, which N/A still
  // satisfies, and a date in the first half of November.
  const Case cases[] = {
      {{}, {}, "1", {}},
      {has_cost,
       {"2024-11-01", "2024-11-15", "issue_date"},
       "TRIM(COALESCE(cost, '')) <> '' AND issue_date >= ? AND issue_date <= ?",
       {std::string("2024-11-01"), std::string("2024-11-15")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const Insights in = build_insights(c.filters, c.range, "FY 2024-25");
    // A CASE without ELSE yields NULL for rows of another category or with a blank name, and
    // COUNT(DISTINCT ...) skips NULL.
    const auto figures = storage::query(
        "SELECT COUNT(*), COUNT(DISTINCT CASE WHEN " + cat + " = 'DRUG' AND " + name + " <> '' THEN " + name +
            " END), COUNT(DISTINCT CASE WHEN " + cat + " = 'SURGICAL' AND " + name + " <> '' THEN " + name +
            " END), SUM(" + num_qty + "), SUM(" + num_cost + ") FROM pdf_records WHERE " + c.where,
        c.params);
    // Makes sure the selection is large, so that the agreement below is not that of two nearly
    // empty results.
    ASSERT_GT(figures[0].integer(0), 1000);
    EXPECT_EQ(in.total_rows, figures[0].integer(0));
    EXPECT_EQ(in.types_of_medicines, figures[0].integer(1));
    EXPECT_EQ(in.types_of_surgical, figures[0].integer(2));
    EXPECT_NEAR(in.total_quantity, figures[0].real(3), kSumTolerance);
    EXPECT_NEAR(in.total_cost, figures[0].real(4), kSumTolerance);

    const auto issues = storage::query(
        "SELECT COUNT(DISTINCT TRIM(issue_number)) FROM pdf_records WHERE " + c.where, c.params);
    EXPECT_EQ(in.issue_numbers.size(), static_cast<std::size_t>(issues[0].integer(0)));

    // Blank names are excluded by their trimmed form, but grouping uses the stored name, just as
    // the chart does.
    const auto medicines =
        storage::query("SELECT medicine_name, SUM(" + num_qty + ") AS v FROM pdf_records WHERE " + c.where +
                           " AND " + name + " <> '' GROUP BY medicine_name ORDER BY v DESC LIMIT 10",
                       c.params);
    ASSERT_EQ(in.charts.medicines.labels.size(), medicines.size());
    for (std::size_t i = 0; i < medicines.size(); ++i) {
      EXPECT_EQ(in.charts.medicines.labels[i], medicines[i].text(0)) << i;
      EXPECT_NEAR(in.charts.medicines.values[i], medicines[i].real(1), kSumTolerance) << i;
    }
    const auto surgical = storage::query(
        "SELECT medicine_name, SUM(" + num_qty + ") AS v FROM pdf_records WHERE " + c.where + " AND " + name +
            " <> '' AND " + cat + " = 'SURGICAL' GROUP BY medicine_name ORDER BY v DESC LIMIT 10",
        c.params);
    ASSERT_EQ(in.charts.surgical_items.labels.size(), surgical.size());
    for (std::size_t i = 0; i < surgical.size(); ++i) {
      EXPECT_EQ(in.charts.surgical_items.labels[i], surgical[i].text(0)) << i;
    }

    std::map<std::string, double> quarter_sql;
    // The null quarter gets a marker as its map key, which keeps it apart from the empty quarter.
    // The same marker is used for the label lookup below.
    for (const auto& row : storage::query("SELECT COALESCE(quarter, '<null>'), SUM(" + num_cost +
                                              ") FROM pdf_records WHERE " + c.where + " GROUP BY quarter",
                                          c.params)) {
      quarter_sql[row.text(0)] = row.real(1);
    }
    const auto& quarter = in.charts.quarter_cost;
    ASSERT_EQ(quarter.labels.size(), quarter_sql.size());
    EXPECT_EQ(quarter.labels[0], "Q1");
    EXPECT_EQ(quarter.labels[3], "Q4");
    for (std::size_t i = 0; i < quarter_sql.size(); ++i) {
      const std::string label = quarter.labels[i].value_or("<null>");
      // at() throws for a label the query did not return, so with the equal sizes checked above an
      // unknown label cannot slip through.
      EXPECT_NEAR(quarter.values[i], quarter_sql.at(label), kSumTolerance) << label;
    }

    std::map<std::string, std::int64_t> files_sql;
    for (const auto& row : storage::query(
             "SELECT source_file, COUNT(*) FROM pdf_records WHERE " + c.where + " GROUP BY source_file",
             c.params)) {
      files_sql[row.text(0)] = row.integer(1);
    }
    const auto& files = in.charts.source_files;
    ASSERT_EQ(files.labels.size(), files_sql.size());
    // Files with equal counts may come in any order. The counts are therefore looked up by name,
    // and only their descending order is checked.
    for (std::size_t i = 0; i < files_sql.size(); ++i) {
      EXPECT_EQ(files.values[i], files_sql.at(files.labels[i]));
      if (i) {
        EXPECT_GE(files.values[i - 1], files.values[i]);
      }
    }

    // The ledger counts every row of the year, whatever the selection.
    const Consumption expected = [&] {
      // Built from the year alone, without the where text of the case, so both cases must lead to
      // the same ledger. The service charge is applied to each file and quarter group; the issued
      // amounts are the same sums without it.
      Consumption out;
      for (const auto& row : storage::query("SELECT UPPER(TRIM(COALESCE(quarter, ''))), SUM(" + num_cost +
                                            ") FROM pdf_records"
                                            " WHERE TRIM(COALESCE(fiscal_year, '')) = 'FY 2024-25' GROUP BY "
                                            "source_file, TRIM(COALESCE(quarter, ''))")) {
        // The quarter is compared after trimming and upper-casing. Blank quarters and Q5 match
        // none of the four and add nothing.
        for (std::size_t q = 0; q < 4; ++q)
          if (row.text(0) == QUARTERS[q]) {
            out.whole[q] += row.real(1) * 1.07;
            out.whole_issued[q] += row.real(1);
          }
      }
      for (const auto& row :
           storage::query("SELECT " + cat + ", UPPER(TRIM(COALESCE(quarter, ''))), SUM(" + num_cost +
                          ") FROM pdf_records"
                          " WHERE TRIM(COALESCE(fiscal_year, '')) = 'FY 2024-25' GROUP BY source_file, " +
                          cat + ", TRIM(COALESCE(quarter, ''))")) {
        // Other categories get a null target, which ends the loop below before its first pass.
        // That is also why issued may point to the surgical amounts for them: nothing is written
        // through it.
        QuarterAmounts* target = row.text(0) == "DRUG"       ? &out.drug
                                 : row.text(0) == "SURGICAL" ? &out.surgical
                                                             : nullptr;
        QuarterAmounts* issued = row.text(0) == "DRUG" ? &out.drug_issued : &out.surgical_issued;
        for (std::size_t q = 0; q < 4 && target; ++q)
          if (row.text(1) == QUARTERS[q]) {
            (*target)[q] += row.real(2) * 1.07;
            (*issued)[q] += row.real(2);
          }
      }
      return out;
    }();
    for (std::size_t q = 0; q < 4; ++q) {
      // Each quarter must have some consumption, or the comparisons could agree on zero.
      ASSERT_GT(expected.whole[q], 0);
      EXPECT_NEAR(in.ledger.whole.quarterly[q].consumed_raw, expected.whole[q], kSumTolerance) << q;
      EXPECT_NEAR(in.ledger.drug.quarterly[q].consumed_raw, expected.drug[q], kSumTolerance) << q;
      EXPECT_NEAR(in.ledger.surgical.quarterly[q].consumed_raw, expected.surgical[q], kSumTolerance) << q;
      EXPECT_NEAR(in.ledger.whole.issued_cost[q], expected.whole_issued[q], kSumTolerance) << q;
      EXPECT_NEAR(in.ledger.drug.issued_cost[q], expected.drug_issued[q], kSumTolerance) << q;
      EXPECT_NEAR(in.ledger.surgical.issued_cost[q], expected.surgical_issued[q], kSumTolerance) << q;
    }
    // The ledger built on its own has to match the one inside the insights. Q2 is the quarter that
    // also collects the padded lower-case spelling.
    const auto standalone = build_budget_ledger("FY 2024-25");
    EXPECT_NEAR(standalone.whole.quarterly[1].consumed_raw, expected.whole[1], kSumTolerance);
    EXPECT_EQ(in.available_fiscal_years, get_budget_fiscal_year_options());
  }
}

class InsightsRoute : public ::testing::Test {
 protected:
  // The constructor body runs after all members are set up, so the schema exists when the rows are
  // inserted. The rows give two for FY 2024-25, one of them without a cost, and one for FY
  // 2023-24.
  InsightsRoute() : server_(testing::make_analysis_application(std::filesystem::current_path())) {
    insert_row(
        {{"medicine_name", "Gauze"}, {"cost", "100"}, {"quarter", "Q1"}, {"fiscal_year", "FY 2024-25"}},
        "a.pdf");
    insert_row({{"medicine_name", "Gauze"}, {"cost", "40"}, {"quarter", "Q2"}, {"fiscal_year", "FY 2023-24"}},
               "b.pdf");
    insert_row(
        {{"medicine_name", "Paracetamol"}, {"cost", ""}, {"quarter", "Q1"}, {"fiscal_year", "FY 2024-25"}},
        "c.pdf");
  }

  ordered_json get(const std::string& query) {
    auto res = server_.client().Get("/api/insights" + query);
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // and a null JSON value is returned.
    if (!res) {
      ADD_FAILURE() << "no answer for " << query;
      return {};
    }
    EXPECT_EQ(res->status, 200) << query;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << query;
    return ordered_json::parse(res->body);
  }

  kav::testing::TempRunDir run_;  // first: the server's run directory
  // The comma expression runs the schema setup as part of member initialisation, after run_ and
  // before server_. Members are initialised in the order they are declared, so moving this line
  // changes when the schema is created.
  int schema_ = (storage::init_dynamic_schema(), 0);
  kav::testing::AppServer server_;
};

TEST_F(InsightsRoute, RequestParametersSelectRowsAndBudgetYear) {
  const std::string today = normalise::current_fiscal_year();
  struct Case {
    std::string query;
    int total_rows;
    std::string ledger_year;
  };
  // With no parameter all three rows count. Asking for a cost keeps the rows with 100 and 40.
  // Neither f_source_file nor f_nosuch narrows the result, so both Gauze rows remain, and names
  // are matched with their case, so gauze finds none.
  const Case cases[] = {
      {"", 3, today},
      {"?budget_fy=" + shell::url_encode(" fy2024/2025 "), 2, "FY 2024-25"},
      // The budget year overrides a fiscal-year filter; a readable filter alone sets both.
      {"?budget_fy=FY%202024-25&f_fiscal_year=FY%202023-24", 2, "FY 2024-25"},
      {"?f_fiscal_year=fy%202023-2024", 1, "FY 2023-24"},
      // An unreadable budget year is no filter and leaves the ledger on today's year.
      {"?budget_fy=2024", 3, today},
      {"?hf_cost=1", 2, today},
      {"?f_medicine_name=Gauze&f_source_file=a.pdf&f_nosuch=1", 2, today},
      {"?f_medicine_name=gauze", 0, today},
  };
  for (const auto& c : cases) {
    const ordered_json in = get(c.query);
    EXPECT_EQ(in["total_rows"], c.total_rows) << c.query;
    EXPECT_EQ(in["current_fiscal_year"], c.ledger_year) << c.query;
  }
  const ordered_json in = get("?budget_fy=FY%202024-25");
  // Only the 100 in Q1 has a cost, giving 107 with the charge. The ledger amount is not rounded
  // and needs a tolerance; the total with service is rounded to hundredths and can be compared
  // exactly.
  EXPECT_NEAR(in["budget"]["quarterly"][0]["consumed_raw"].get<double>(), 107, 1e-9);
  EXPECT_EQ(in["total_cost_with_service"], 107.0);
}

}  // namespace
}  // namespace kav::analysis
