/*
 * Turns a filter set and date range into one line of text. Column filters come first, in the order
 * entries() gives them, and the range is appended last. The parts share one output string, joined
 * by "; ".
 */
#include "app/analysis/filter_words.hpp"

#include "app/normalise/dates.hpp"
#include "app/storage/columns.hpp"

namespace kav::analysis {

namespace {

std::string shown_date(const std::string& text) {
  // The check also guards the slicing: "April" has 5 characters, so substr(8, 2) would throw
  // std::out_of_range.
  if (!normalise::is_iso_date(text)) return text;
  return text.substr(8, 2) + "-" + text.substr(5, 2) + "-" + text.substr(0, 4);
}

}  // namespace

std::string filter_value_words(const std::string& value) {
  return value == storage::HAS_VALUE_FILTER_TOKEN ? std::string("has a value") : value;
}

std::string filters_in_words(const Filters& filters, const DateRange& range,
                             const storage::ColumnLabels& label) {
  std::string out;
  const auto add = [&out](const std::string& part) {
    if (!out.empty()) out += "; ";
    out += part;
  };
  for (const auto& [column, value] : filters.entries()) {
    if (value == storage::HAS_VALUE_FILTER_TOKEN) {
      add(label(column) + " " + filter_value_words(value));
    } else {
      add(label(column) + " = " + value);
    }
  }
  // A range needs its column and at least one bound; with only to_date set, the part reads "Expiry
  // Date to ..." without "from".
  if (!range.date_column.empty() && (!range.from_date.empty() || !range.to_date.empty())) {
    std::string part = label(range.date_column);
    if (!range.from_date.empty()) part += " from " + shown_date(range.from_date);
    if (!range.to_date.empty()) part += " to " + shown_date(range.to_date);
    add(part);
  }
  return out;
}

}  // namespace kav::analysis
