#pragma once
// What dashboard.html iterates: the loaded data laid out for a logic-less template (choice
// lists with their selected entry, table cells in column order, ledger rows with their
// overuse and lapse marks, links with encoded query strings, chart data as script JSON).
// Pure: reads only the DashboardData it is given.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dashboard/dashboard.hpp"

namespace kav::dashboard {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The current filter parameters of the page: f_<column> for every effective filter (the
// has-value token included, which the filters read back as the switch), from_date,
// to_date, date_column, and budget_fy when one was asked for.
QueryPairs filter_parameters(const DashboardData& data);

// "a=1&b=x%20y"
std::string query_string(const QueryPairs& pairs);

// The choices of one filter column as the page offers them: the stored choices, "Q1"
// always among the quarters, and the current value when the list lacks it.
std::vector<std::string> offered_choices(const DashboardData& data, const std::string& column);

// The template's `view` object.
nlohmann::json page_view(const DashboardData& data);

}  // namespace kav::dashboard
