// Starts the built program as a user would, in an installed-like layout, and checks the
// run directory, the access token, the banner, the database, the browser call and a
// second start.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "fixtures/file_modes.hpp"
#include "fixtures/pdf_writer.hpp"
#include "fixtures/process.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace fs = std::filesystem;
using namespace kav::testing;

namespace {

fs::path built_program() { return build_dir() / "src" / "launcher" / "kav"; }

// prefix/bin/kav (a copy, so that it lies outside the build tree), prefix/share/kavpdf/templates,
// and a fake xdg-open on PATH that records its arguments.
struct InstalledLayout {
  fs::path root = make_temp_dir("kav-e2e-");
  fs::path bin = root / "prefix" / "bin";
  fs::path fakebin = root / "fakebin";
  fs::path opened = root / "opened.txt";
  InstalledLayout() {
    fs::create_directories(bin);
    fs::create_directories(root / "prefix" / "share" / "kavpdf");
    fs::copy(source_dir() / "templates", root / "prefix" / "share" / "kavpdf" / "templates",
             fs::copy_options::recursive);
    fs::copy_file(built_program(), bin / "kav");
    fs::create_directories(fakebin);
    std::ofstream(fakebin / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
    fs::permissions(fakebin / "xdg-open", fs::perms::owner_all);
  }
  ~InstalledLayout() { fs::remove_all(root); }
  std::map<std::string, std::optional<std::string>> env(int port) const {
    return {{"KAV_PORT", std::to_string(port)},
            {"PATH", fakebin.string() + ":" + std::getenv("PATH")},
            {"LOCALAPPDATA", (root / "local").string()},
            {"KAV_SECRET_KEY", std::nullopt}};
  }
};

std::vector<std::string> table_names(const fs::path& db) {
  sqlite3* h = nullptr;
  std::vector<std::string> names;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        h, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name", -1,
        &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return names;
}

}  // namespace

TEST(LauncherEndToEnd, PackagedStartServesWithTheTokenAndASecondStartOpensTheRunningOne) {
  ASSERT_TRUE(fs::exists(built_program())) << "program not built: " << built_program();
  InstalledLayout l;
  const int port = free_loopback_port();
  ChildProcess app(l.bin / "kav", {}, l.env(port), l.root / "out.txt", l.root / "err.txt");
  ASSERT_TRUE(wait_for_port(port, 20)) << read_file(l.root / "err.txt");

  const fs::path run_dir = l.root / "local" / "KAVpdf";
  EXPECT_EQ(table_names(run_dir / "medicines.db"),
            (std::vector<std::string>{"app_settings", "ingested_file_registry", "ingestion_file_outcomes",
                                      "ingestion_outcome_runs", "ingestion_runs", "pdf_records",
                                      "report_presets", "unified_columns"}));
  struct stat st {};
  ASSERT_EQ(::stat((run_dir / "access_token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const std::string token = access_token_of(run_dir);
  EXPECT_EQ(token.size(), 43u);

  httplib::Client cli("127.0.0.1", port);
  EXPECT_EQ(cli.Get("/api/ingestion-status")->status, 401);
  cli.set_bearer_token_auth(token);
  auto status = cli.Get("/api/ingestion-status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_NE(status->body.find("\"files_count\":0"), std::string::npos) << status->body;
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  // The browser is opened about 1.5 s after the start, once, at the token link.
  const std::string token_link = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token + "\n";
  for (int i = 0; i < 100 && !fs::exists(l.opened); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_file(l.opened), token_link);

  // A second start finds this one on the port, opens the browser at it and ends at once.
  ChildProcess second(l.bin / "kav", {}, l.env(port), l.root / "out2.txt", l.root / "err2.txt");
  auto code = second.wait_for_exit(10);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << read_file(l.root / "err2.txt");
  EXPECT_EQ(read_file(l.opened), token_link + token_link);
  EXPECT_EQ(access_token_of(run_dir), token);  // kept across starts

  EXPECT_EQ(read_file(l.root / "out.txt"),
            "\n  KAV-pdf is running  \u2192  http://127.0.0.1:" + std::to_string(port) +
                "\n  Close this window to stop the application.\n\n");
  EXPECT_TRUE(fs::is_regular_file(run_dir / "secret_key"));
}

TEST(LauncherEndToEnd, APortHeldByAnotherProgramIsAnErrorAndOpensNoBrowser) {
  ASSERT_TRUE(fs::exists(built_program())) << "program not built: " << built_program();
  InstalledLayout l;
  // Another server on the port: it answers, but not as this application does.
  httplib::Server other;
  other.Get("/api/ingestion-status", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"status\":\"ok\"}", "application/json");
  });
  const int port = other.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { other.listen_after_bind(); });

