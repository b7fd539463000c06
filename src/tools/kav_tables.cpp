// kav-tables: the command line of tools/table_report.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "app/platform/console.hpp"
#include "app/platform/process_environment.hpp"
#include "tools/table_report.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = kav::platform::command_line_arguments(argc, argv);
  // Comes before the report runs, because the JSON and the messages written to both streams are
  // UTF-8 text.
  kav::platform::use_utf8_console();
  return kav::tools::run_kav_tables(args, std::cout, std::cerr);
}
