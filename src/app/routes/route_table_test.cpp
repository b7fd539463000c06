// The whole application on a loopback port: ingestion status, one-shot messages across a
// redirect, and the error answers of the route table.
#include "app/routes/route_table.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include "app/shell/messages.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::routes {
namespace {

using kav::testing::AppServer;
using kav::testing::TempRunDir;

// The value that a response's Set-Cookie gives the session cookie, or nothing.
std::optional<std::string> session_cookie(const httplib::Result& res) {
  // Also covers a request that got no response at all.
  if (!res || !res->has_header("Set-Cookie")) return std::nullopt;
  const std::string header = res->get_header_value("Set-Cookie");
  const std::string prefix = std::string(shell::SESSION_COOKIE) + "=";
  // Only a header that begins with the session cookie's name counts; another cookie gives nothing.
  if (header.rfind(prefix, 0) != 0) return std::nullopt;
  // With a prefix of 2 characters and the header "s=abc; Path=/", the semicolon is at 5 and
  // substr(2, 3) gives "abc". Without a semicolon the count is huge and the rest of the header is
  // taken.
  return header.substr(prefix.size(), header.find(';') - prefix.size());
}

// A browser's cookie jar for the one session cookie.
struct Browser {
  httplib::Client client;
  std::string cookie;

  httplib::Headers headers() const {
    // Without a cookie no Cookie header is sent, as on a first visit.
    if (cookie.empty()) return {};
    return {{"Cookie", std::string(shell::SESSION_COOKIE) + "=" + cookie}};
  }
  // A response that sets no session cookie leaves the old one in place, which is what lets a
  // message wait through other requests.
  void keep(const httplib::Result& res) {
    if (auto value = session_cookie(res)) cookie = *value;
  }
  httplib::Result get(const std::string& path) {
    auto res = client.Get(path, headers());
    keep(res);
    return res;
  }
  httplib::Result post(const std::string& path, const std::string& body) {
    auto res = client.Post(path, headers(), body, "application/x-www-form-urlencoded");
    keep(res);
    return res;
  }
};

// Runs the whole application for one test. The members are built in the order written and
// destroyed in reverse: the run folder, then the tables, then the server, which therefore stops
// before the folder goes.
class FullApp : public ::testing::Test {
 protected:
  // Each call starts with an empty cookie, that is as a new visitor.
  Browser browser() { return Browser{server_.client(), {}}; }

  TempRunDir run_;
  // The comma expression is there to run the set-up between the two members around it; the value
  // itself says nothing.
  bool schema_ = (storage::init_dynamic_schema(), true);  // what start-up does before serving
  // The current folder is read only now, after `run_` has been built.
  AppServer server_{make_application(kav::testing::source_dir(), std::filesystem::current_path())};
};

// A null `folder` is stored as SQL NULL; the other values are bound in the order of the columns.
void insert_run(const char* folder, int files, int rows, const char* at) {
  storage::execute(
      "INSERT INTO ingestion_runs (folder_path, files_count, rows_count, ingested_at) VALUES (?1, ?2, ?3, "
      "?4)",
      {folder ? storage::Value{std::string(folder)} : storage::Value{nullptr}, std::int64_t{files},
       std::int64_t{rows}, std::string(at)});
}

TEST_F(FullApp, IngestionStatusIsTheLatestRunOrTheEmptyOne) {
  auto cli = server_.client();
  // Before the first run the answer is still 200 with all four fields, so a client needs no
  // special case for a missing one.
  auto empty = cli.Get("/api/ingestion-status");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(
      nlohmann::json::parse(empty->body),
      nlohmann::json::parse(R"({"folder_path":null,"files_count":0,"rows_count":0,"ingested_at":null})"));

  // The second run is both later in time and inserted last. Its row count of 0 shows that a run
  // which brought no rows still replaces the one before.
  insert_run("/data/pdf_input", 3, 41, "2024-06-01T09:30:00");
  insert_run("uploaded_files", 2, 0, "2024-06-02T10:00:00");
  EXPECT_EQ(
      nlohmann::json::parse(cli.Get("/api/ingestion-status")->body),
      nlohmann::json::parse(
          R"({"folder_path":"uploaded_files","files_count":2,"rows_count":0,"ingested_at":"2024-06-02T10:00:00"})"));

  // With the runs gone, the answer falls back to the empty one instead of repeating the last.
  storage::execute("DELETE FROM ingestion_runs");
  EXPECT_EQ(nlohmann::json::parse(cli.Get("/api/ingestion-status")->body)["folder_path"], nullptr);
}

TEST_F(FullApp, MessageSurvivesOneRedirectAndIsShownExactlyOnce) {
  Browser b = browser();
  // The body decodes to " <b>Ward 7</b> " with a space at each end. The message expected below has
  // neither space, and its angle brackets are escaped.
  auto first = b.post("/settings/institution", "institution_name=+%3Cb%3EWard+7%3C%2Fb%3E+");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 302);
  EXPECT_EQ(first->get_header_value("Location"), "/#settings");
  // A second message is added before any page is shown, so the cookie has to carry both.
  auto second = b.post("/settings/fixed-folder", "fixed_folder_path=");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 302);

  // A JSON request in between takes nothing and leaves the cookie as it is.
  auto json = b.get("/api/ingestion-status");
  ASSERT_TRUE(json);
  EXPECT_FALSE(json->has_header("Set-Cookie"));

  // Showing the page uses the messages up: `b` takes over the cookie of this response, and the
  // next load below finds nothing left.
  auto page = b.get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  const std::size_t saved = html.find("Institution name saved: &lt;b&gt;Ward 7&lt;/b&gt;");
  const std::size_t cleared = html.find("Fixed folder cleared. Auto-ingest on load is now OFF.");
  ASSERT_NE(saved, std::string::npos) << html;
  ASSERT_NE(cleared, std::string::npos);
  EXPECT_LT(saved, cleared);                                 // in the order they were added
  EXPECT_EQ(html.find("<b>Ward 7</b>"), std::string::npos);  // escaped everywhere
  // The kind of the message stands in the markup ahead of its text, so the search runs backwards
  // from there.
  EXPECT_NE(html.rfind("success", saved), std::string::npos);

  auto again = b.get("/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body.find("Institution name saved"), std::string::npos);
  EXPECT_EQ(again->body.find("Fixed folder cleared"), std::string::npos);
}

