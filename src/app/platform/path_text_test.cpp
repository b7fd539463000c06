#include "app/platform/path_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>

namespace kav::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed afterwards (no test-support library: these tests run on every system).
struct Folder {
  fs::path path = fs::temp_directory_path() / ("kav-path-text-" + std::to_string(std::random_device{}()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Names outside ASCII mean the same file whichever way they are made, and read back as
// the text they were made from.
TEST(PathText, NamesOutsideAsciiRoundTripThroughTheFileSystem) {
  Folder folder;
  const std::set<std::string> names = {"plain.pdf", "Bericht \xC3\xBC \xE2\x82\xAC.pdf",
                                       "\xE0\xA4\xA6\xE0\xA4\xB5\xE0\xA4\xBE.pdf",
                                       "\xE4\xB8\xAD \xF0\x9F\x98\x80.pdf"};
  for (const std::string& name : names) {
    EXPECT_EQ(utf8_of(path_from_utf8(name)), name);
    std::ofstream(folder.path / path_from_utf8(name)) << name;
  }
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(folder.path))
    listed.insert(utf8_of(entry.path().filename()));
  EXPECT_EQ(listed, names);

  // A C library that opens files by a narrow name finds them too.
  for (const std::string& name : names) {
    std::FILE* f = std::fopen(c_library_name(folder.path / path_from_utf8(name)).c_str(), "rb");
    ASSERT_NE(f, nullptr) << name;
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), name);
  }
  EXPECT_EQ(utf8_of(path_from_utf8("")), "");
}

}  // namespace
}  // namespace kav::platform
