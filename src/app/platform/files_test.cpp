/*
 * Runs the file operations against the real file system, each test in a temporary folder of its
 * own. Files are mostly prepared and checked with standard streams, so that a mistake in the
 * tested functions does not hide itself. An error code is true when it holds an error:
 * EXPECT_FALSE around such a call expects success, while around a call that returns a descriptor
 * it expects that nothing was opened.
 */
#include "app/platform/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "app/platform/path_text.hpp"
#include "app/platform/write_all.hpp"

namespace kav::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed afterwards (no test-support library: these tests run on every system).
struct Folder {
  // The random number keeps test runs that share the temporary folder apart. This initializer runs
  // before the constructor's body, which creates the folder.
  fs::path path = fs::temp_directory_path() / ("kav-files-" + std::to_string(std::random_device{}()));
  Folder() { fs::create_directories(path); }
  // The error code overload is used so that a failed removal does not throw out of the destructor.
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path operator/(const char* name) const { return path / path_from_utf8(name); }
};

// A file that cannot be opened gives an empty text, just as an empty file does.
std::string content_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the text has left its buffer
// before the next call looks at the file. An existing file is cut to nothing first.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(Files, RenamingWithAndWithoutReplacing) {
  Folder d;
  write(d / "a", "first");
  write(d / "b", "second");
  write(d / "c", "third");

  // The two escaped bytes are one UTF-8 letter outside ASCII, so the rename is also tried with
  // such a name.
  EXPECT_FALSE(rename_no_replace(d / "a", d / "moved \xC3\xA4"));
  EXPECT_FALSE(fs::exists(d / "a"));
  EXPECT_EQ(content_of(d / "moved \xC3\xA4"), "first");

  // Something under the name: nothing changes.
  EXPECT_EQ(rename_no_replace(d / "b", d / "c"), std::errc::file_exists);
  EXPECT_EQ(content_of(d / "b"), "second");
  EXPECT_EQ(content_of(d / "c"), "third");

  // The same two names that were just refused: with replacing allowed, the contents of b take the
  // place of those in c.
  EXPECT_FALSE(rename_replacing(d / "b", d / "c"));
  EXPECT_FALSE(fs::exists(d / "b"));
  EXPECT_EQ(content_of(d / "c"), "second");

  EXPECT_FALSE(remove_file(d / "c"));
  EXPECT_EQ(remove_file(d / "c"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(rename_no_replace(d / "missing", d / "x"), std::errc::no_such_file_or_directory);
}

TEST(Files, PrivateNewFilesAndTheirFacts) {
  Folder d;
  std::error_code ec;
  UniqueFd fd = create_private_file(d / "key", ec);
  ASSERT_TRUE(fd) << ec.message();
  EXPECT_FALSE(write_all(fd.get(), "0123456789", 10));
  EXPECT_FALSE(sync_to_disk(fd.get()));
  FileFacts facts;
  // The facts are asked through the descriptor while it is still open for writing; the 10 bytes
  // written above must already show in the size.
  ASSERT_FALSE(facts_of(fd.get(), facts));
  EXPECT_TRUE(facts.regular);
  EXPECT_FALSE(facts.folder);
  EXPECT_EQ(facts.size, 10u);
  EXPECT_TRUE(facts.owned_by_user);
  EXPECT_TRUE(facts.user_only);
  fd.reset();

  EXPECT_FALSE(create_private_file(d / "key", ec));  // never over an existing file
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(content_of(d / "key"), "0123456789");

  ASSERT_FALSE(facts_of(d.path, facts));
  EXPECT_TRUE(facts.folder);
  EXPECT_FALSE(facts.regular);
  EXPECT_EQ(facts_of(d / "missing", facts), std::errc::no_such_file_or_directory);
}

TEST(Files, OpeningAndReading) {
  Folder d;
  write(d / "file", "0123456789");
  std::error_code ec;
  EXPECT_FALSE(open_for_reading(d / "missing", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  // A regular file stands where a folder is needed; systems differ in which of the two errors they
  // give for that.
  EXPECT_FALSE(open_for_reading(d / "file" / "below", ec));
  EXPECT_TRUE(ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) << ec.message();

  UniqueFd folder = open_for_reading(d.path, ec);  // a folder opens, and says what it is
  FileFacts facts;
  if (folder) {
    ASSERT_FALSE(facts_of(folder.get(), facts));
    EXPECT_TRUE(facts.folder);
    EXPECT_FALSE(facts.regular);
  }

  UniqueFd fd = open_for_reading(d / "file", ec, {.follow_links = false, .never_wait = true});
  ASSERT_TRUE(fd) << ec.message();
  char buf[16];
  // The digits stand at their own offsets, so 4 bytes from offset 3 are "3456".
  EXPECT_EQ(read_at(fd.get(), 3, buf, 4, ec), 4u);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // The file has 10 bytes: from offset 8 only 2 are left, and from offset 10 none, which is the
  // end and not an error.
  EXPECT_EQ(read_at(fd.get(), 8, buf, 16, ec), 2u);  // short only at the end
  EXPECT_EQ(read_at(fd.get(), 10, buf, 16, ec), 0u);
  EXPECT_FALSE(ec);
  // Reads at an offset leave the position where it was.
  EXPECT_EQ(read_some(fd.get(), buf, 3, ec), 3u);
  EXPECT_EQ(std::string(buf, 3), "012");

  // The open file may be renamed and removed meanwhile; it reads on.
  EXPECT_FALSE(rename_replacing(d / "file", d / "moved"));
  EXPECT_FALSE(remove_file(d / "moved"));
  // The earlier read_some took 3 of the 10 bytes, so 7 remain, although the name is gone by now.
  EXPECT_EQ(read_some(fd.get(), buf, sizeof buf, ec), 7u);
  EXPECT_EQ(std::string(buf, 7), "3456789");
  EXPECT_EQ(read_some(fd.get(), buf, sizeof buf, ec), 0u);
  EXPECT_FALSE(ec);

  write(d / "stream", "abc");
  std::FILE* stream = open_read_stream(d / "stream", ec);
  ASSERT_NE(stream, nullptr) << ec.message();
  EXPECT_FALSE(remove_file(d / "stream"));
  // The name was removed while the stream was open, and all 3 bytes must still arrive.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, stream), 3u);
  std::fclose(stream);
  EXPECT_EQ(open_read_stream(d / "stream", ec), nullptr);
}

TEST(Files, ALinkIsNotFollowedWhenAskedNotTo) {
  Folder d;
  write(d / "target", "t");
  std::error_code ec;
  fs::create_symlink(d / "target", d / "link", ec);
  // Creating links can need a right that the user lacks, so the test is skipped then instead of
  // failing.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_TRUE(open_for_reading(d / "link", ec));
  EXPECT_FALSE(open_for_reading(d / "link", ec, {.follow_links = false}));
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(entry_exists(d / "link", ec));
  fs::remove(d / "target");
  EXPECT_TRUE(entry_exists(d / "link", ec));  // a dangling link is still an entry
  // entry_exists clears the code when it starts, so this speaks for the call just above.
  EXPECT_FALSE(ec);
}

TEST(Files, TimesAndCopiesWithTimes) {
  Folder d;
  write(d / "old", "old database");
  // Both values are multiples of 100 ns, the step of Windows file times, so they come back whole
  // from the conversion there.
  const FileTimes times{.accessed_ns = 1'600'000'000'123'456'700, .modified_ns = 1'500'000'000'987'654'300};
  {
    std::error_code ec;
    UniqueFd fd = create_private_file(d / "set", ec);
    ASSERT_TRUE(fd);
    EXPECT_FALSE(set_times(fd.get(), times));
    fd.reset();
    // Asked by name after the descriptor is closed, so these are the times that the file keeps.
    FileFacts facts;
    ASSERT_FALSE(facts_of(d / "set", facts));
    EXPECT_EQ(facts.times.modified_ns, times.modified_ns);
  }
  // The copy takes the times the source had before it was read (reading may move its
  // access time).
  // Whole seconds: file systems keep times at different precisions.
  const auto a_month_ago = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) -
                           std::chrono::hours(24 * 30);
  fs::last_write_time(d / "old", a_month_ago);
  FileFacts source;
  // Noted before the copy, as the copy must match the source as it was then.
  ASSERT_FALSE(facts_of(d / "old", source));

  EXPECT_FALSE(copy_file_with_times(d / "old", d / "copy"));
  EXPECT_EQ(fs::last_write_time(d / "copy"), a_month_ago);
  FileFacts copy;
  ASSERT_FALSE(facts_of(d / "copy", copy));
  EXPECT_EQ(copy.times.accessed_ns, source.times.accessed_ns);
  EXPECT_EQ(copy.times.modified_ns, source.times.modified_ns);
  EXPECT_EQ(content_of(d / "copy"), "old database");  // read last: reading may move its access time

  // The source now differs from the copy, so a copy that replaced its target would show "changed"
  // below.
  write(d / "old", "changed");
  EXPECT_EQ(copy_file_with_times(d / "old", d / "copy"), std::errc::file_exists);  // never replaces
  EXPECT_EQ(content_of(d / "copy"), "old database");
  // A missing source must fail without leaving an empty target behind.
  EXPECT_TRUE(copy_file_with_times(d / "missing", d / "other"));
  EXPECT_FALSE(fs::exists(d / "other"));

  std::error_code ec;
  EXPECT_TRUE(entry_exists(d / "copy", ec));
  EXPECT_FALSE(entry_exists(d / "missing", ec));
  EXPECT_FALSE(ec);
}

}  // namespace
}  // namespace kav::platform
