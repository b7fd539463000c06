#pragma once
// The records that travel from a PDF to the database.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kav::ingest {

// A cleaned table: at least two rows, every cell trimmed with white space collapsed.
using CleanTable = std::vector<std::vector<std::string>>;

// Canonical name -> cell text; each name once, at the place it was first set.
class RowData {
 public:
  using Entry = std::pair<std::string, std::string>;
  const std::vector<Entry>& entries() const { return entries_; }
  // The value under `name`, or nullptr when absent.
  const std::string* find(std::string_view name) const;
  // Sets (overwriting in place) or appends.
  void set(std::string name, std::string value);
  bool operator==(const RowData&) const = default;

 private:
  std::vector<Entry> entries_;
};

struct PageContext {
  std::string issue_number;
  std::string issue_date;
  std::string quarter;
  std::string category;
  bool any() const {
    return !issue_number.empty() || !issue_date.empty() || !quarter.empty() || !category.empty();
  }
  bool operator==(const PageContext&) const = default;
};

struct Record {
  std::string source_file;
  int source_page = 0;
  RowData values;
};

// The 14 item columns in FIXED_DATA_COLUMNS order.
using Mapped = std::array<std::string, 14>;

struct MappedRecord {
  std::string source_file;
  int source_page = 0;
  Mapped values;
};

}  // namespace kav::ingest
