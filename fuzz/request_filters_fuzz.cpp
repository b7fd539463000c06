// libFuzzer target: the query-parameter filter builder and its SQL conditions.
// The properties live in request_filters_entry.hpp, shared with the regression test.
#include "request_filters_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kav::fuzz::request_filters_one_input(data, size);
  return 0;
}
