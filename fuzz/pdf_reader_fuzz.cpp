// libFuzzer target: the PDF reader and the table finder.
// The properties live in pdf_reader_entry.hpp, shared with the regression test.
#include "pdf_reader_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kav::fuzz::pdf_reader_one_input(data, size);
  return 0;
}
