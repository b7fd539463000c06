#pragma once
// Stored item texts read as the typed cells of the spreadsheet export: an amount as the
// number the page counts it for, a date as a spreadsheet date serial. A text that reads as
// neither gives nothing and stays a text cell: it is never shown as 0. One reader per
// connection and thread.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <SQLiteCpp/Database.h>

#include "app/analysis/numeric_text.hpp"

namespace kav::analysis {

// Amounts (quantity, rate, cost) with exactly the value the page's totals give them
// (NumericTextReader: "5,300.00" is 5300), so that the sum of a column of these cells is the
// page's total. Nothing for a text the page counts as 0 without reading a number in it
// ("", "abc", "Rs. 5"), and for a value beyond what the page counts.
class AmountReader {
 public:
  explicit AmountReader(SQLite::Database& db) : number_(db) {}
  std::optional<double> operator()(std::string_view stored);

 private:
  NumericTextReader number_;
  std::string stripped_;
};

// Days since 1899-12-30 (the 1900 date system of spreadsheets) of a stored date: written
// YYYY-MM-DD, or in one of the date forms that ingestion reads (parse_date_text). Nothing
// for other text and for days before 1900-03-01, which that system does not number as the
// calendar does.
class DateReader {
 public:
  std::optional<double> operator()(std::string_view stored);

 private:
  std::unordered_map<std::string, std::optional<double>> others_;  // texts already read
};

}  // namespace kav::analysis
