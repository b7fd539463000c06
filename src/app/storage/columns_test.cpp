/*
 * Guards the agreement between the separately written column arrays and the exactness of the name
 * lookups.
 */
#include "app/storage/columns.hpp"

#include <gtest/gtest.h>

namespace kav::storage {
namespace {

TEST(Columns, TableOnlyAndFilterColumnsMakeUpAllColumnsInOrder) {
  const auto filters = required_filter_columns();
  ASSERT_EQ(filters.size(), 13u);
  EXPECT_EQ(filters.front().name, "medicine_name");
  EXPECT_EQ(filters.back().name, "fiscal_year");
  for (std::size_t i = 0; i < filters.size(); ++i) {
    // Shifted by one because s_no, the one table-only column, stands first: filter 0 is column 1,
    // and filter 12 is column 13.
    EXPECT_EQ(filters[i].name, ALL_FIXED_COLUMNS[i + 1].name);
    EXPECT_EQ(filters[i].label, ALL_FIXED_COLUMNS[i + 1].label);
  }
  // Reordering one array without the other fails here.
  for (std::size_t i = 0; i < FIXED_DATA_COLUMNS.size(); ++i) {
    EXPECT_EQ(ALL_FIXED_COLUMNS[i].name, FIXED_DATA_COLUMNS[i]);
  }
}

TEST(Columns, LookupsAcceptOnlyExactItemNames) {
  EXPECT_TRUE(is_fixed_column("s_no"));
  EXPECT_TRUE(is_fixed_column("fiscal_year"));
  // "COST" and "cost " show that neither letter case nor a trailing space is normalised before
  // comparing.
  for (const char* other : {"", "id", "source_file", "COST", "cost ", "ingested_at"}) {
    EXPECT_FALSE(is_fixed_column(other)) << other;
  }
  EXPECT_TRUE(is_has_value_filter_column("manufacturing_date"));
  EXPECT_FALSE(is_has_value_filter_column("medicine_name"));
  EXPECT_EQ(column_label("rate_per_unit"), "Rate/Unit");
  EXPECT_EQ(column_label("fiscal_year"), "Financial Year");
  EXPECT_EQ(column_label("source_file"), "");
}

}  // namespace
}  // namespace kav::storage
