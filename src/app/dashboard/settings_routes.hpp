#pragma once
// The two settings form actions of the dashboard.
#include "app/shell/exchange.hpp"

namespace kav::dashboard {

void save_institution_name(shell::Exchange& ex);  // POST /settings/institution
void save_fixed_folder(shell::Exchange& ex);      // POST /settings/fixed-folder

}  // namespace kav::dashboard
