#pragma once
// The spreadsheet layout of the Excel export: the rows and the sheet of the plain export,
// laid out for work in a spreadsheet. Row 1 a title (the institution name and the filters in
// words), row 2 the column labels users see, frozen above the data and carrying an
// autofilter over header and data rows; quantities, rates and costs as numbers with two
// decimals, dates as date cells, any text that reads as neither as text; a totals row of
// cost and quantity (SUM formulas with their values); column widths from the content.
// Streams like the plain export: constant-memory mode, nothing kept per row.
#include <cstdint>
#include <optional>

#include "app/analysis/filters.hpp"
#include "app/analysis/xlsx_writing.hpp"

namespace kav::analysis {

// Writes the workbook of the rows under `filters` and `range` (listing order, at most
// `limit`); nothing when no row matches. Throws on any write failure.
std::optional<ExportFile> build_sheet_workbook(const Filters& filters, const DateRange& range,
                                               std::int64_t limit);

}  // namespace kav::analysis
