#pragma once
// The filters of a listing in words, as the page's chips and the spreadsheet export's title
// name them, with the columns under the labels users see.
#include <string>

#include "app/analysis/filters.hpp"
#include "app/storage/column_labels.hpp"

namespace kav::analysis {

// A filter's value as shown: "has a value" for the has-value switch, else the value.
std::string filter_value_words(const std::string& value);

// "Item Name / Medicine Name = X; Cost has a value; Issue Date from 01-04-2024 to 30-06-2024":
// each filter in order, then the date range (a date written YYYY-MM-DD shown as DD-MM-YYYY,
// another text as given); "" when nothing narrows the rows.
std::string filters_in_words(const Filters& filters, const DateRange& range,
                             const storage::ColumnLabels& label);

}  // namespace kav::analysis
