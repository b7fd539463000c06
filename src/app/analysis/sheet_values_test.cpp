#include "app/analysis/sheet_values.hpp"

#include <gtest/gtest.h>

#include "app/analysis/amount_limit.hpp"
#include "app/analysis/analysis_test_support.hpp"
#include "app/storage/db.hpp"

namespace kav::analysis {
namespace {

class SheetValues : public testing::AnalysisDb {};

// An amount cell holds what the page counts for the text, and a text the page counts as 0
// without a number in it stays text: the sum of the cells is the page's total.
TEST_F(SheetValues, AmountsAreWhatThePageCountsAndOtherTextStaysText) {
  struct Case {
    const char* stored;
    std::optional<double> cell;
  };
  const Case cases[] = {
      {"5300", 5300},
      {"5,300.00", 5300},
      {" 1,23,456.50 ", 123456.5},  // Indian grouping, blanks around
      {"-3.5", -3.5},
      {".5", 0.5},
      {"0", 0},
      {"0.00", 0},
      {"1e3", 1000},   // a form SQLite reads
      {"500/-", 500},  // the page reads the number in front, so the cell does
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"Rs. 500", std::nullopt},  // the page counts 0
      {"\xE2\x82\xB9"
       "5,300",
       std::nullopt},          // a rupee sign: the page counts 0
      {"1e20", std::nullopt},  // beyond the largest amount the page counts
      {"99999999999999999999", std::nullopt},
      {"nan", std::nullopt},
  };
  auto db = storage::open_read_connection();
  AmountReader amount(*db);
  NumericTextReader page(*db);
  for (const Case& c : cases) {
    const std::optional<double> cell = amount(c.stored);
    EXPECT_EQ(cell, c.cell) << c.stored;
    EXPECT_EQ(cell.value_or(0), countable(page(c.stored))) << c.stored;
  }
}

TEST(SheetDates, IsoAndReadableDatesBecomeSerialsOtherTextStaysText) {
  struct Case {
    const char* stored;
    std::optional<double> serial;
  };
  const Case cases[] = {
      {"2024-04-15", 45397},        {"15/04/2024", 45397},        {" 15-Apr-2024 ", 45397},
      {"2024-02-29", 45351},        {"1900-03-01", 61},           {"9999-12-31", 2958465},
      {"1900-02-28", std::nullopt},  // the date system numbers these one day off
      {"1899-12-31", std::nullopt}, {"2023-02-29", std::nullopt}, {"Mar-2024", std::nullopt},
      {"03/2026", std::nullopt},    {"", std::nullopt},           {"soon", std::nullopt},
  };
  DateReader date;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from what was read
    for (const Case& c : cases) EXPECT_EQ(date(c.stored), c.serial) << c.stored << " pass " << pass;
  }
}

}  // namespace
}  // namespace kav::analysis
