/*
 * Checks the path from a URL-encoded query to filters, and from filters to the rows that SQL
 * selects. The request and fiscal-year tests are tables of cases that need no database rows, while
 * the SQL tests insert a few rows and compare the matching ids. The last test runs the numeric
 * expression over stored texts and compares the sums SQLite would see with expected numbers.
 */
#include "app/analysis/filters.hpp"

#include <gtest/gtest.h>

#include "app/analysis/analysis_test_support.hpp"
#include "app/storage/columns.hpp"

namespace kav::analysis {
namespace {

using testing::AnalysisDb;
using testing::insert_row;
using Entries = std::vector<Filters::Entry>;

const std::string TOKEN(storage::HAS_VALUE_FILTER_TOKEN);

// Holds neither source_file nor id, which the tests below use as names that must be ignored.
ValidColumns fixed_columns() {
  return {storage::FIXED_DATA_COLUMNS.begin(), storage::FIXED_DATA_COLUMNS.end()};
}

// Goes through set, so a column listed twice would keep its first place and take its last value.
Filters filters_of(const Entries& entries) {
  Filters f;
  for (const auto& [c, v] : entries) f.set(c, v);
  return f;
}

TEST(BuildFilters, RequestParametersBecomeFilters) {
  struct Case {
    const char* query;
    Entries expected;
  };
  // Expected entries are compared in order. With supplier, cost and quarter sent and hf_cost on,
  // cost becomes the token but stays second; hf_expiry_date has no earlier entry to replace, so it
  // is appended.
  const Case cases[] = {
      {"f_medicine_name=", {}},
      {"f_medicine_name=+", {{"medicine_name", " "}}},  // one blank is a value, kept as sent
      {"f_issue_qty=+5+", {{"issue_qty", " 5 "}}},
      {"f_source_file=a.pdf&f_nope=1&f_=x&source_file=y", {}},
      {"f_cost=5&hf_cost=on", {{"cost", TOKEN}}},
      {"f_supplier=S&f_cost=5&f_quarter=Q2&hf_cost=1",
       {{"supplier", "S"}, {"cost", TOKEN}, {"quarter", "Q2"}}},
      {"f_supplier=S&hf_expiry_date=1", {{"supplier", "S"}, {"expiry_date", TOKEN}}},
      {"hf_medicine_name=1&hf_supplier=1", {}},
      {"f_supplier=__HAS_VALUE__", {{"supplier", TOKEN}}},
      {"f_quarter=Q2&f_supplier=S&f_quarter=Q3", {{"quarter", "Q2"}, {"supplier", "S"}}},
      {"f_supplier=&f_supplier=B", {}},  // only the first value counts
      {"hf_cost=&hf_cost=1", {}},
  };
  for (const auto& c : cases) {
    const Filters f = build_filters_from_request(shell::Params::parse_urlencoded(c.query), fixed_columns());
    // Streams the query so that a failure names its case.
    EXPECT_EQ(f.entries(), c.expected) << c.query;
  }
}

// Neither the exact value nor the switch for cost gets through, because cost is missing from this
// shorter list.
TEST(BuildFilters, HasValueSwitchNeedsAValidColumn) {
  const ValidColumns valid{"medicine_name", "supplier"};
  const Filters f =
      build_filters_from_request(shell::Params::parse_urlencoded("hf_cost=1&f_supplier=S&f_cost=3"), valid);
  EXPECT_EQ(f.entries(), (Entries{{"supplier", "S"}}));
}

TEST(DateFilters, TrimmedWithIssueDateFallback) {
  struct Case {
    const char* query;
    ValidColumns valid;
    DateRange expected;
  };
  // "%E3%80%80" decodes to an ideographic space, which is trimmed like an ordinary blank. The "x"
  // left over shows that date texts are not checked. The last case has no issue_date to fall back
  // on, so the column ends up empty.
  const Case cases[] = {
      {"", fixed_columns(), {"", "", "issue_date"}},
      {"from_date=+2024-01-01+&to_date=%E3%80%80x&date_column=+expiry_date",
       fixed_columns(),
       {"2024-01-01", "x", "expiry_date"}},
      {"date_column=source_file&to_date=2024-12-31", fixed_columns(), {"", "2024-12-31", "issue_date"}},
      {"date_column=nope", {"expiry_date"}, {"", "", ""}},
  };
  for (const auto& c : cases) {
    const DateRange r = get_date_filters_from_request(shell::Params::parse_urlencoded(c.query), c.valid);
    EXPECT_EQ(r.from_date, c.expected.from_date) << c.query;
    EXPECT_EQ(r.to_date, c.expected.to_date) << c.query;
    EXPECT_EQ(r.date_column, c.expected.date_column) << c.query;
  }
}

TEST(ApplyBudgetYear, RequestedYearWinsOverFilteredYear) {
  struct Case {
    Entries filters;
    const char* budget_fy;
    Entries expected;
    const char* active;
  };
  // A lone year names the fiscal year that ends in it: "2024" gives "FY 2023-24". The filter is
  // rewritten in place if there is one, and otherwise appended after supplier.
  const Case cases[] = {
      {{}, "", {}, ""},
      {{{"fiscal_year", "FY 2023-24"}}, "fy2024-2025", {{"fiscal_year", "FY 2024-25"}}, "FY 2024-25"},
      {{{"fiscal_year", "fy 2023-24"}, {"supplier", "S"}},
       "2024",
       {{"fiscal_year", "FY 2023-24"}, {"supplier", "S"}},
       "FY 2023-24"},
      {{{"fiscal_year", "garbage"}}, "", {{"fiscal_year", "garbage"}}, ""},
      {{{"supplier", "S"}}, "FY 2024-25", {{"supplier", "S"}, {"fiscal_year", "FY 2024-25"}}, "FY 2024-25"},
  };
  for (const auto& c : cases) {
    const Filters original = filters_of(c.filters);
    const BudgetScope scope = apply_budget_fy_to_filters(original, c.budget_fy);
    EXPECT_EQ(scope.filters.entries(), c.expected) << c.budget_fy;
    EXPECT_EQ(scope.active_fy, c.active) << c.budget_fy;
    // The function must work on a copy, so the caller's filters have to compare equal afterwards.
    EXPECT_EQ(original, filters_of(c.filters));
  }
}

class FilterSql : public AnalysisDb {
 protected:
  void SetUp() override {
    AnalysisDb::SetUp();
    // The trailing numbers are the ids the tests expect, so the order of the inserts matters.
    // Columns not named in a row are null, such as supplier in rows 3 to 5.
    insert_row({{"medicine_name", " "}, {"cost", ""}, {"supplier", "S"}});                  // 1
    insert_row({{"medicine_name", "Para"}, {"cost", "  "}, {"supplier", "s"}});             // 2
    insert_row({{"medicine_name", "Para"}, {"cost", "12"}, {"issue_date", "2024-05-01"}});  // 3
    insert_row({{"medicine_name", "para"}, {"cost", "\t"}, {"issue_date", "2024-06-30"}});  // 4
    insert_row({{"cost", "100.00"}, {"issue_date", "2024-07-01"}});                         // 5
  }

