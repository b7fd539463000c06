/*
 * Tests the start-up decisions and the file work that follows them. decide_run_dirs is given
 * hand-made StartFacts over a temporary folder tree, so the outcome depends on the chosen paths
 * and not on the environment of the test run. copy_legacy_database and prepare_run_dir then work
 * on real files, where modes, times and contents are checked. The tests that look at modes fix the
 * umask first, because it shapes the modes of new files.
 */
#include "launcher/run_dirs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/file_modes.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "launcher/startup.hpp"

namespace fs = std::filesystem;
using kav::launcher::decide_run_dirs;
using kav::launcher::StartFacts;

namespace {

// A checkout with its build tree inside, and beside it an install prefix; both hold templates, so
// the place of the executable alone decides which kind of run it is.
struct Layout {
  fs::path root = kav::testing::make_temp_dir("kav-launch-");
  fs::path src = root / "src";
  fs::path build = root / "src" / "build";
  fs::path prefix = root / "opt";
  Layout() {
    fs::create_directories(src / "templates");
    fs::create_directories(build / "src" / "launcher");
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "kavpdf" / "templates");
  }
  ~Layout() { fs::remove_all(root); }
  // The executable need not exist: decide_run_dirs only compares its path with the build tree.
  // LOCALAPPDATA and XDG_DATA_HOME stay unset unless a test fills them in.
  StartFacts facts(const fs::path& exe) const {
    StartFacts f;
    f.exe_path = exe;
    f.source_dir = src;
    f.binary_dir = build;
    f.data_subdir = "share/kavpdf";
    f.home = "/home/u";
    return f;
  }
};

}  // namespace

TEST(RunDirs, DevelopmentRunUsesTheCheckoutForResourcesAndData) {
  Layout l;
  // Inside the build tree, with templates in the checkout, HOME is set but plays no part: the data
  // folder is the checkout as well.
  auto d = decide_run_dirs(l.facts(l.build / "src" / "launcher" / "kav"));
  EXPECT_FALSE(d.packaged);
  EXPECT_EQ(d.base_dir, l.src);
  EXPECT_EQ(d.run_dir, l.src);
  EXPECT_FALSE(d.exe_dir.has_value());
}

TEST(RunDirs, PackagedRunChoosesThePerUserDataFolder) {
  Layout l;
  const fs::path exe = l.prefix / "bin" / "kav";
  struct Case {
    std::optional<std::string> localappdata, xdg, home;
    fs::path expected;
  };
  // The order is LOCALAPPDATA, XDG_DATA_HOME, HOME, then user_data beside the executable. A
  // relative XDG_DATA_HOME is passed over in favour of HOME, whereas a relative LOCALAPPDATA would
  // be used.
  const std::vector<Case> cases = {
      {"/data/local", "/xdg", "/home/u", "/data/local/KAVpdf"},
      {"", "/xdg", "/home/u", "/xdg/KAVpdf"},  // empty counts as absent
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/KAVpdf"},
      {std::nullopt, "relative/xdg", "/home/u", "/home/u/.local/share/KAVpdf"},
      {std::nullopt, std::nullopt, std::nullopt, l.prefix / "bin" / "user_data"},
      {"", "", "", l.prefix / "bin" / "user_data"},
  };
  for (const auto& c : cases) {
    StartFacts f = l.facts(exe);
    f.localappdata = c.localappdata;
    f.xdg_data_home = c.xdg;
    f.home = c.home;
    auto d = decide_run_dirs(f);
    EXPECT_TRUE(d.packaged);
    // Found from the executable: the parent of bin is the prefix, and share/kavpdf below it holds
    // templates.
    EXPECT_EQ(d.base_dir, l.prefix / "share" / "kavpdf");
    EXPECT_EQ(d.exe_dir, l.prefix / "bin");
    // The placeholder tells an unset variable from an empty one in a failure message.
    EXPECT_EQ(d.run_dir, c.expected) << c.localappdata.value_or("<unset>");
  }
}

// The launcher changes into the run directory: a relative one is fixed against the
// working directory before that.
TEST(RunDirs, ARelativePerUserFolderIsTakenFromTheWorkingDirectory) {
  Layout l;
  const fs::path cwd = fs::current_path();
  struct Case {
    std::optional<std::string> localappdata, home;
    fs::path expected;
  };
  // The dots in "./a/../b" stay in the expected path, as the directory is made absolute but not
  // normalized and paths compare element by element.
  for (const auto& c : {Case{"local", "/home/u", cwd / "local" / "KAVpdf"},
                        Case{"./a/../b", "/home/u", cwd / "./a/../b" / "KAVpdf"},
                        Case{std::nullopt, "home", cwd / "home" / ".local" / "share" / "KAVpdf"}}) {
    StartFacts f = l.facts(l.prefix / "bin" / "kav");
    f.localappdata = c.localappdata;
    f.home = c.home;
    const auto d = decide_run_dirs(f);
    EXPECT_TRUE(d.run_dir.is_absolute());
    EXPECT_EQ(d.run_dir, c.expected) << c.localappdata.value_or("<unset>");
  }
}

