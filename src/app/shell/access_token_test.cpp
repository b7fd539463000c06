/*
 * Runs load_access_token on real temporary directories and looks at the file it leaves: content,
 * mode and type. One test covers creation and reuse, one spoils a good file in several ways and
 * expects a fresh token each time, and the last expects an error where replacement is impossible.
 */
#include "app/shell/access_token.hpp"

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/temp_run_dir.hpp"

namespace kav::shell {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat does not follow links, so a link's own mode would show. A failed call gives 0, which no
// expected mode equals.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(AccessToken, MadeOnceAsAPrivateFileAndKeptAcrossStarts) {
  kav::testing::TempRunDir dir;
  const fs::path file = dir.path() / ACCESS_TOKEN_FILE;
  const std::string token = load_access_token(dir.path());
  EXPECT_TRUE(is_well_formed_token(token)) << token;
  // The file holds the bare 43 characters, without a line break.
  EXPECT_EQ(file_text(file), token);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(load_access_token(dir.path()), token);
  // A final line break, as an editor leaves it, keeps the token.
  std::ofstream(file, std::ios::trunc) << token << "\n";
  EXPECT_EQ(load_access_token(dir.path()), token);
  // Only the file remains: nothing half-written lies beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  const fs::path other = kav::testing::make_temp_dir();
  EXPECT_NE(load_access_token(other), token);  // random per run directory
  fs::remove_all(other);
}

// A file that others could have read, or that holds no usable token, gets a new token.
TEST(AccessToken, AnUnsafeOrDamagedFileIsReplacedByANewPrivateToken) {
  // spoil receives the valid token so that it can write content that is only just wrong, or valid
  // content in the wrong kind of file.
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const std::string& token)> spoil;
  };
  const Case cases[] = {
      {"readable by others", [](const fs::path& f, const std::string&) { ::chmod(f.c_str(), 0644); }},
      {"readable by the group", [](const fs::path& f, const std::string&) { ::chmod(f.c_str(), 0640); }},
      {"empty", [](const fs::path& f, const std::string&) { std::ofstream(f, std::ios::trunc); }},
      {"too short",
       [](const fs::path& f, const std::string& t) { std::ofstream(f, std::ios::trunc) << t.substr(1); }},
      {"not base64url",
       [](const fs::path& f, const std::string& t) {
         // '+' belongs to ordinary base64 but not to base64url. The length stays 43, so only the
         // alphabet check can reject it.
         std::ofstream(f, std::ios::trunc) << "+" << t.substr(1);
       }},
      {"two tokens",
       [](const fs::path& f, const std::string& t) { std::ofstream(f, std::ios::trunc) << t << "\n"
                                                                                       << t; }},
      {"a link to another file",
       [](const fs::path& f, const std::string& t) {
         // The target is private and holds a valid token, which leaves the link itself as the only
         // reason for refusal.
         std::ofstream(f.parent_path() / "elsewhere") << t;
         ::chmod((f.parent_path() / "elsewhere").c_str(), 0600);
         // create_symlink fails if the name is taken, so the file has to go first.
         fs::remove(f);
         fs::create_symlink(f.parent_path() / "elsewhere", f);
       }},
  };
  for (const Case& c : cases) {
    kav::testing::TempRunDir dir;
    const fs::path file = dir.path() / ACCESS_TOKEN_FILE;
    // The first load creates the good file that spoil then damages; a fresh directory per case
    // keeps the cases apart.
    const std::string old_token = load_access_token(dir.path());
    c.spoil(file, old_token);
    const std::string token = load_access_token(dir.path());
    EXPECT_TRUE(is_well_formed_token(token)) << c.what;
    EXPECT_NE(token, old_token) << c.what;
    // symlink_status shows that the link was replaced by a file, not written through to its
    // target.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.what;
    EXPECT_EQ(mode_of(file), 0600u) << c.what;
    EXPECT_EQ(file_text(file), token) << c.what;
    // Another load returns the same token: the replacement is itself accepted and not renewed at
    // each start.
    EXPECT_EQ(load_access_token(dir.path()), token) << c.what;
  }
}

TEST(AccessToken, AFolderInItsPlaceIsAnError) {
  kav::testing::TempRunDir dir;
  // A file cannot be renamed over a folder, so the load ends in std::system_error and leaves the
  // folder alone.
  fs::create_directories(dir.path() / ACCESS_TOKEN_FILE / "inside");
  EXPECT_THROW(load_access_token(dir.path()), std::system_error);
}

}  // namespace
}  // namespace kav::shell
