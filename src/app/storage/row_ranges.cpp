#include "app/storage/row_ranges.hpp"

#include <algorithm>
#include <thread>

#include "app/storage/db.hpp"

namespace kav::storage {

std::vector<IdRange> split_row_ids(std::int64_t rows_per_part, std::int64_t max_parts) {
  // Two single-row lookups on the row-id tree: SQLite reads one MIN() or MAX() alone that
  // way, while both in one SELECT scan the whole table.
  const Rows bounds = query("SELECT (SELECT MIN(id) FROM pdf_records), (SELECT MAX(id) FROM pdf_records)");
  if (bounds.empty() || bounds[0].is_null(0)) return {};
  const std::int64_t first = bounds[0].integer(0);
  const std::int64_t last = bounds[0].integer(1);
  const std::int64_t span = last - first + 1;
  const auto cores = static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
  const std::int64_t parts = std::clamp<std::int64_t>(span / std::max<std::int64_t>(1, rows_per_part), 1,
                                                      std::max<std::int64_t>(1, std::min(max_parts, cores)));
  const std::int64_t step = span / parts;
  std::vector<IdRange> ranges;
  ranges.reserve(static_cast<std::size_t>(parts));
  for (std::int64_t p = 0; p < parts; ++p) {
    const std::int64_t from = first + p * step;
    ranges.push_back({from, p + 1 == parts ? last : from + step - 1});
  }
  return ranges;
}

}  // namespace kav::storage
