#pragma once
// HTTP handlers of the row listing: the JSON listing and the Excel export.
#include "app/shell/exchange.hpp"

namespace kav::analysis {

void api_rows(shell::Exchange& ex);      // GET /api/rows
void export_excel(shell::Exchange& ex);  // GET /export/excel (layout=sheet: the spreadsheet layout)

}  // namespace kav::analysis
