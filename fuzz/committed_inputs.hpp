#pragma once
// For the regression tests: every committed input of a fuzz target (fuzz/regressions/<target>,
// the crashers found so far, and fuzz/corpus/<target>, its seeds), fed to the target's entry.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_run_dir.hpp"

namespace kav::fuzz {

inline std::vector<std::filesystem::path> committed_inputs(const std::string& target) {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"regressions", "corpus"}) {
    const auto dir = kav::testing::source_dir() / "fuzz" / folder / target;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Runs `entry` on each committed input of `target`; a failed property or any exception
// fails the test, naming the file.
template <typename Entry>
void run_committed_inputs(const std::string& target, Entry entry) {
  const auto files = committed_inputs(target);
  ASSERT_FALSE(files.empty()) << "no committed inputs for " << target;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
      entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::exception& e) {
      ADD_FAILURE() << file << ": " << e.what();
    }
  }
}

}  // namespace kav::fuzz