// Each form's answer brings the browser back to the form's section, and the page shows the
// message in that section, not at the top of the page.
TEST_F(FullApp, EachFormsMessageIsShownInItsOwnSection) {
  struct Case {
    const char* path;
    const char* body;
    const char* section;
  };
  // Several of these requests can't succeed, such as the missing folder, the empty preset name and
  // the clearing that is not confirmed. They too must redirect with a message, not answer with an
  // error page.
  const Case cases[] = {
      {"/ingest", "folder_path=no-such-folder", "ingest"},
      {"/settings/institution", "institution_name=Ward+7", "settings"},
      {"/settings/fixed-folder", "fixed_folder_path=", "settings"},
      {"/settings/budget-allocation", "budget_fy=FY+2024-25&manual_budget_medicine_q1=100", "budget"},
      {"/presets/save", "preset_name=", "report"},
      {"/presets/delete/7", "", "report"},
      {"/data/delete-source", "source_file=a.pdf", "files"},
      {"/data/clear", "confirm_clear=no", "settings"},
  };
  for (const Case& c : cases) {
    // A new browser for each case, so that a message left from the one before can't be taken for
    // this one's.
    Browser b = browser();
    auto res = b.post(c.path, c.body);
    ASSERT_TRUE(res) << c.path;
    ASSERT_EQ(res->status, 302) << c.path;
    const std::string location = res->get_header_value("Location");
    EXPECT_TRUE(location.ends_with(std::string("#") + c.section)) << c.path << " " << location;
    // Reads the messages from the redirect itself; the page is checked separately below.
    const auto messages = server_.messages_with_sections(res);
    ASSERT_FALSE(messages.empty()) << c.path;
    for (const auto& m : messages) EXPECT_EQ(m.section, c.section) << c.path << " " << m.text;

    // The browser kept the cookie of the redirect, so this load is the one that shows the message.
    const std::string page = b.get("/")->body;
    const std::string opening = "<section id=\"" + std::string(c.section) + "\"";
    const std::size_t own = page.find(opening);
    // This is the first message block on the whole page. Requiring it to lie between the section's
    // opening and its end also rules out a block higher up.
    const std::size_t shown = page.find("class=\"messages\"");
    ASSERT_NE(own, std::string::npos) << c.section;
    ASSERT_NE(shown, std::string::npos) << c.path;
    EXPECT_GT(shown, own) << c.path;
    EXPECT_LT(shown, page.find("</section>", own)) << c.path;
  }
}

