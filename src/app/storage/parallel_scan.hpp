#pragma once
// One scan over pdf_records run as several scans side by side: the table is cut into row-id
// ranges (split_row_ids), the first range is scanned on the calling thread and each
// other one on a thread of its own; each scan must use a connection of its own.
#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/storage/row_ranges.hpp"

namespace kav::storage {

// Hands `take` the result of `scan(range)` of every range, in range order (nothing for an
// empty table). Every scan has ended before the first failure is rethrown.
template <typename Scan, typename Take>
void scan_in_parts(std::int64_t rows_per_part, std::int64_t max_parts, Scan scan, Take take) {
  const std::vector<IdRange> ranges = split_row_ids(rows_per_part, max_parts);
  if (ranges.empty()) return;
  using Result = std::invoke_result_t<Scan&, IdRange>;
  std::vector<std::future<Result>> others;
  for (std::size_t p = 1; p < ranges.size(); ++p)
    others.push_back(std::async(std::launch::async, scan, ranges[p]));
  std::exception_ptr failure;
  auto give = [&](auto produce) {
    try {
      take(produce());
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  give([&] { return scan(ranges[0]); });
  for (auto& other : others) give([&] { return other.get(); });
  if (failure) std::rethrow_exception(failure);
}

// The first range's result with every later one merged into it in range order
// (`merge(std::move(later))`); `empty` for an empty table.
template <typename Result, typename Scan>
Result merged_scan(std::int64_t rows_per_part, std::int64_t max_parts, Scan scan, Result empty) {
  std::optional<Result> all;
  scan_in_parts(rows_per_part, max_parts, scan, [&](Result part) {
    if (all) {
      all->merge(std::move(part));
    } else {
      all.emplace(std::move(part));
    }
  });
  return all ? std::move(*all) : std::move(empty);
}

}  // namespace kav::storage
