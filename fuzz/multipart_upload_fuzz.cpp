// libFuzzer target: the upload path through a real server on a loopback port.
// The properties live in multipart_upload_entry.hpp, shared with the regression test.
#include "multipart_upload_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kav::fuzz::multipart_upload_one_input(data, size);
  return 0;
}
