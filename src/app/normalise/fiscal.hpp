#pragma once
// Fiscal calendar (April to March, quarters Q1..Q4) and item categories.
// Pure functions except current_fiscal_year (local clock).
#include <string>
#include <string_view>

namespace kav::normalise {

std::string fiscal_year_for(std::string_view date_text);         // "FY 2024-25" or ""
std::string current_fiscal_year();                               // of today's local date
int fiscal_year_sort_key(std::string_view fy_text);              // start year, or -1
std::string normalize_fiscal_year_text(std::string_view value);  // "FY 2024-25" or ""
std::string quarter_for(std::string_view date_text);             // "Q1".."Q4" or ""
std::string normalize_quarter(std::string_view value, std::string_view issue_date = "");
// Always "DRUG" or "SURGICAL".
std::string normalize_category(std::string_view value, std::string_view item_name = "");

}  // namespace kav::normalise
