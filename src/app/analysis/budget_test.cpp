#include "app/analysis/budget.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/analysis/analysis_test_support.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/storage/schema.hpp"
#include "app/storage/settings.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::analysis {
namespace {

using testing::insert_row;

TEST(BudgetSettingKey, SlugOfTheFiscalYearText) {
  struct Case {
    const char* fiscal_year;
    const char* key;
  };
  const Case cases[] = {
      {"FY 2024-25", "manual_budget_medicine_q1__FY_2024_25"},
      {"  fy 2024/25\t", "manual_budget_medicine_q1__FY_2024_25"},
      {"--FY  2024--25!!", "manual_budget_medicine_q1__FY_2024_25"},
      {"", "manual_budget_medicine_q1"},
      {" -/ ", "manual_budget_medicine_q1"},
      // A non-ASCII run is one separator like any other.
      {"FY\u00a0\u20142024", "manual_budget_medicine_q1__FY_2024"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(budget_setting_key("manual_budget_medicine_q1", c.fiscal_year), c.key) << c.fiscal_year;
  }
}

TEST(ParseNonNegativeNumber, AcceptedAmounts) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"1,50,000", 150000},
      {"  2,500.75  ", 2500.75},
      {"", 0},
      {" ,,, ", 0},  // only commas
      {"1_000", 1000},
      {"1_0.2_5", 10.25},
      {"1e3", 1000},
      {"2.5E-2", 0.025},
      {"1e1_0", 1e10},
      {"+5", 5},
      {".5", 0.5},
      {"5.", 5},
      {"0", 0},
      {"1e-400", 0},
      {"007", 7},
      {"1,00,00,00,00,00,000", 1e13},  // ten lakh crore, the largest amount
      {"1e13", 1e13},
      // a decimal digit of any script is a digit
      {"\u0661\u0662\u0665\u0660\u0660", 12500},            // Arabic-Indic
      {"\u0968,\u096B\u0966\u0966.\u096D\u096B", 2500.75},  // Devanagari
      {"\uFF11_\uFF10\uFF10\uFF10", 1000},                  // full-width
      {"1\u0665e\u0662", 1500},                             // mixed scripts
      // the rupee marks written around an amount
      {"₹ 4,00,000", 400000},
      {"₹100", 100},
      {"Rs. 400000", 400000},
      {"rs.400000", 400000},
      {"RS 4,00,000", 400000},
      {"Rs400000", 400000},
      {"INR 2,500.75", 2500.75},
      {"inr1e3", 1000},
      {"4,00,000/-", 400000},
      {" ₹ 4,00,000 /- ", 400000},
      {"Rs. 1_000/-", 1000},
      {"Rs..5", 0.5},  // the point after Rs belongs to the sign
      {"₹ 0", 0},
  };
  for (const auto& c : cases) {
    const auto value = parse_non_negative_number(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(*value, c.value) << c.text;
  }
}

TEST(ParseNonNegativeNumber, RefusedAmounts) {
  const char* cases[] = {"-5", "abc", "1e400", "inf", "nan", "infinity", "1__000", "_1", "1_", "1._5", "1_.5",
                         "1e", "e5", ".", "1.2.3", "1 2", "--5", "0x10", "5%", "1e+", "-0.5", "1e_5", "+",
                         "1, 000",
                         // a rupee mark around something that is still no amount, or alone
                         "₹", "Rs", "Rs.", "INR", "/-", "₹ /-", "₹ ,,", "₹-5", "-₹5", "₹₹5", "Rs. Rs 5",
                         "5/-/-", "5 ₹", "USD 5", "$5", "Rupees 5", "Rsx5", "5/", "5-", "4,00,000x", "₹ 1e16",
                         // blanks left between the commas are no number
                         ",  ,", " , ,, ",
                         // digits only: superscripts and Roman numerals are not
                         "\u00B2", "\u2163",
                         // beyond ten lakh crore: sums of such amounts could overflow
                         "10000000000001", "1.0000001e13", "1e16", "1e308"};
  for (const char* text : cases) {
    EXPECT_FALSE(parse_non_negative_number(text).has_value()) << text;
  }
}

