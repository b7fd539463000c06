#pragma once
// The page's long repeated parts written straight as HTML (the row table reaches 1,000 rows
// of some fifteen cells and the file list thousands of files, which a template engine
// renders many times slower). Every text shown goes through shell::append_shown_text (as
// {{#shown}} in the template: escaped, bidirectional controls as visible marks, isolated;
// a table cell's plain ASCII text needs no isolation); attribute values are escaped exactly
// as the template escapes {{x}}; money texts go through the rupee format as {{#inr}} does.
// The markup is kept small (a page lists 1,000 rows and offers thousands of choices):
// optional end tags of cells, rows and options are left out. Pure functions.
#include <map>
#include <string>
#include <vector>

#include "app/analysis/listing.hpp"
#include "app/analysis/source_files.hpp"

namespace kav::dashboard {

// One <tbody class="file-group"> per run of rows of one source file: each row's cells (the
// source file, the item columns, the item's total quantity; cost and rate in rupees, marked
// data-money, unless blank), then a file-total line with the file's subtotal, tax and total
// (each marked data-money) when `totals` has it (under the file's trimmed name, as the
// totals are kept).
std::string row_groups_html(const analysis::RowListing& listing,
                            const std::map<std::string, analysis::IssueTotals>& totals);

// One table row per source file: name, row count, last ingestion, distinct and new item
// counts, the listed total when `totals` has the file (by its trimmed name), the View link
// (or "PDF not found") and the form that deletes the file's rows.
std::string source_file_rows_html(const std::vector<analysis::SourceFileEntry>& files,
                                  const std::map<std::string, analysis::IssueTotals>& totals);

// <option> elements for `choices`; the first choice equal to `selected` (when not empty)
// carries the selected mark. A plain ASCII choice is written as its bare text (its value is
// then that text); any other carries its value attribute and dir="auto".
std::string options_html(const std::vector<std::string>& choices, const std::string& selected);

}  // namespace kav::dashboard
