#pragma once
// Column names as users see them: the label of each item column as the column list stores
// it, else its fixed label; "Source File" for the file column; any other name as it is.
// Every place that shows a column to the user (the page, the spreadsheet export) asks here.
#include <string>
#include <unordered_map>
#include <vector>

#include "app/storage/schema.hpp"

namespace kav::storage {

class ColumnLabels {
 public:
  explicit ColumnLabels(const std::vector<UnifiedColumn>& columns);
  std::string operator()(const std::string& column) const;

 private:
  std::unordered_map<std::string, std::string> labels_;
};

}  // namespace kav::storage