TEST(StripCurrencyMarks, RemovesOneLeadingSignAndOneTrailingDash) {
  struct Case {
    const char* text;
    const char* number;
    bool marked;
  };
  const Case cases[] = {
      {"  4,00,000 ", "4,00,000", false},
      {"₹ 4,00,000", "4,00,000", true},
      {"₹\u00a04,00,000", "4,00,000", true},  // a no-break space after the sign
      {"Rs. 5", "5", true},
      {"rS5", "5", true},
      {"Inr 5", "5", true},
      {"5/-", "5", true},
      {"Rs 5 /-", "5", true},
      {"Rs", "", true},
      {"/-", "", true},
      {"₹₹ 5", "₹ 5", true},   // one sign only
      {"5/-/-", "5/-", true},  // one dash only
      {"5 ₹", "5 ₹", false},   // the sign goes in front
      {"-₹5", "-₹5", false},
      {"abc", "abc", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    const UnmarkedAmount amount = strip_currency_marks(c.text);
    EXPECT_EQ(amount.number, c.number) << c.text;
    EXPECT_EQ(amount.marked, c.marked) << c.text;
  }
}

TEST(ReadBudgetAmount, ReadsEverySavedFormAndFallsBackToZero) {
  EXPECT_DOUBLE_EQ(read_budget_amount("1500.0"), 1500);
  EXPECT_DOUBLE_EQ(read_budget_amount("10000000000000.0"), 1e13);
  // Amounts beyond the largest, saved by an older version, count as none, so that no sum of
  // them overflows.
  for (const char* beyond : {"1e+16", "1e308", "1.7976931348623157e+308", "-1e14"})
    EXPECT_DOUBLE_EQ(read_budget_amount(beyond), 0) << beyond;
  EXPECT_DOUBLE_EQ(read_budget_amount("1e-05"), 1e-05);
  EXPECT_DOUBLE_EQ(read_budget_amount(" 2,500.5 "), 2500.5);
  EXPECT_DOUBLE_EQ(read_budget_amount("-20"), -20);
  EXPECT_DOUBLE_EQ(read_budget_amount("abc"), 0);
  EXPECT_DOUBLE_EQ(read_budget_amount("1e400"), 0);
  EXPECT_DOUBLE_EQ(read_budget_amount(""), 0);
}

class BudgetStore : public ::testing::Test {
 protected:
  void SetUp() override { storage::init_dynamic_schema(); }
  kav::testing::TempRunDir run_dir_;
};

TEST_F(BudgetStore, PerYearKeyWinsAndIsReturnedAsStored) {
  storage::save_setting("manual_budget_medicine_q1", "999.0");
  storage::save_setting("manual_budget_medicine_q1__FY_2024_25", " 12.5 ");
  storage::save_setting("manual_budget_medicine_q2__FY_2024_25", "0.0");
  storage::save_setting("manual_budget_medicine_q2", "500.0");
  insert_row({{"fiscal_year", "FY 2024-25"}}, "a.pdf");

  EXPECT_EQ(get_budget_setting_for_fy("manual_budget_medicine_q1", "fy2024/2025"), " 12.5 ");
  // 0.0 is a saved amount: the legacy key does not stand in for it.
  EXPECT_EQ(get_budget_setting_for_fy("manual_budget_medicine_q2", "FY 2024-25"), "0.0");
}

TEST_F(BudgetStore, LegacyKeyOnlyForTheLatestIngestedYear) {
  storage::save_setting("manual_budget_surgical_q3", "700.0");
  storage::save_setting("manual_budget_surgical_q3__FY_2023_24", "   ");  // blank: unset
  insert_row({{"fiscal_year", " FY 2023-24 "}}, "a.pdf");
  insert_row({{"fiscal_year", "FY 2022-23"}}, "b.pdf");
  insert_row({{"fiscal_year", "not a year"}}, "c.pdf");

  EXPECT_EQ(latest_ingested_fiscal_year(), "FY 2023-24");
  EXPECT_EQ(get_budget_setting_for_fy("manual_budget_surgical_q3", "FY 2023-24"), "700.0");
  EXPECT_EQ(get_budget_setting_for_fy("manual_budget_surgical_q3", "FY 2022-23"), "0");
  EXPECT_EQ(get_budget_setting_for_fy("manual_budget_surgical_q3", "FY 2022-23", "none"), "none");
  // An unreadable year reads the un-suffixed key itself.
  EXPECT_EQ(get_budget_setting_for_fy("manual_budget_surgical_q3", "2023"), "700.0");
}

TEST_F(BudgetStore, FiscalYearOptionsNewestFirstWithTheCurrentYear) {
  const std::string today = normalise::current_fiscal_year();
  EXPECT_EQ(get_budget_fiscal_year_options(), std::vector<std::string>{today});
  EXPECT_EQ(latest_ingested_fiscal_year(), "");

  insert_row({{"fiscal_year", "FY 2019-20"}}, "a.pdf");
  insert_row({{"fiscal_year", " fy2021/22 "}}, "b.pdf");
  insert_row({{"fiscal_year", "FY 2021-22"}}, "c.pdf");
  insert_row({{"fiscal_year", "2020"}}, "d.pdf");
  insert_row({{"fiscal_year", ""}}, "e.pdf");
  insert_row({}, "f.pdf");
  insert_row({{"fiscal_year", today}}, "g.pdf");

  const std::vector<std::string> expected = {today, "FY 2021-22", "FY 2019-20"};
  EXPECT_EQ(get_budget_fiscal_year_options(), expected);
  EXPECT_EQ(latest_ingested_fiscal_year(), today);
}

}  // namespace
}  // namespace kav::analysis
