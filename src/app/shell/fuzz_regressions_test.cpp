// The committed fuzz inputs of the shell's targets, run as ordinary tests.
#include <gtest/gtest.h>

#include "../../../fuzz/committed_inputs.hpp"
#include "../../../fuzz/multipart_upload_entry.hpp"
#include "../../../fuzz/session_cookie_entry.hpp"

namespace {

TEST(FuzzRegressions, SessionCookie) {
  kav::fuzz::run_committed_inputs("session_cookie", kav::fuzz::session_cookie_one_input);
}

TEST(FuzzRegressions, MultipartUpload) {
  kav::fuzz::run_committed_inputs("multipart_upload", kav::fuzz::multipart_upload_one_input);
}

}  // namespace
