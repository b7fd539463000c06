#pragma once
// Test helper of the table tests: found tables as text, one line a row ("| a | - |", with
// "-" for a cell that holds nothing), so that a failing comparison shows the whole layout.
#include <string>
#include <vector>

#include "pdf/table_finder.hpp"

namespace kav::pdf::test {

inline std::string show(const std::vector<Table>& tables) {
  std::string s;
  for (const Table& t : tables) {
    s += "table\n";
    for (const TableRow& r : t) {
      s += " |";
      for (const Cell& c : r) s += (c ? " " + *c : std::string(" -")) + " |";
      s += "\n";
    }
  }
  return s;
}

}  // namespace kav::pdf::test
