/*
 * Exercises the POSIX side by comparing exact mode bits. The cases cover entries made new, entries
 * that exist with wider modes, and a file standing where a folder is wanted. The fixture fixes the
 * umask, so the expected modes do not depend on the account that runs the tests.
 */
#include "app/platform/private_files.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/file_modes.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::platform {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;

// Under the usual umask a new file would be 0644 and a new folder 0755.
class PrivateFiles : public ::testing::Test {
 protected:
  testing::TempRunDir dir_;
  testing::ScopedUmask umask_{022};
};

TEST_F(PrivateFiles, NewFoldersAndFilesAreTheOwnersOnly) {
  create_private_folder("a/b/run");
  // A umask of 022 takes nothing from 0700, while it cuts the parents' usual 0777 to 0755.
  EXPECT_EQ(mode_of("a/b/run"), 0700);
  EXPECT_EQ(mode_of("a/b"), 0755);  // parents are ordinary folders

  EXPECT_FALSE(ensure_private_file("a/b/run/data.db"));
  EXPECT_EQ(mode_of("a/b/run/data.db"), 0600);
  EXPECT_EQ(fs::file_size("a/b/run/data.db"), 0u);

  std::string path;
  UniqueFd fd = create_private_temp_file("a/b/run", "upload-", path);
  ASSERT_TRUE(fd);
  EXPECT_EQ(fs::path(path).parent_path(), fs::path("a/b/run"));
  // rfind with position 0 looks only at the start, so 0 means the name begins with the prefix.
  EXPECT_EQ(fs::path(path).filename().string().rfind("upload-", 0), 0u);
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_THROW(create_private_temp_file("missing", "x-", path), std::system_error);
}

TEST_F(PrivateFiles, ExistingEntriesAreNarrowedToTheirOwnersBits) {
  fs::create_directories("run");
  ::chmod("run", 0775);
  create_private_folder("run");  // creating leaves an existing folder alone
  EXPECT_EQ(mode_of("run"), 0775);
  make_private_folder("run");
  EXPECT_EQ(mode_of("run"), 0700);
  make_private_folder("fresh");
  EXPECT_EQ(mode_of("fresh"), 0700);

  std::ofstream("run/old.db") << "data";
  ::chmod("run/old.db", 0664);
  EXPECT_TRUE(ensure_private_file("run/old.db"));
  EXPECT_EQ(mode_of("run/old.db"), 0600);
  EXPECT_FALSE(ensure_private_file("run/old.db"));  // nothing left to narrow
  // Narrowing must touch the mode alone; the content written before has to survive it.
  std::ifstream in("run/old.db");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "data");

  std::ofstream("run/readonly") << "r";
  ::chmod("run/readonly", 0444);
  EXPECT_TRUE(narrow_to_owner("run/readonly"));
  EXPECT_EQ(mode_of("run/readonly"), 0400);  // no bit is added
  EXPECT_FALSE(narrow_to_owner("run/missing"));
}

TEST_F(PrivateFiles, AFileInThePlaceOfTheFolderFails) {
  std::ofstream("taken") << "x";
  // mkdir reports EEXIST here, which is tolerated, so the folder check after it is what throws.
  EXPECT_THROW(create_private_folder("taken"), fs::filesystem_error);
  // This one fails earlier or later on the way down, because `taken` cannot serve as a parent
  // folder.
  EXPECT_THROW(make_private_folder("taken/sub"), fs::filesystem_error);
}

}  // namespace
}  // namespace kav::platform
