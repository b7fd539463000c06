// The committed fuzz inputs of the PDF reader and the table finder, run as ordinary tests.
#include <gtest/gtest.h>

#include "../../fuzz/committed_inputs.hpp"
#include "../../fuzz/pdf_reader_entry.hpp"

namespace {

TEST(FuzzRegressions, PdfReader) {
  kav::fuzz::run_committed_inputs("pdf_reader", kav::fuzz::pdf_reader_one_input);
}

}  // namespace
