// The two settings form actions, through the application on a loopback port.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/dashboard/dashboard_test_support.hpp"
#include "app/shell/messages.hpp"
#include "app/storage/columns.hpp"
#include "app/storage/db.hpp"
#include "app/storage/settings.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::dashboard {
namespace {

using kav::testing::AppServer;
using kav::testing::TempRunDir;

// The fixture is built anew for each test, so every test starts its own server.
class SettingsRoutes : public ::testing::Test {
 protected:
  SettingsRoutes() : server_(testing::make_dashboard_application(std::filesystem::current_path())) {}

  // POSTs the form; checks the redirect to "/" and returns the one message it stored.
  shell::Message post(const std::string& path, const httplib::Params& form) {
    auto res = server_.client().Post(path, form);
    // A failed request gives a result without a response, so return before the checks below
    // dereference it.
    if (!res) {
      ADD_FAILURE() << "no answer from " << path;
      return {};
    }
    EXPECT_EQ(res->status, 302) << path;
    EXPECT_EQ(res->get_header_value("Location"), "/#settings") << path;
    const std::string header = res->get_header_value("Set-Cookie");
    const std::string prefix = std::string(shell::SESSION_COOKIE) + "=";
    // rfind with start 0 can match only at position 0, so this asks whether the header begins with
    // the cookie's name and "=".
    if (header.rfind(prefix, 0) != 0) {
      ADD_FAILURE() << "no session cookie from " << path;
      return {};
    }
    const auto messages = server_.messages(res);
    // Exactly one message per request: a handler that stores none, or two, fails here.
    EXPECT_EQ(messages.size(), 1u) << path;
    // EXPECT_EQ does not stop the function, so back() must still be kept away from an empty
    // vector.
    return messages.empty() ? shell::Message{} : messages.back();
  }

  TempRunDir run_;  // first: the server's run directory
  // Members are destroyed in reverse order, so the server goes before the run directory it works
  // in.
  AppServer server_;
};

TEST_F(SettingsRoutes, InstitutionName) {
  struct Case {
    std::optional<std::string> field;
    std::string stored;
    shell::Message message;
  };
  const std::vector<Case> cases = {
      {"  District Hospital, Ward 'B'  ",
       "District Hospital, Ward 'B'",
       {"Institution name saved: District Hospital, Ward 'B'", "success"}},
      {"\xC2\xA0"
       "Civil Hospital\xE3\x80\x80",
       "Civil Hospital",  // no-break and ideographic space
       {"Institution name saved: Civil Hospital", "success"}},
      {"   ", "", {"Institution name cleared.", "info"}},
      {std::nullopt, "", {"Institution name cleared.", "info"}},
  };
  // The cases share one server and run in order, so the blank third case must overwrite the "Civil
  // Hospital" saved by the second.
  for (const auto& c : cases) {
    httplib::Params form;
    // nullopt leaves the field out of the form altogether, unlike the blank case; both must store
    // an empty string.
    if (c.field) form.emplace("institution_name", *c.field);
    // An unrelated field keeps the body from being empty when the tested field is left out.
    form.emplace("other", "x");
    EXPECT_EQ(post("/settings/institution", form), c.message) << c.stored;
    EXPECT_EQ(storage::get_setting("institution_name"), c.stored);
  }
}

TEST_F(SettingsRoutes, FixedFolderEmptyTurnsAutoIngestOffUntilAPathIsSaved) {
  // The request itself creates the tables: no start-up ran in this run directory.
  EXPECT_EQ(post("/settings/fixed-folder", {{"fixed_folder_path", "  "}}),
            (shell::Message{"Fixed folder cleared. Auto-ingest on load is now OFF.", "info"}));
  // Passing the default folder as the fallback tells a stored empty value from a missing setting:
  // the empty one must come back.
  EXPECT_EQ(storage::get_setting("fixed_pdf_folder", storage::DEFAULT_PDF_FOLDER), "");

  EXPECT_EQ(post("/settings/fixed-folder", {{"fixed_folder_path", " /no/such/folder "}}),
            (shell::Message{"Fixed folder saved: /no/such/folder. New PDFs will be auto-ingested "
                            "on each page load.",
                            "success"}));
  EXPECT_EQ(storage::get_setting("fixed_pdf_folder"), "/no/such/folder");

  // Here the form has no field at all, and the folder saved just before must still be cleared.
  EXPECT_EQ(post("/settings/fixed-folder", {}).category, "info");
  EXPECT_EQ(storage::get_setting("fixed_pdf_folder", storage::DEFAULT_PDF_FOLDER), "");

  EXPECT_EQ(post("/settings/fixed-folder", {{"fixed_folder_path", "pdf_input"}}).category, "success");
  EXPECT_EQ(storage::get_setting("fixed_pdf_folder"), "pdf_input");
  // Four saves under the same key leave one row, so a save replaces the earlier value instead of
  // adding to it.
  EXPECT_EQ(storage::query("SELECT COUNT(*) FROM app_settings")[0].integer(0), 1);
}

// Both paths are known to the router but refuse GET, hence 405 (method not allowed) and not 404.
TEST_F(SettingsRoutes, OnlyPostIsRouted) {
  for (const char* path : {"/settings/institution", "/settings/fixed-folder"}) {
    auto res = server_.client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 405) << path;
  }
}

}  // namespace
}  // namespace kav::dashboard
