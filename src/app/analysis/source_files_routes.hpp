#pragma once
// The source-file actions: view one PDF, delete one file's data, clear all data.
#include "app/shell/exchange.hpp"

namespace kav::analysis {

void view_source_file_pdf(shell::Exchange& ex);     // GET /source-file/view
void delete_source_file_data(shell::Exchange& ex);  // POST /data/delete-source
void clear_all_data(shell::Exchange& ex);           // POST /data/clear

}  // namespace kav::analysis
