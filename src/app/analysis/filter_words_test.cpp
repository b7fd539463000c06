/*
 * Checks the wording of filters and date ranges through a table of cases, each pairing its inputs
 * with the exact sentence expected. The cases cover empty input, filters alone, a range alone and
 * both together. Single filter values are checked separately at the end.
 */
#include "app/analysis/filter_words.hpp"

#include <gtest/gtest.h>

#include "app/storage/columns.hpp"

namespace kav::analysis {
namespace {

TEST(FilterWords, FiltersThenTheDateRangeUnderTheShownLabels) {
  // Only medicine_name gets a label here; the expected "Cost" and "Financial Year" come from
  // ColumnLabels itself.
  const storage::ColumnLabels label({{"medicine_name", "Medicine", ""}});
  const std::string has_value(storage::HAS_VALUE_FILTER_TOKEN);
  Filters name_and_cost;
  // The angle brackets must come through unchanged, as the words are plain text with no HTML
  // escaping.
  name_and_cost.set("medicine_name", "Paracetamol <500>");
  name_and_cost.set("cost", has_value);
  Filters year;
  year.set("fiscal_year", "FY 2024-25");
  struct Case {
    Filters filters;
    DateRange range;
    std::string words;
  };
  const Case cases[] = {
      {{}, {}, ""},
      {{}, {"", "", "issue_date"}, ""},  // a date column alone narrows nothing
      {name_and_cost, {}, "Medicine = Paracetamol <500>; Cost has a value"},
      {year,
       {"2024-04-01", "2024-06-30", "issue_date"},
       "Financial Year = FY 2024-25; Issue Date from 01-04-2024 to 30-06-2024"},
      {{}, {"", "2025-02-29", "expiry_date"}, "Expiry Date to 2025-02-29"},  // no such day: as given
      {{}, {"April", "", "manufacturing_date"}, "Manuf. Date from April"},
      {{}, {"2024-04-01", "", ""}, ""},  // no date column: the range does not apply
  };
  for (const Case& c : cases) EXPECT_EQ(filters_in_words(c.filters, c.range, label), c.words) << c.words;
  EXPECT_EQ(filter_value_words(has_value), "has a value");
  EXPECT_EQ(filter_value_words("x"), "x");
}

}  // namespace
}  // namespace kav::analysis
