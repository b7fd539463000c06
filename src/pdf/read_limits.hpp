#pragma once
// What reading one document may spend: a time budget from opening it to its last page, and
// the memory budget its MuPDF context draws from (shared by the documents of a run, or its
// own). Plain values, copied freely; default_time_budget() may be called from any thread.
#include <chrono>
#include <memory>

#include "pdf/memory_budget.hpp"

namespace kav::pdf {

// 60 s, unless the environment variable KAV_PDF_TIME_BUDGET_MS holds a positive number of
// milliseconds (read on every call).
std::chrono::milliseconds default_time_budget();

struct ReadLimits {
  std::chrono::milliseconds time_budget = default_time_budget();
  // nullptr: the document gets a budget of its own of default_memory_budget().
  std::shared_ptr<MemoryBudget> memory;
};

}  // namespace kav::pdf