  // Runs both builders on the same two lists, as a real query does, so a value bound out of step
  // would show up as wrong ids. Sorting by id gives a fixed order to compare.
  std::vector<std::int64_t> matching(const Entries& filters, const DateRange& range = {}) {
    std::vector<std::string> clauses;
    storage::Params params;
    add_filter_clauses(clauses, params, filters_of(filters), fixed_columns());
    add_date_range_clause(clauses, params, range, fixed_columns());
    std::vector<std::int64_t> ids;
    for (const auto& row :
         storage::query("SELECT id FROM pdf_records" + where_sql(clauses) + " ORDER BY id", params)) {
      ids.push_back(row.integer(0));
    }
    return ids;
  }
};

TEST_F(FilterSql, ExactAndHasValueConditions) {
  using Ids = std::vector<std::int64_t>;
  EXPECT_EQ(matching({{"medicine_name", " "}}), (Ids{1}));
  EXPECT_EQ(matching({{"medicine_name", "Para"}}), (Ids{2, 3}));  // letter case counts
  // Row 1 holds an empty text and row 2 two blanks, which both trim to nothing; the tab in row 4
  // survives TRIM and counts as a value.
  EXPECT_EQ(matching({{"cost", TOKEN}}), (Ids{3, 4, 5}));         // only blanks are trimmed
  EXPECT_EQ(matching({{"cost", "100"}}), (Ids{}));                // text, not number
  EXPECT_EQ(matching({{"cost", "100.00"}}), (Ids{5}));
  EXPECT_EQ(matching({{"supplier", TOKEN}}), (Ids{1, 2}));  // null has no value
  // Conditions are combined with AND: the name alone gives 2 and 3, the cost alone 3, 4 and 5, and
  // only row 3 is in both.
  EXPECT_EQ(matching({{"medicine_name", "Para"}, {"cost", TOKEN}}), (Ids{3}));
  // A column outside the valid ones adds no condition (and never reaches the SQL).
  EXPECT_EQ(matching({{"source_file", "x"}, {"id\" OR 1=1 --", "x"}}), (Ids{1, 2, 3, 4, 5}));
}

TEST_F(FilterSql, DateRangeBoundsAreInclusive) {
  using Ids = std::vector<std::int64_t>;
  // Rows 3 and 4 lie exactly on the two bounds, so a strict comparison would lose them.
  EXPECT_EQ(matching({}, {"2024-05-01", "2024-06-30", "issue_date"}), (Ids{3, 4}));
  EXPECT_EQ(matching({}, {"", "2024-06-30", "issue_date"}), (Ids{3, 4}));  // null never matches
  EXPECT_EQ(matching({}, {"2024-07-01", "", "issue_date"}), (Ids{5}));
  // Bounds in reverse order are not swapped; they match nothing.
  EXPECT_EQ(matching({}, {"2024-07-01", "2024-05-01", "issue_date"}), (Ids{}));
  EXPECT_EQ(matching({}, {"", "", "issue_date"}), (Ids{1, 2, 3, 4, 5}));
  // The column is not a valid one, so the range is ignored and all rows come back.
  EXPECT_EQ(matching({}, {"2024-07-01", "", "source_file"}), (Ids{1, 2, 3, 4, 5}));
}

class NumericExpr : public AnalysisDb {};

TEST_F(NumericExpr, ReadsStoredTextAsSQLiteCastDoes) {
  storage::execute("CREATE TABLE t (k INTEGER, v TEXT)");
  // CAST reads the leading number and ignores the rest, so "100/-" gives 100, while text that
  // starts with another sign gives 0. "12 345" becomes 12345 only because blanks are removed
  // first. The literal before "50" is split so that its hex escape does not swallow those digits.
  const std::vector<std::pair<storage::Value, double>> cases = {
      {std::string("1,250.50"), 1250.5},
      {std::string("12 345"), 12345.0},
      {nullptr, 0.0},
      {std::string(""), 0.0},
      {std::string("100/-"), 100.0},
      {std::string("2.5 kg"), 2.5},
      {std::string("-7"), -7.0},
      {std::string("1.5e3"), 1500.0},
      {std::string("N/A"), 0.0},
      {std::string("\xE2\x82\xB9"
                   "50"),
       0.0},
      {std::string("\t 42"), 42.0},
      {std::string("1,00,000"), 100000.0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The case index is stored as k, so sorting by k lines the rows up with the cases.
    storage::execute("INSERT INTO t VALUES (?, ?)", {static_cast<std::int64_t>(i), cases[i].first});
  }
  const auto rows = storage::query("SELECT k, " + numeric_expr("v") + " FROM t ORDER BY k");
  // Must stop the test on a mismatch, since the loop below indexes rows by case number.
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i].at(1), storage::Value(cases[i].second)) << "case " << i;
  }
}

}  // namespace
}  // namespace kav::analysis
