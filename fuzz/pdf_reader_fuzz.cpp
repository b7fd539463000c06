// libFuzzer target: any bytes through the PDF reader and the table finder. A readable
// pdf::Error is the expected outcome for bad input; anything else (a crash, a sanitizer
// report, another exception, a hang) is a finding. Built by fuzz/build.sh with clang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const kav::pdf::Document doc =
        kav::pdf::Document::open_memory(std::string(reinterpret_cast<const char*>(data), size));
    for (int i = 0; i < doc.page_count() && i < 8; ++i) {
      try {
        const kav::pdf::Page page = doc.read_page(i);
        (void)page;
      } catch (const kav::pdf::Error&) {
      }
    }
  } catch (const kav::pdf::Error&) {
  }
  return 0;
}
