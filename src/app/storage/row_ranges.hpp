#pragma once
// The stored rows of pdf_records cut into row-id ranges, for one large scan run as several
// scans side by side (each on a connection of its own).
#include <cstdint>
#include <vector>

namespace kav::storage {

struct IdRange {
  std::int64_t from = 0;  // both ends included
  std::int64_t to = 0;
  bool operator==(const IdRange&) const = default;
};

// Ranges that together cover every id from the smallest stored one to the largest, in
// ascending order without gaps: one per `rows_per_part` ids, at least one, at most
// `max_parts` and at most one per processor core. None when the table is empty.
std::vector<IdRange> split_row_ids(std::int64_t rows_per_part, std::int64_t max_parts);

}  // namespace kav::storage
