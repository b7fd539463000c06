/*
 * Checks path resolution against a real folder tree with links that lead out of it, and the
 * content types by extension. The tree lives in a temporary directory, and each case states only
 * whether a file is found.
 */
#include "app/shell/static_files.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/temp_run_dir.hpp"

namespace kav::shell {
namespace {

namespace fs = std::filesystem;

TEST(StaticFilesTest, OnlyRegularFilesInsideTheFolderResolve) {
  kav::testing::TempRunDir dir;
  const fs::path root = dir.path() / "static";
  fs::create_directories(root / "sub");
  fs::create_directories(dir.path() / "outside");
  std::ofstream(root / "app.css") << "body{}";
  std::ofstream(root / "sub" / "x.js") << "1";
  std::ofstream(dir.path() / "outside" / "secret.txt") << "secret";
  // Both links lie inside the folder but lead outside it, one as the file itself and one as a
  // folder on the way, so only the resolved path gives them away.
  fs::create_symlink(dir.path() / "outside" / "secret.txt", root / "link.txt");
  fs::create_directory_symlink(dir.path() / "outside", root / "dirlink");

  struct Case {
    std::string relative;
    bool found;
  };
  // The length 12 keeps the NUL and the ".png" behind it in the string; without it the case would
  // be plain "app.css", which is found.
  const Case cases[] = {
      {"app.css", true},
      {"sub/x.js", true},
      {"sub//x.js", true},
      {"../outside/secret.txt", false},
      {"sub/../app.css", false},
      {"..", false},
      {(dir.path() / "outside" / "secret.txt").string(), false},
      {"link.txt", false},
      {"dirlink/secret.txt", false},
      {"sub", false},
      {"", false},
      {"missing.css", false},
      {std::string("app.css\0.png", 12), false},
      {"sub\\..\\app.css", false},
  };
  for (const auto& c : cases) {
    const auto file = resolve_static_path(root, c.relative);
    EXPECT_EQ(file.has_value(), c.found) << c.relative;
  }
  // The result is the canonical path, so the expected one is made canonical too.
  EXPECT_EQ(resolve_static_path(root, "sub/x.js"), fs::canonical(root / "sub" / "x.js"));
  EXPECT_FALSE(resolve_static_path("", "app.css"));
}

TEST(StaticFilesTest, ContentTypesByExtension) {
  EXPECT_EQ(static_content_type("a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(static_content_type("a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(static_content_type("a.png"), "image/png");
  EXPECT_EQ(static_content_type("a.svg"), "image/svg+xml");
  EXPECT_EQ(static_content_type("favicon.ico"), "image/x-icon");
  EXPECT_EQ(static_content_type("a.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace kav::shell
