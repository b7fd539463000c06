// libFuzzer target: the signed session cookie: verifier, round trips, Cookie header reader.
// The properties live in session_cookie_entry.hpp, shared with the regression test.
#include "session_cookie_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kav::fuzz::session_cookie_one_input(data, size);
  return 0;
}
