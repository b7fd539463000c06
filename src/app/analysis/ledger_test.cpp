/*
 * Checks the ledger on two levels. The CarryForward tests feed quarter amounts straight into
 * carry_forward and need no database. The LedgerStore tests save budget settings and insert rows,
 * then call build_budget_ledger, which covers the year filter, the grouping, the service charge
 * and the fallback to legacy keys. Expected rows are written out as numbers, so a changed rule
 * shows up in the quarter and column where it first matters.
 */
#include "app/analysis/ledger.hpp"

#include <gtest/gtest.h>

#include "app/analysis/analysis_test_support.hpp"
#include "app/analysis/budget.hpp"
#include "app/storage/schema.hpp"
#include "app/storage/settings.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::analysis {
namespace {

using testing::insert_row;

// allocated, carry_in, available_before_consume, consumed_raw, consumed, overused, available, lapsed
using Expected = std::array<std::array<double, 8>, 4>;

// Compares the eight amounts of each quarter in the column order of Expected; a failure names the
// ledger, the quarter and the column index.
void expect_rows(const LedgerTotals& totals, const Expected& expected, const char* what) {
  for (std::size_t q = 0; q < 4; ++q) {
    const LedgerRow& row = totals.quarterly[q];
    SCOPED_TRACE(std::string(what) + " " + row.quarter);
    EXPECT_EQ(row.quarter, QUARTERS[q]);
    const double actual[8] = {row.allocated,    row.carry_in, row.available_before_consume,
                              row.consumed_raw, row.consumed, row.overused,
                              row.available,    row.lapsed};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(actual[i], expected[q][i], 1e-6) << i;
  }
}

TEST(CarryForward, FourthQuarterChargesOnlyWhatIsAvailable) {
  // The DRUG ledger of the worked example: Q4 opens at 36700 and consumes 42800.
  const auto t = carry_forward({60000, 60000, 60000, 60000}, {42800, 107000, 53500, 42800});
  // Q1 leaves 60000 - 42800 = 17200. Q2 then opens at 77200, spends 107000 and hands on -29800,
  // and Q3 closes at 30200 - 53500 = -23300.
  expect_rows(t,
              {{{60000, 0, 60000, 42800, 42800, 0, 17200, 0},
                {60000, 17200, 77200, 107000, 107000, 29800, -29800, 0},
                {60000, -29800, 30200, 53500, 53500, 23300, -23300, 0},
                {60000, -23300, 36700, 42800, 36700, 0, 0, 0}}},
              "cap");
  EXPECT_NEAR(t.total_allocated, 240000, 1e-6);
  // Q4 adds its capped 36700 rather than 42800: 42800 + 107000 + 53500 + 36700 = 240000.
  EXPECT_NEAR(t.total_consumed, 240000, 1e-6);
  EXPECT_NEAR(t.total_available, 0, 1e-6);
}

TEST(CarryForward, DeficitLargerThanTheFourthQuarterAllocation) {
  const auto t = carry_forward({10000, 0, 0, 10000}, {35000, 0, 0, 5000});
  // The 25000 overspent in Q1 passes unchanged through two empty quarters. Q4 opens at 10000 -
  // 25000 = -15000, so its 5000 is not charged and the deficit stays.
  expect_rows(t,
              {{{10000, 0, 10000, 35000, 35000, 25000, -25000, 0},
                {0, -25000, -25000, 0, 0, 25000, -25000, 0},
                {0, -25000, -25000, 0, 0, 25000, -25000, 0},
                {10000, -25000, -15000, 5000, 0, 15000, -15000, 0}}},
              "deficit");
  EXPECT_NEAR(t.total_consumed, 35000, 1e-6);
  EXPECT_NEAR(t.total_available, -15000, 1e-6);  // the Q4 available when nothing lapses
}

TEST(CarryForward, NoAllocationsOrNoConsumption) {
  const auto spent = carry_forward({0, 0, 0, 0}, {100, 50, 0, 30});
  // The deficits add up, 100 in Q1 and 50 in Q2, and reach Q4 as -150, where the cost of 30 is
  // left uncharged.
  EXPECT_NEAR(spent.quarterly[1].available, -150, 1e-9);
  EXPECT_NEAR(spent.quarterly[1].overused, 150, 1e-9);
  EXPECT_NEAR(spent.quarterly[3].consumed, 0, 1e-9);  // Q4 charges nothing
  EXPECT_NEAR(spent.quarterly[3].available, -150, 1e-9);
  EXPECT_NEAR(spent.total_consumed, 150, 1e-9);

  const auto unused = carry_forward({100, 200, 300, 400}, {0, 0, 0, 0});
  // 100 + 200 + 300 carry into Q4; with its own 400 the 1000 left over lapses, so available ends
  // at 0.
  EXPECT_NEAR(unused.quarterly[3].carry_in, 600, 1e-9);
  EXPECT_NEAR(unused.quarterly[3].lapsed, 1000, 1e-9);
  EXPECT_NEAR(unused.quarterly[3].available, 0, 1e-9);
  EXPECT_NEAR(unused.total_available, 1000, 1e-9);  // the Q4 lapsed when money is left
}

class LedgerStore : public ::testing::Test {
 protected:
  // The run_dir_ member is constructed before SetUp is called, so it exists by the time the schema
  // is created.
  void SetUp() override { storage::init_dynamic_schema(); }

