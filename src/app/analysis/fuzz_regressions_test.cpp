// The committed fuzz inputs of the budget amount readers and the filter builder, run as
// ordinary tests.
#include <gtest/gtest.h>

#include "../../../fuzz/budget_amount_entry.hpp"
#include "../../../fuzz/committed_inputs.hpp"
#include "../../../fuzz/request_filters_entry.hpp"

namespace {

TEST(FuzzRegressions, BudgetAmount) {
  kav::fuzz::run_committed_inputs("budget_amount", kav::fuzz::budget_amount_one_input);
}

TEST(FuzzRegressions, RequestFilters) {
  kav::fuzz::run_committed_inputs("request_filters", kav::fuzz::request_filters_one_input);
}

}  // namespace
