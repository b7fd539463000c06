#pragma once
// Test helper of the table tests: found tables as text, one line a row ("| a | - |", with
// "-" for a cell that holds nothing), so that a failing comparison shows the whole layout;
// and expected tables written as rows of texts, with `_` for an absent cell.
#include <string>
#include <vector>

#include "pdf/table_finder.hpp"

namespace kav::pdf::test {

inline constexpr const char* _ = nullptr;  // an absent cell in an expected table

using Rows = std::vector<std::vector<const char*>>;

inline Table table(const Rows& rows) {
  Table t;
  for (const auto& r : rows) {
    TableRow row;
    for (const char* c : r) row.push_back(c ? Cell(c) : std::nullopt);
    t.push_back(row);
  }
  return t;
}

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