// The page travels compressed to a browser that takes gzip, and as it is to any other client.
TEST_F(FullApp, ThePageIsSentCompressedWhenTheBrowserTakesGzip) {
  httplib::Client raw = server_.client();
  // Otherwise the client would unpack the body itself, and neither its packed size nor its bytes
  // could be checked.
  raw.set_decompress(false);
  auto plain = raw.Get("/", {{"Accept-Encoding", "identity"}});
  auto packed = raw.Get("/", {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_TRUE(plain);
  ASSERT_TRUE(packed);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
  // Vary tells caches to keep the packed and the plain form apart.
  EXPECT_EQ(packed->get_header_value("Vary"), "Accept-Encoding");
  EXPECT_LT(packed->body.size(), plain->body.size() / 3);

  z_stream z{};
  // In zlib 15 is the largest window, and adding 16 makes it expect a gzip header and trailer
  // instead of its own format.
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // One byte more than the plain page, so that a result one byte too long would show in the length
  // instead of being cut to fit.
  std::string unpacked(plain->body.size() + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(packed->body.data());
  z.avail_in = static_cast<uInt>(packed->body.size());
  z.next_out = reinterpret_cast<Bytef*>(unpacked.data());
  z.avail_out = static_cast<uInt>(unpacked.size());
  // Z_STREAM_END comes only if the whole stream was unpacked in this one call and its checksum
  // agreed.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the spare room off, so the comparison covers exactly what was unpacked.
  unpacked.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(unpacked, plain->body);
}

TEST_F(FullApp, ErrorAnswersOfTheRouteTable) {
  auto cli = server_.client();
  struct Case {
    bool post;
    const char* path;
    int status;
  };
  // A known path with the wrong method gives 405, a path that matches no route 404. The last case
  // is a 404 although it is a POST, since "abc" does not fit the digits in the pattern.
  const Case cases[] = {
      {false, "/ingest", 405},
      {false, "/settings/institution", 405},
      {true, "/", 405},
      {true, "/api/ingestion-status", 405},
      {false, "/no-such-page", 404},
      {true, "/presets/delete/abc", 404},
  };
  for (const auto& c : cases) {
    auto res = c.post ? cli.Post(c.path, "", "application/x-www-form-urlencoded") : cli.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
  }
}

// Every path of the system with its one method: the other method is refused as 405 and
// named in Allow (the module tests mount the same handlers at these paths).
TEST_F(FullApp, EveryPathAnswersItsOneMethod) {
  auto cli = server_.client();
  struct Case {
    const char* path;
    std::string allow;
  };
  // The list is kept by hand beside register_routes. A path with GET also names HEAD in Allow.
  const Case cases[] = {
      {"/", "GET, HEAD"},
      {"/settings/institution", "POST"},
      {"/settings/fixed-folder", "POST"},
      {"/settings/budget-allocation", "POST"},
      {"/ingest", "POST"},
      {"/ingest-upload", "POST"},
      {"/api/ingestion-status", "GET, HEAD"},
      {"/data/clear", "POST"},
      {"/data/delete-source", "POST"},
      {"/source-file/view", "GET, HEAD"},
      {"/source-file/check", "GET, HEAD"},
      {"/source-file/page.png", "GET, HEAD"},
      {"/presets/save", "POST"},
      {"/presets/delete/7", "POST"},
      {"/api/runtime-report", "GET, HEAD"},
      {"/api/rows", "GET, HEAD"},
      {"/export/excel", "GET, HEAD"},
      {"/api/insights", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    // Picks the method that the path does not take: a POST to "/", a GET to "/ingest".
    const bool get = c.allow != "POST";
    auto res = get ? cli.Post(c.path, "", "application/x-www-form-urlencoded") : cli.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 405) << c.path;
    EXPECT_EQ(res->get_header_value("Allow"), c.allow) << c.path;
  }
}

TEST(FullAppFailure, MissingTemplateGivesTheGeneric500Page) {
  TempRunDir run;
  storage::init_dynamic_schema();
  const char* saved = std::getenv("KAV_TEMPLATE_FOLDER");
  // Copied, because the pointer from getenv may no longer be valid once the variable is removed
  // below.
  const std::string saved_value = saved ? saved : "";
  ::unsetenv("KAV_TEMPLATE_FOLDER");
  {
    // The folder "no-resources" is never made, so the application starts but the page finds no
    // template. The inner block ends the server before the variable is put back.
    AppServer server(make_application(run.path() / "no-resources", run.path()));
    auto res = server.client().Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("Internal Server Error"), std::string::npos);
    // The visitor must learn neither the file's name nor that a template was the cause; the
    // headers are checked for the same word.
    EXPECT_EQ(res->body.find("dashboard.html"), std::string::npos);
    EXPECT_EQ(res->body.find("template"), std::string::npos);
    for (const auto& [name, value] : res->headers)
      EXPECT_EQ(value.find("template"), std::string::npos) << name;
  }
  // A variable that was not set before stays unset.
  if (saved) ::setenv("KAV_TEMPLATE_FOLDER", saved_value.c_str(), 1);
}

// Failures outside the program are named in plain words with a fitting status, not a bare
// 500: a database that another program holds, and a damaged one.
TEST_F(FullApp, DatabaseHeldOrDamagedIsNamedOnThePage) {
  auto cli = server_.client();
  {
    auto holder = storage::get_connection();
    // IMMEDIATE takes SQLite's write lock at once, without a first write, so the form's own write
    // finds the database held. The end of the block rolls back and lets go before the next part.
    SQLite::Transaction held(*holder, SQLite::TransactionBehavior::IMMEDIATE);
    auto res =
        cli.Post("/settings/institution", "institution_name=Ward", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_NE(res->body.find("The database is in use by another program: try again."), std::string::npos);
  }
  // The file is emptied and filled with 8192 times 'x', so it lacks the header that every SQLite
  // database begins with. The temporary stream closes at the end of the statement, and the bytes
  // are in the file before the first request.
  std::ofstream(storage::DB_PATH, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
  // The page and the two API paths must name the damage with the same words and status.
  for (const char* path : {"/", "/api/insights", "/api/rows"}) {
    auto res = cli.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 503) << path;
    EXPECT_NE(res->body.find("The database medicines.db is damaged: restore it from a backup."),
              std::string::npos)
        << path;
  }
}

}  // namespace
}  // namespace kav::routes
