// libFuzzer target: parse_number and parse_date_text.
// The properties live in value_text_entry.hpp, shared with the regression test.
#include "value_text_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kav::fuzz::value_text_one_input(data, size);
  return 0;
}
