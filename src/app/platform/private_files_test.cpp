#include "app/platform/private_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"

namespace kav::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed afterwards (no test-support library: these tests run on every system).
struct Folder {
  fs::path path = fs::temp_directory_path() / ("kav-private-" + std::to_string(std::random_device{}()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool users_alone(const fs::path& p) {
  FileFacts facts;
  return !facts_of(p, facts) && facts.owned_by_user && facts.user_only;
}

// What the system calls private (a mode or an access list), seen through the file facts.
TEST(PrivateEntries, NewOnesAreTheUsersAloneAndOrdinaryOnesAreNarrowed) {
  Folder d;
  const fs::path run = d.path / "a" / path_from_utf8("r\xC3\xBCn");
  create_private_folder(run);
  EXPECT_TRUE(users_alone(run));
  EXPECT_FALSE(ensure_private_file(run / "data.db"));
  EXPECT_TRUE(users_alone(run / "data.db"));
  EXPECT_EQ(fs::file_size(run / "data.db"), 0u);

  std::string name;
  UniqueFd fd = create_private_temp_file(run, "upload-", name);
  ASSERT_TRUE(fd);
  const fs::path temp = path_from_utf8(name);
  EXPECT_EQ(temp.parent_path(), run);
  EXPECT_EQ(utf8_of(temp.filename()).rfind("upload-", 0), 0u);
  EXPECT_EQ(utf8_of(temp.filename()).size(), 13u);
  EXPECT_TRUE(users_alone(temp));
  EXPECT_THROW(create_private_temp_file(d.path / "missing", "x-", name), std::system_error);

  // Made the ordinary way, beside the private folder.
  const fs::path plain_folder = d.path / "plain";
  fs::create_directories(plain_folder);
  std::ofstream(d.path / "plain.db") << "data";
  if (users_alone(plain_folder) || users_alone(d.path / "plain.db"))
    GTEST_SKIP() << "new entries are private here already";
  create_private_folder(plain_folder);  // creating leaves an existing folder alone
  EXPECT_FALSE(users_alone(plain_folder));
  make_private_folder(plain_folder);
  EXPECT_TRUE(users_alone(plain_folder));
  EXPECT_TRUE(ensure_private_file(d.path / "plain.db"));
  EXPECT_TRUE(users_alone(d.path / "plain.db"));
  EXPECT_FALSE(ensure_private_file(d.path / "plain.db"));  // nothing left to narrow
  std::ifstream in(d.path / "plain.db");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "data");
  EXPECT_FALSE(narrow_to_owner(d.path / "missing"));
}

}  // namespace
}  // namespace kav::platform
