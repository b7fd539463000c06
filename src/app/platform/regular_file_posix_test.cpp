/*
 * Checks which kinds of entry can be opened and that reading stays with the open file rather than
 * its name. The first test runs one table of names through open; the second renames, replaces and
 * removes files while they are held open, then reads by offset and as a stream.
 */
#include "app/platform/regular_file.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/temp_run_dir.hpp"

namespace kav::platform {
namespace {

namespace fs = std::filesystem;
using Outcome = RegularFile::Outcome;

TEST(RegularFile, OpensOnlyRegularFilesAndNeverWaits) {
  testing::TempRunDir dir;
  std::ofstream("file") << "0123456789";
  fs::create_directories("folder");
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);  // no writer: a plain open would wait for ever
  fs::create_symlink("file", "link");

  struct Case {
    const char* name;
    Outcome outcome;
  };
  for (const Case& c : {Case{"file", Outcome::kOpened}, Case{"link", Outcome::kOpened},
                        Case{"folder", Outcome::kNotFile}, Case{"pipe", Outcome::kNotFile},
                        Case{"missing", Outcome::kMissing}, Case{"file/below", Outcome::kMissing}}) {
    // Starts as kOpened, the first enumerator, so the other cases pass only if open really sets
    // it.
    Outcome outcome{};
    // The pipe can be opened without waiting and is turned away by its kind; `file/below` fails
    // because `file` is no folder.
    const auto file = RegularFile::open(c.name, outcome);
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(file.has_value(), c.outcome == Outcome::kOpened) << c.name;
  }
}

TEST(RegularFile, ReadsWhatWasOpenedEvenWhenTheNameMoves) {
  testing::TempRunDir dir;
  std::ofstream("file") << "0123456789";
  Outcome outcome{};
  const auto file = RegularFile::open("file", outcome);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 10u);
  // Another file put in its place is not what the descriptor reads.
  fs::rename("file", "moved");
  std::ofstream("file") << "other";

  char buf[16];
  ASSERT_EQ(file->read_at(3, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Ten bytes less the offset 8 leaves 2, although 16 were asked for.
  EXPECT_EQ(file->read_at(8, buf, 16), 2u);  // short only at the end
  EXPECT_EQ(std::string(buf, 2), "89");
  // Reading exactly at the end gives 0 and does not throw.
  EXPECT_EQ(file->read_at(10, buf, 16), 0u);

  // As a stream it reads the same open file.
  Outcome again{};
  auto reopened = RegularFile::open("moved", again);
  ASSERT_TRUE(reopened);
  // On POSIX, removing the name leaves the data in place while a descriptor is open.
  fs::remove("moved");
  const std::shared_ptr<std::FILE> stream = std::move(*reopened).into_stream();
  ASSERT_TRUE(stream);
  // The buffer holds 16 bytes, so a count of 10 also shows that the stream ended there.
  ASSERT_EQ(std::fread(buf, 1, sizeof buf, stream.get()), 10u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
}

}  // namespace
}  // namespace kav::platform
