// The committed fuzz inputs of the text readers, run as ordinary tests.
#include <gtest/gtest.h>

#include "../../../fuzz/committed_inputs.hpp"
#include "../../../fuzz/value_text_entry.hpp"

namespace {

TEST(FuzzRegressions, ValueText) {
  kav::fuzz::run_committed_inputs("value_text", kav::fuzz::value_text_one_input);
}

}  // namespace