  ChildProcess app(l.bin / "kav", {}, l.env(port), l.root / "out.txt", l.root / "err.txt");
  auto code = app.wait_for_exit(20);
  other.stop();
  serving.join();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_NE(read_file(l.root / "err.txt").find("already in use"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));  // the would-be browser call
  EXPECT_FALSE(fs::exists(l.opened));
}

// Under the usual umask, the data of a packaged start is the user's alone.
TEST(LauncherEndToEnd, TheDataFolderAndTheDatabaseAreTheUsersOnly) {
  ASSERT_TRUE(fs::exists(built_program())) << "program not built: " << built_program();
  InstalledLayout l;
  const fs::path run_dir = l.root / "local" / "KAVpdf";
  fs::create_directories(run_dir);
  fs::permissions(run_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read |
                               fs::perms::others_exec);  // as an older version left it
  const int port = free_loopback_port();
  std::optional<ChildProcess> app;
  {
    ScopedUmask umask(022);  // the child inherits it
    app.emplace(l.bin / "kav", std::vector<std::string>{}, l.env(port), l.root / "out.txt",
                l.root / "err.txt");
  }
  ASSERT_TRUE(wait_for_port(port, 20)) << read_file(l.root / "err.txt");
  EXPECT_EQ(mode_of(run_dir), 0700);
  EXPECT_EQ(mode_of(run_dir / "medicines.db"), 0600);
}

// The launcher changes into the run directory, so a relative LOCALAPPDATA is taken from the
// working directory at start, not again from the run directory.
TEST(LauncherEndToEnd, ARelativeLocalAppDataNamesAFolderBelowTheStartingDirectory) {
  ASSERT_TRUE(fs::exists(built_program())) << "program not built: " << built_program();
  InstalledLayout l;
  TempRunDir start;  // the child starts here
  auto env = l.env(free_loopback_port());
  const int port = std::stoi(*env["KAV_PORT"]);
  env["LOCALAPPDATA"] = "relative/local";
  ChildProcess app(l.bin / "kav", {}, env, l.root / "out.txt", l.root / "err.txt");
  ASSERT_TRUE(wait_for_port(port, 20)) << read_file(l.root / "err.txt");
  const fs::path run_dir = start.path() / "relative" / "local" / "KAVpdf";
  EXPECT_TRUE(fs::is_regular_file(run_dir / "medicines.db"));
  EXPECT_TRUE(fs::is_regular_file(run_dir / "secret_key"));
  EXPECT_FALSE(fs::exists(run_dir / "relative"));
  EXPECT_EQ(access_token_of(run_dir).size(), 43u);
}

TEST(LauncherEndToEnd, ADamagedSessionKeyIsReportedAsSuchNotAsTheDatabase) {
  ASSERT_TRUE(fs::exists(built_program())) << "program not built: " << built_program();
  InstalledLayout l;
  const fs::path run_dir = l.root / "local" / "KAVpdf";
  fs::create_directories(run_dir);
  std::ofstream(run_dir / "secret_key") << "not a key\n";
  ChildProcess app(l.bin / "kav", {}, l.env(free_loopback_port()), l.root / "out.txt", l.root / "err.txt");
  const auto code = app.wait_for_exit(20);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  const std::string err = read_file(l.root / "err.txt");
  EXPECT_NE(err.find("the session key file " + (run_dir / "secret_key").string() + " is damaged"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("database"), std::string::npos) << err;
}
