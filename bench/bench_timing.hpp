#pragma once
// Timing helpers of the benchmarks: milliseconds since a start, and the median of rounds.
#include <algorithm>
#include <chrono>
#include <vector>

namespace kav::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle value (the upper one of an even count); `v` must not be empty.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace kav::bench
