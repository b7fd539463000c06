/*
 * Looks names up by scanning the entries in order; a pointer from find holds only until set
 * changes the row.
 */
#include "app/ingest/records.hpp"

namespace kav::ingest {

const std::string* RowData::find(std::string_view name) const {
  for (const auto& [k, v] : entries_)
    if (k == name) return &v;
  return nullptr;
}

void RowData::set(std::string name, std::string value) {
  for (auto& [k, v] : entries_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

}  // namespace kav::ingest
