// The totals row of a voucher and the check of its amount.
#include "app/ingest/voucher_checks.hpp"

#include <gtest/gtest.h>

namespace kav::ingest {
namespace {

Record row(std::initializer_list<std::pair<std::string, std::string>> cells) {
  Record r{"v.pdf", 1, {}};
  for (const auto& [k, v] : cells) r.values.set(k, v);
  return r;
}

TEST(VoucherChecks, TheTotalsRowAndItsAmount) {
  const Record item = row({{"s_no", "1"}, {"medicine_name", "Paracetamol"}, {"cost", "25"}});
  const Record sub = row({{"s_no", ""}, {"medicine_name", "Sub-total DRUG"}, {"cost", "25"}});
  const Record total = row({{"s_no", ""}, {"medicine_name", "Total"}, {"cost", "\u20B9 1,025.50"}});
  const Record grand = row({{"s_no", "Grand Total"}, {"medicine_name", ""}, {"cost", "2,000"}});
  const Record words = row({{"s_no", ""}, {"medicine_name", "Total in words: one thousand"}, {"cost", ""}});
  struct Case {
    std::vector<Record> records;
    std::optional<double> total;
  };
  const Case cases[] = {
      {{item}, std::nullopt},
      {{item, sub}, std::nullopt},          // a sub-total is not the voucher's total
      {{item, total, words}, 1025.5},       // a total without an amount changes nothing
      {{item, grand, sub, total}, 2000.0},  // the grand total wins over a later total
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(printed_total(cases[i].records), cases[i].total) << i;

  EXPECT_EQ(total_check(100, 100.6), "printed total \u20B9100.00, rows add up to \u20B9100.60");
  EXPECT_EQ(total_check(100, 101.5),
            "\u26A0 printed total \u20B9100.00, rows add up to \u20B9101.50 (differs by \u20B91.50)");
}

}  // namespace
}  // namespace kav::ingest
