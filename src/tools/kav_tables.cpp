// kav-tables: the command line of tools/table_report.hpp.
#include <iostream>
#include <string>
#include <vector>

#include "tools/table_report.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kav::tools::run_kav_tables(args, std::cout, std::cerr);
}