TEST(RunDirs, ExecutableOutsideTheBuildTreeWithoutInstalledResourcesUsesItsOwnFolder) {
  Layout l;
  // Without templates under the prefix, the resource directory falls back to the folder of the
  // executable, which is not itself checked for templates.
  fs::remove_all(l.prefix / "share");
  auto d = decide_run_dirs(l.facts(l.prefix / "bin" / "kav"));
  EXPECT_TRUE(d.packaged);
  EXPECT_EQ(d.base_dir, l.prefix / "bin");
}

TEST(LegacyDatabase, CopiedOnceWithTimesAndTheOwnersBitsOnly) {
  // This umask takes away only write bits, so the group's read bit would survive a plain copy of
  // the mode; the 0600 expected below shows that the copy drops it.
  kav::testing::ScopedUmask umask(022);
  auto root = kav::testing::make_temp_dir("kav-legacy-");
  fs::path exe_dir = root / "bin", run_dir = root / "run";
  fs::create_directories(exe_dir);
  fs::create_directories(run_dir);
  { std::ofstream(exe_dir / "medicines.db") << "old database"; }
  fs::permissions(exe_dir / "medicines.db",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  // Set after the stream is closed, since writing would renew the time. A month back, it cannot be
  // mistaken for the time of the copy.
  fs::last_write_time(exe_dir / "medicines.db", old_time);

  // The checks below read the copied file, so the test ends here if there is none.
  ASSERT_TRUE(kav::launcher::copy_legacy_database(exe_dir, run_dir));
  EXPECT_EQ(fs::last_write_time(run_dir / "medicines.db"), old_time);
  EXPECT_EQ(kav::testing::mode_of(run_dir / "medicines.db"), 0600);  // was 0640 beside the program

  // Later starts leave both alone, also when the one beside the executable changes.
  { std::ofstream(exe_dir / "medicines.db") << "changed"; }
  // The database already in the run directory wins: it may hold newer data, and a second copy
  // would overwrite it.
  EXPECT_FALSE(kav::launcher::copy_legacy_database(exe_dir, run_dir));
  std::ifstream in(run_dir / "medicines.db");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "old database");
  fs::remove_all(root);
}

// The run directory of a packaged run is the user's alone, also when an older version made
// it readable by everyone; a development run leaves the checkout's folder as it is.
TEST(PrepareRunDir, APackagedRunDirectoryIsTheUsersOnly) {
  kav::testing::ScopedUmask umask(022);
  auto root = kav::testing::make_temp_dir("kav-prepare-");
  kav::launcher::RunDirs packaged;
  packaged.packaged = true;
  packaged.exe_dir = root / "bin";
  // Not created here, nor are its parents: prepare_run_dir has to make the whole chain.
  packaged.run_dir = root / "home" / ".local" / "share" / "KAVpdf";
  fs::create_directories(*packaged.exe_dir);
  { std::ofstream(*packaged.exe_dir / "medicines.db") << "legacy"; }
  ::chmod((*packaged.exe_dir / "medicines.db").c_str(), 0644);

  // The first call creates the directory and brings over the database, whose mode goes from 0644
  // to 0600.
  kav::launcher::prepare_run_dir(packaged);
  EXPECT_EQ(kav::testing::mode_of(packaged.run_dir), 0700);
  EXPECT_EQ(kav::testing::mode_of(packaged.run_dir / "medicines.db"), 0600);

  ::chmod(packaged.run_dir.c_str(), 0755);  // as an older version left it
  // The second call meets an existing directory and has to tighten it, not just set the mode on
  // creation.
  kav::launcher::prepare_run_dir(packaged);
  EXPECT_EQ(kav::testing::mode_of(packaged.run_dir), 0700);

  // `packaged` stays false by default and `exe_dir` empty, as in a run from the checkout.
  kav::launcher::RunDirs development;
  development.run_dir = root / "checkout";
  fs::create_directories(development.run_dir);
  ::chmod(development.run_dir.c_str(), 0755);
  kav::launcher::prepare_run_dir(development);
  EXPECT_EQ(kav::testing::mode_of(development.run_dir), 0755);
  fs::remove_all(root);
}

TEST(LegacyDatabase, NothingToCopyIsNoError) {
  auto root = kav::testing::make_temp_dir("kav-legacy-");
  // A missing source folder gives false and no exception, so a first start without an old database
  // goes on normally.
  EXPECT_FALSE(kav::launcher::copy_legacy_database(root / "missing", root));
  fs::remove_all(root);
}

TEST(Banner, TwoLinesFramedByEmptyLines) {
  // The halves are joined before comparing, so the test fixes the whole text but not which half
  // holds the line break between them.
  EXPECT_EQ(kav::launcher::banner_first_line("http://127.0.0.1:5000") + kav::launcher::banner_second_line(),
            "\n  KAV-pdf is running  \u2192  http://127.0.0.1:5000\n"
            "  Close this window to stop the application.\n\n");
}
