#pragma once
// Test helper: stores item rows straight into pdf_records of the current run directory
// (schema upkeep must have run). Column names are test literals, values are bound.
#include <string>
#include <utility>
#include <vector>

#include "app/storage/db.hpp"

namespace kav::analysis::testing {

using RecordValues = std::vector<std::pair<std::string, std::string>>;

inline void insert_record(const std::string& source_file, const RecordValues& values) {
  std::string columns = "source_file, source_page, ingested_at";
  std::string marks = "?, 1, '2025-01-01T00:00:00'";
  storage::Params params{source_file};
  for (const auto& [column, value] : values) {
    columns += ", " + storage::quote_identifier(column);
    marks += ", ?";
    params.emplace_back(value);
  }
  storage::execute("INSERT INTO pdf_records (" + columns + ") VALUES (" + marks + ")", params);
}

}  // namespace kav::analysis::testing
