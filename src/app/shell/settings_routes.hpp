#pragma once
// The two settings form actions of the dashboard.
#include "app/shell/exchange.hpp"

namespace kav::shell {

void save_institution_name(Exchange& ex);  // POST /settings/institution
void save_fixed_folder(Exchange& ex);      // POST /settings/fixed-folder

}  // namespace kav::shell