  // Writes the same two amounts into all four quarters. The suffix picks the keys: "__FY_2024_25"
  // for one year, an empty one for the legacy keys.
  static void save_year(const std::string& suffix, double medicine, double surgical) {
    for (std::size_t q = 0; q < 4; ++q) {
      storage::save_setting(std::string(MEDICINE_BUDGET_KEYS[q]) + suffix, std::to_string(medicine));
      storage::save_setting(std::string(SURGICAL_BUDGET_KEYS[q]) + suffix, std::to_string(surgical));
    }
  }

  kav::testing::TempRunDir run_dir_;
};

TEST_F(LedgerStore, WorkedExampleWholeBudgetAndBothCategories) {
  save_year("__FY_2024_25", 60000, 40000);
  const std::string fy = "FY 2024-25";
  // Cost sums per file as in the example; some split over rows and spellings.
  insert_row({{"fiscal_year", fy}, {"quarter", "Q1"}, {"category", "DRUG"}, {"cost", "25,000.00"}}, "A.pdf");
  // The blanks around the year are trimmed in the query, so this row joins the one above: 25000 +
  // 15000 = 40000, or 42800 with the service charge.
  insert_row({{"fiscal_year", " FY 2024-25 "}, {"quarter", "Q1"}, {"category", "DRUG"}, {"cost", "15000"}},
             "A.pdf");
  insert_row({{"fiscal_year", fy}, {"quarter", "Q1"}, {"category", "SURGICAL"}, {"cost", "20000"}}, "B.pdf");
  insert_row({{"fiscal_year", fy}, {"quarter", "Q2"}, {"category", "DRUG"}, {"cost", "60000"}}, "C.pdf");
  // Quarter and category match despite blanks and lower case, and the cost text reads as 40000.
  // With the 60000 above, DRUG in Q2 comes to 100000, charged as 107000.
  insert_row({{"fiscal_year", fy}, {"quarter", " q2 "}, {"category", " drug "}, {"cost", "40 000/-"}},
             "C.pdf");
  insert_row({{"fiscal_year", fy}, {"quarter", "Q2"}, {"category", "SURGICAL"}, {"cost", "20000"}}, "D.pdf");
  insert_row({{"fiscal_year", fy}, {"quarter", "Q3"}, {"category", "DRUG"}, {"cost", "50000"}}, "E.pdf");
  insert_row({{"fiscal_year", fy}, {"quarter", "Q4"}, {"category", "DRUG"}, {"cost", "40000"}}, "F.pdf");
  insert_row({{"fiscal_year", fy}, {"quarter", "Q4"}, {"category", "SURGICAL"}, {"cost", "10000"}}, "G.pdf");
  // Rows that count in no quarter: another year, a year not exactly the active one, no or
  // an unknown quarter.
  insert_row({{"fiscal_year", "FY 2023-24"}, {"quarter", "Q1"}, {"category", "DRUG"}, {"cost", "9999"}},
             "H.pdf");
  // The year comparison is case-sensitive, unlike the matching of quarter and category, so this
  // row is left out.
  insert_row({{"fiscal_year", "fy 2024-25"}, {"quarter", "Q1"}, {"category", "DRUG"}, {"cost", "9999"}},
             "H.pdf");
  insert_row({{"fiscal_year", fy}, {"quarter", ""}, {"category", "DRUG"}, {"cost", "9999"}}, "H.pdf");
  insert_row({{"fiscal_year", fy}, {"category", "SURGICAL"}, {"cost", "9999"}}, "H.pdf");
  insert_row({{"fiscal_year", fy}, {"quarter", "Q5"}, {"category", "DRUG"}, {"cost", "9999"}}, "H.pdf");

  const BudgetLedger ledger = build_budget_ledger(fy);
  EXPECT_NEAR(ledger.manual_budget_allocated, 400000, 1e-6);
  for (std::size_t q = 0; q < 4; ++q) {
    EXPECT_NEAR(ledger.quarter_allocations[q], 100000, 1e-6);
    EXPECT_NEAR(ledger.drug_allocations[q], 60000, 1e-6);
    EXPECT_NEAR(ledger.surgical_allocations[q], 40000, 1e-6);
  }

  // Q1 costs 40000 + 20000 = 60000, charged as 64200, which leaves 35800. Q4 opens at 153900 and
  // spends 53500, so 100400 lapses.
  expect_rows(ledger.whole,
              {{{100000, 0, 100000, 64200, 64200, 0, 35800, 0},
                {100000, 35800, 135800, 128400, 128400, 0, 7400, 0},
                {100000, 7400, 107400, 53500, 53500, 0, 53900, 0},
                {100000, 53900, 153900, 53500, 53500, 0, 0, 100400}}},
              "whole");
  EXPECT_NEAR(ledger.whole.total_allocated, 400000, 1e-6);
  EXPECT_NEAR(ledger.whole.total_consumed, 299600, 1e-6);
  EXPECT_NEAR(ledger.whole.total_available, 100400, 1e-6);

  // The same figures as in the first CarryForward test, reached here through stored rows and
  // settings.
  expect_rows(ledger.drug,
              {{{60000, 0, 60000, 42800, 42800, 0, 17200, 0},
                {60000, 17200, 77200, 107000, 107000, 29800, -29800, 0},
                {60000, -29800, 30200, 53500, 53500, 23300, -23300, 0},
                {60000, -23300, 36700, 42800, 36700, 0, 0, 0}}},
              "DRUG");
  EXPECT_NEAR(ledger.drug.total_consumed, 240000, 1e-6);
  EXPECT_NEAR(ledger.drug.total_available, 0, 1e-6);

  // Q3 has no SURGICAL rows, so its 40000 joins the 37200 carried in. The 106500 left at the end
  // exceeds the whole ledger's 100400 by 6100, the part of DRUG's Q4 cost that its cap left
  // uncharged.
  expect_rows(ledger.surgical,
              {{{40000, 0, 40000, 21400, 21400, 0, 18600, 0},
                {40000, 18600, 58600, 21400, 21400, 0, 37200, 0},
                {40000, 37200, 77200, 0, 0, 0, 77200, 0},
                {40000, 77200, 117200, 10700, 10700, 0, 0, 106500}}},
              "SURGICAL");
  EXPECT_NEAR(ledger.surgical.total_consumed, 53500, 1e-6);
  EXPECT_NEAR(ledger.surgical.total_available, 106500, 1e-6);

  // The issued cost is the rows' cost itself; consumed_raw adds the service charge to it.
  const std::pair<const LedgerTotals*, QuarterAmounts> issued[] = {
      {&ledger.whole, {60000, 120000, 50000, 50000}},
      {&ledger.drug, {40000, 100000, 50000, 40000}},
      {&ledger.surgical, {20000, 20000, 0, 10000}},
  };
  for (const auto& [totals, expected] : issued) {
    for (std::size_t q = 0; q < 4; ++q) {
      EXPECT_NEAR(totals->issued_cost[q], expected[q], 1e-6) << q;
      // For the whole budget in Q1 this is 64200 - 60000 = 4200, which is 7 % of 60000.
      EXPECT_NEAR(totals->quarterly[q].consumed_raw - totals->issued_cost[q], expected[q] * 0.07, 1e-6) << q;
    }
  }
}

TEST_F(LedgerStore, LegacyKeysServeOnlyTheLatestIngestedYearWithoutOwnKeys) {
  save_year("", 1000, 500);  // legacy, un-suffixed
  // These two rows make FY 2023-24 the latest ingested year. They have no category, so their cost
  // appears in the whole ledger only.
  insert_row({{"fiscal_year", "FY 2023-24"}, {"quarter", "Q1"}, {"cost", "100"}}, "a.pdf");
  insert_row({{"fiscal_year", "FY 2022-23"}, {"quarter", "Q1"}, {"cost", "100"}}, "b.pdf");

  const BudgetLedger latest = build_budget_ledger("FY 2023-24");
  // No per-year key is set yet, so the legacy amounts apply: 1000 + 500 = 1500.
  EXPECT_NEAR(latest.quarter_allocations[0], 1500, 1e-9);
  EXPECT_NEAR(latest.whole.quarterly[0].consumed_raw, 107, 1e-9);

  const BudgetLedger older = build_budget_ledger("FY 2022-23");
  // An earlier year gets the default "0" instead of the legacy amounts, so its cost of 107 becomes
  // a plain deficit.
  EXPECT_NEAR(older.manual_budget_allocated, 0, 1e-9);
  EXPECT_NEAR(older.whole.quarterly[0].available, -107, 1e-9);

  // A year of its own: its keys, and an unreadable stored text reads as 0.
  save_year("__FY_2023_24", 10, 20);
  // Must come after save_year, which writes this key as well and would overwrite the unreadable
  // text.
  storage::save_setting("manual_budget_medicine_q4__FY_2023_24", "lots");
  const BudgetLedger own = build_budget_ledger("FY 2023-24");
  EXPECT_NEAR(own.quarter_allocations[0], 30, 1e-9);
  // A key that is present but unreadable counts as 0 and does not fall back to the legacy 1000.
  EXPECT_NEAR(own.drug_allocations[3], 0, 1e-9);
  // Three quarters of 30 plus the surgical 20 of Q4 make 110.
  EXPECT_NEAR(own.manual_budget_allocated, 110, 1e-9);
}

}  // namespace
}  // namespace kav::analysis
