// libFuzzer target: parse_non_negative_number and read_budget_amount.
// The properties live in budget_amount_entry.hpp, shared with the regression test.
#include "budget_amount_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kav::fuzz::budget_amount_one_input(data, size);
  return 0;
}
