#include "app/storage/column_labels.hpp"

#include <gtest/gtest.h>

namespace kav::storage {
namespace {

TEST(ColumnLabels, StoredLabelThenFixedLabelThenTheName) {
  const ColumnLabels label(
      {{"cost", "Amount (Rs)", "AMOUNT"}, {"quarter", "", "Q"}, {"source_file", "File", ""}});
  const std::pair<const char*, const char*> cases[] = {
      {"cost", "Amount (Rs)"},             // the column list's label
      {"quarter", "Quarter"},              // an empty stored label falls back to the fixed one
      {"issue_qty", "Issue Qty"},          // not in the list
      {"source_file", "Source File"},      // the file column is never relabelled
      {"custom_column", "custom_column"},  // not an item column
  };
  for (const auto& [column, shown] : cases) EXPECT_EQ(label(column), shown) << column;
}

}  // namespace
}  // namespace kav::storage
