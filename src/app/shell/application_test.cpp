/*
 * Checks the HTTP shell from the outside: requests go to a running Application and the assertions
 * look at status, headers and body. make_test_app builds an application whose small routes report,
 * as JSON, what the shell handed them, so a wrong parse or a lost field shows up in the answer.
 * The ApplicationTest fixture serves it from a temporary folder with a 1 MiB body limit; tests
 * that need other limits, folders or tokens build their own through `max_body` or `adjust`.
 * Requests mostly go through a client that carries the access token, an anonymous client leaves it
 * out, and a raw connection read by whole_answers serves where the exact bytes matter. Cookies are
 * not kept between requests, so a test passes the value from set_cookie_value back by hand.
 */
#include "app/shell/application.hpp"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/shell/access_gate.hpp"
#include "app/shell/security_headers.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/file_modes.hpp"
#include "fixtures/raw_connection.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::shell {
namespace {

namespace fs = std::filesystem;
using kav::testing::AppServer;
using namespace std::chrono_literals;

// Gives an array of two-element arrays, not an object, because an object would merge repeated keys
// and lose their order: a=1&a=1 becomes [["a","1"],["a","1"]].
nlohmann::json pairs_json(const Params& params) {
  // Starting from an explicit array makes an empty list come out as [] and not as null, which the
  // tests compare against.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [k, v] : params.pairs()) out.push_back({k, v});
  return out;
}

// Reads the bytes unchanged (binary mode). A file that cannot be opened gives an empty string and
// no error, so compare a size as well where an empty file would be a valid result.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Has to satisfy the well-formedness check of the Application constructor. The expected cookies,
// token links and deliberately damaged tokens below are all derived from this one constant, so it
// can be changed here alone as long as it stays well-formed.
const std::string TEST_TOKEN = "shell-tests-token-0123456789_abcdefghijklmn";

// A small application with one route for each shell behaviour under test.
std::unique_ptr<Application> make_test_app(const fs::path& dir, std::uintmax_t max_body = 1 << 20,
                                           const std::function<void(AppConfig&)>& adjust = {}) {
  AppConfig config;
  config.template_folder = dir;
  config.static_folder = dir / "static";
  // ForgedCookieCarriesNoMessages signs its valid cookie with this same text; change both together
  // or its control case fails.
  config.session_key = "test key of the shell tests";
  config.access_token = TEST_TOKEN;
  config.max_body_bytes = max_body;
  config.worker_threads = 4;
  // Runs after the defaults are filled in, so a test can override any of them. The check is needed
  // because calling an empty std::function throws std::bad_function_call.
  if (adjust) adjust(config);
  // A token that is not well-formed throws here, before any route is registered, and the exception
  // leaves make_test_app; ApplicationTokenTest counts on that.
  auto app = std::make_unique<Application>(std::move(config));
  app->get("/hello", [](Exchange& ex) { ex.html("<p>hello</p>"); });
  app->get("/query", [](Exchange& ex) { ex.json(pairs_json(ex.query())); });
  // Query and form are reported apart, so a pair that strayed from the address into the form, or
  // the other way round, would be seen.
  app->post("/echo", [](Exchange& ex) {
    ex.json({{"query", pairs_json(ex.query())}, {"form", pairs_json(ex.form())}});
  });
  // The captured digits are passed on as text: /presets/delete/12 answers {"id":"12"} with a
  // string, not a number.
  app->post("/presets/delete/(\\d+)", [](Exchange& ex) { ex.json({{"id", ex.path_group(1)}}); });
  // Sets a header before it throws, so that the test can tell whether the half-built answer was
  // thrown away or only had its body replaced.
  app->get("/boom", [](Exchange& ex) {
    ex.response().set_header("X-Partial", "set before the failure");
    throw std::runtime_error("secret detail /home/user/medicines.db");
  });
  // A 404 made by a handler, with a body of its own, to tell it apart from the shell's page for
  // unknown paths.
  app->get("/own-404", [](Exchange& ex) { ex.html("<p>no such file</p>", 404); });
  // Sets a header that the shell adds as well; the security header test checks that it still goes
  // out once.
  app->get("/doc", [](Exchange& ex) {
    ex.response().set_header("X-Content-Type-Options", "nosniff");
    ex.send("%PDF-1.4 ...", "application/pdf");
  });
  // The page is 300007 bytes long: 300000 letters plus the 7 characters of the two tags. Several
  // tests rely on that length.
  app->get("/large", [](Exchange& ex) { ex.html("<p>" + std::string(300000, 'x') + "</p>"); });
  app->post("/flash", [](Exchange& ex) {
    // One request can queue several messages, one for each `text` field in the order sent; all of
    // them share the single `category`, which is "success" when the field is missing.
    for (const auto& text : ex.form().all("text")) ex.flash(text, ex.form().get("category", "success"));
    ex.redirect("/");
  });
  app->get("/take", [](Exchange& ex) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& m : ex.take_messages()) out.push_back({m.text, m.category});
    ex.json(out);
  });
  app->get("/flash-and-take", [](Exchange& ex) {  // as the page does with its automatic run
    ex.flash("Added on the way", "info");
    nlohmann::json out = nlohmann::json::array();
    for (const auto& m : ex.take_messages()) out.push_back({m.text, m.category});
    ex.json(out);
  });
  // Captures `dir` by value because the handler outlives the reference that make_test_app was
  // given.
  app->post_upload("/upload", [dir](Exchange& ex) {
    UploadBody body = ex.read_multipart(dir / "uploads");
    nlohmann::json files = nlohmann::json::array();
    // Content, folder and mode are recorded while the handler still holds the upload, since the
    // temporary files are gone once the answer has arrived and the test could not look at them
    // itself.
    for (const auto& f : body.files) {
      files.push_back({{"field", f.field},
                       {"filename", f.filename},
                       {"content_type", f.content_type},
                       {"size", f.size},
                       {"content", read_file(f.path)},
                       {"in_temp_dir", f.path.parent_path() == dir / "uploads"},
                       {"mode", kav::testing::mode_of(f.path)}});
    }
    // The form is read after read_multipart on purpose: the plain fields between the files become
    // known only while the body is streamed.
    ex.json({{"form", pairs_json(ex.form())}, {"files", files}});
  });
  // Leaves the body unread, so the test can see what the shell does with an upload nobody
  // consumed.
  app->post_upload("/upload-ignored", [](Exchange& ex) { ex.redirect("/"); });
  app->get("/file", [dir](Exchange& ex) {
    // The deleter has to test for null: a shared_ptr built from a null pointer and a deleter still
    // calls that deleter, and fclose on null is undefined.
    std::shared_ptr<std::FILE> file(std::fopen((dir / "file.bin").c_str(), "rb"), [](std::FILE* f) {
      if (f) std::fclose(f);
    });
    if (!file) throw std::runtime_error("no file.bin");
    ex.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
    // Announces the size from the query, not the real size of the file, so a test can ask for
    // fewer or more bytes than there are.
    ex.send_file(std::move(file), std::stoull(ex.query().get("size")), "application/octet-stream");
  });
  return app;
}

// One answer read off a raw connection.
struct RawAnswer {
  int status = 0;
  // The status line and header lines, each still with its CRLF, but without the blank line that
  // ends the head.
  std::string head;
  std::string body;
};

// The whole answers at the start of `bytes`, in order (each with a Content-Length).
std::vector<RawAnswer> whole_answers(const std::string& bytes) {
  // Called again and again on a growing buffer: it starts from the front each time and returns
  // what is complete so far, so a half-received answer at the end is left out, not reported as an
  // error.
  std::vector<RawAnswer> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = bytes.find("\r\n\r\n", at);
    // No blank line yet means that the head is still arriving; bytes that do not start with a
    // status line mean that the previous answer's length was wrong. Both end the list here.
    if (end == std::string::npos || bytes.compare(at, 9, "HTTP/1.1 ") != 0) return out;
    RawAnswer a;
    // Keeps the CRLF of the last header line (end + 2) because the search for Content-Length, and
    // the test's search for Allow, expect a CRLF on both sides of a line.
    a.head = bytes.substr(at, end + 2 - at);
    // Skips the 9 characters of "HTTP/1.1 "; atoi then reads the digits and stops at the space
    // before the reason phrase.
    a.status = std::atoi(a.head.c_str() + 9);
    std::smatch m;
    // Static, so that the expression is compiled once although the function runs for every piece
    // received. Header names are compared without regard to case.
    static const std::regex length("\r\nContent-Length: (\\d+)\r\n", std::regex::icase);
    // Without a length there is no telling where this answer ends and the next begins, so the list
    // stops before it.
    if (!std::regex_search(a.head, m, length)) return out;
    const std::size_t size = std::stoul(m[1]);
    // The body starts 4 bytes after `end`, behind the blank line. With `at` 0, `end` 80 and a
    // length of 12, it fills bytes 84 to 95, at least 96 bytes must be in, and the next answer
    // starts at 96.
    if (bytes.size() < end + 4 + size) return out;
    a.body = bytes.substr(end + 4, size);
    out.push_back(std::move(a));
    at = end + 4 + size;
  }
}

// The head lines that every request to `server` needs: its Host and the access token.
std::string required_lines(const AppServer& server) {
  // Ends with a CRLF but without the blank line, so the caller can add more header lines and must
  // close the head itself.
  return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\nAuthorization: Bearer " + server.token() +
         "\r\n";
}

// A multipart body with the boundary "XyZ": each part is its head lines (without the blank
// line that ends them) and its content.
std::string multipart_body(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  // The CRLF after the content belongs to the following boundary line, not to the part. A head H
  // with content 1 gives "--XyZ\r\nH\r\n\r\n1\r\n", and an empty content is simply followed by
  // that CRLF.
  for (const auto& [head, content] : parts) body += "--XyZ\r\n" + head + "\r\n\r\n" + content + "\r\n";
  return body + "--XyZ--\r\n";
}

// Gives each test a folder and a server of its own, so files and pending state of one test cannot
// reach another.
class ApplicationTest : public ::testing::Test {
 protected:
  // Must stay before server_: the server's application is built from this path, and members are
  // destroyed in reverse order, so the server goes first while the folder object still exists.
  kav::testing::TempRunDir dir_;
  AppServer server_{make_test_app(dir_.path())};
};

// The library's own compression (brotli first) takes longer than the answer: only a page of
// some size is compressed, with gzip, by the page's own code.
TEST_F(ApplicationTest, OnlyLargePagesGoOutCompressedAndOnlyWithGzip) {
  auto cli = server_.client();
  // With brotli as the one accepted coding neither the large nor the small page may be compressed;
  // a Content-Encoding here would mean that the library's compression had taken over.
  for (const char* path : {"/large", "/own-404"}) {
    auto res = cli.Get(path, {{"Accept-Encoding", "br"}});
    ASSERT_TRUE(res);
    EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
  }
  // Gzip is accepted here, so it is the small size alone that keeps this page uncompressed.
  auto small = cli.Get("/own-404", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_FALSE(small->has_header("Content-Encoding"));
  auto gzipped = cli.Get("/large", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(gzipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(gzipped->body, "<p>" + std::string(300000, 'x') + "</p>");  // read back by the client
  fs::create_directories(dir_.path() / "static");
  // As large as the page that is compressed, and text as well, so the missing Content-Encoding
  // below shows that static files go out as they are.
  std::ofstream(dir_.path() / "static" / "big.js") << std::string(300000, ';');
  auto script = cli.Get("/static/big.js", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_FALSE(script->has_header("Content-Encoding"));
  EXPECT_EQ(script->body.size(), 300000u);
  auto large = cli.Get("/large", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(large->body.size(), 300007u);
  auto own = cli.Get("/own-404");
  EXPECT_EQ(own->status, 404);
  EXPECT_EQ(own->body, "<p>no such file</p>");  // the handler's page, not the generic one
}

TEST_F(ApplicationTest, FileAnswersCarryTheFileAndEndWhenItIsShorterThanAnnounced) {
  std::string content;
  // The pattern repeats every 23 bytes, which does not divide a power of two, so a read piece sent
  // twice, left out or put in the wrong place changes the content and not just its length.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 23);  // several read pieces
  std::ofstream(dir_.path() / "file.bin", std::ios::binary) << content;
  auto cli = server_.client();
  auto res = cli.Get("/file?size=200000", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"file.bin\"");
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body, content);

  auto part = cli.Get("/file?size=1000");  // only the announced bytes
  ASSERT_TRUE(part);
  EXPECT_EQ(part->body, content.substr(0, 1000));

  // A file that turns out shorter never passes for a whole answer.
  auto cut = cli.Get("/file?size=250000");
  // Accepts any outcome except a complete 200: 250000 bytes were announced and 200000 exist, so
  // the client may report an error or a short body, but must not get 250000 bytes made up of
  // something else.
  EXPECT_FALSE(cut && cut->status == 200 && cut->body.size() == 250000u);
  // The broken transfer must not harm later requests.
  auto after = cli.Get("/hello");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(ApplicationTest, AByteRangeIsAnsweredAsPartialContent) {
  // A PDF viewer asks for pieces of a file; a piece never comes as a whole 200 answer.
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 23);
  std::ofstream(dir_.path() / "file.bin", std::ios::binary) << content;
  auto cli = server_.client();
  struct Case {
    std::string path;
    std::string range;
    std::string content_range;
    std::string body;
  };
  // Both ends of a range are inclusive. 150000-150009 is therefore 10 bytes, and "bytes=3-" on the
  // 12 bytes of <p>hello</p> runs to index 11, which leaves the 9 bytes hello</p>. The cases cover
  // a streamed file, a large page and a small one.
  const std::vector<Case> cases = {
      {"/file?size=200000", "bytes=150000-150009", "bytes 150000-150009/200000", content.substr(150000, 10)},
      {"/large", "bytes=0-2", "bytes 0-2/300007", "<p>"},
      {"/hello", "bytes=3-", "bytes 3-11/12", "hello</p>"},
  };
  for (const Case& c : cases) {
    auto res = cli.Get(c.path, {{"Range", c.range}});
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 206) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
  }
  // The same page without a Range header must still be a plain 200, so the partial answer depends
  // on the request alone.
  auto whole = cli.Get("/hello");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_FALSE(whole->has_header("Content-Range"));
}

TEST_F(ApplicationTest, RoutingAnswers404And405WithOurPages) {
  auto cli = server_.client();
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string allow;
  };
  // A GET route also serves HEAD, hence "GET, HEAD" in its Allow header. The pattern has to match
  // the whole path, so 1x is a 404 although it starts with a digit, while a GET for
  // /presets/delete/3 matches the path and fails on the method alone. The query string takes no
  // part in the match.
  const Case cases[] = {
      {"GET", "/hello", 200, ""},
      {"POST", "/hello", 405, "GET, HEAD"},
      {"PUT", "/hello", 405, "GET, HEAD"},
      {"DELETE", "/echo", 405, "POST"},
      {"GET", "/echo", 405, "POST"},
      {"GET", "/nowhere", 404, ""},
      {"GET", "/hello/", 404, ""},  // exact paths only
      {"GET", "/hello?x=1", 200, ""},
      {"POST", "/presets/delete/12", 200, ""},
      {"POST", "/presets/delete/abc", 404, ""},
      {"POST", "/presets/delete/", 404, ""},
      {"POST", "/presets/delete/1x", 404, ""},
      {"GET", "/presets/delete/3", 405, "POST"},
      {"GET", "/own-404", 404, ""},  // a handler's own 404 stays 404
  };
  for (const auto& c : cases) {
    // A method other than GET, POST or PUT ends up as DELETE, so a case with a further method
    // needs a branch of its own here.
    httplib::Result res = c.method == "GET" ? cli.Get(c.path.c_str())
                          : c.method == "POST"
                              ? cli.Post(c.path.c_str(), "", "application/x-www-form-urlencoded")
                          : c.method == "PUT" ? cli.Put(c.path.c_str(), "", "text/plain")
                                              : cli.Delete(c.path.c_str());
    ASSERT_TRUE(res) << c.method << " " << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    // A missing header reads as an empty string, so an empty `allow` asks that the answer has
    // none.
    EXPECT_EQ(res->get_header_value("Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_FALSE(res->body.empty()) << c.method << " " << c.path;
    // /own-404 is left out because its handler's page must come through instead of the generic
    // one.
    if (c.status == 404 && c.path != "/own-404") {
      EXPECT_NE(res->body.find("Not Found"), std::string::npos);
    }
    if (c.status == 405) {
      EXPECT_NE(res->body.find("Method Not Allowed"), std::string::npos);
    }
  }
  // The handler of this route uses only the path, so a body type that is no form does not get in
  // its way.
  EXPECT_EQ(cli.Post("/presets/delete/12", "", "text/plain")->body, R"({"id":"12"})");
  EXPECT_EQ(cli.Get("/own-404")->body, "<p>no such file</p>");
}

// A request with neither a length nor chunks has no body: it is routed as soon as its head
// is in, and the next request on the connection is answered as well.
TEST_F(ApplicationTest, APostWithoutABodyIsRoutedAtOnce) {
  struct Case {
    std::string path;
    std::string extra_lines;
    int status;
    std::string body;  // expected body of a 200
  };
  const Case cases[] = {
      {"/echo", "Content-Type: application/x-www-form-urlencoded\r\n", 200, R"({"form":[],"query":[]})"},
      {"/echo?a=1", "", 200, R"({"form":[],"query":[["a","1"]]})"},
      {"/presets/delete/12", "", 200, R"({"id":"12"})"},
      {"/upload", "", 200, R"({"files":[],"form":[]})"},
      {"/hello", "", 405, ""},
      {"/nowhere", "", 404, ""},
  };
  for (const Case& c : cases) {
    // Written by hand because the client library would add "Content-Length: 0" to an empty post,
    // and the case under test is a post with no length at all.
    kav::testing::RawConnection conn(server_.port());
    ASSERT_TRUE(conn.connected());
    // Both requests go out in one piece. If the server waited for a body, or took what follows the
    // head for one, the GET would be swallowed and the second answer would not come.
    ASSERT_TRUE(conn.send("POST " + c.path + " HTTP/1.1\r\n" + required_lines(server_) + c.extra_lines +
                          "\r\nGET /hello HTTP/1.1\r\n" + required_lines(server_) + "\r\n"));
    // Stops reading as soon as two whole answers are in; whole_answers does not count one that is
    // still incomplete.
    const std::string bytes =
        conn.receive(15s, nullptr, [](const std::string& in) { return whole_answers(in).size() >= 2; });
    const std::vector<RawAnswer> answers = whole_answers(bytes);
    // Has to be fatal, since both elements are accessed below.
    ASSERT_EQ(answers.size(), 2u) << c.path << ": " << bytes;
    EXPECT_EQ(answers[0].status, c.status) << c.path << ": " << answers[0].head;
    if (c.status == 200) {
      EXPECT_EQ(answers[0].body, c.body) << c.path;
    }
    if (c.status == 405) {
      EXPECT_NE(answers[0].head.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
    }
    // The second answer must be the page of the second request, which also shows that the first
    // request, refused or not, left the connection in step.
    EXPECT_EQ(answers[1].status, 200) << c.path;
    EXPECT_EQ(answers[1].body, "<p>hello</p>") << c.path;
  }
}

TEST_F(ApplicationTest, UncaughtFailureGives500WithoutAnyDetail) {
  auto cli = server_.client();
  auto res = cli.Get("/boom");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_NE(res->body.find("Internal Server Error"), std::string::npos);
  EXPECT_EQ(res->body.find("secret detail"), std::string::npos);
  // The exception text could escape through a header as well as through the body: the library puts
  // it into EXCEPTION_WHAT when it handles an exception itself. X-Partial was set by the handler
  // before it threw and must be gone too.
  for (const auto& [name, value] : res->headers) {
    EXPECT_EQ(value.find("secret detail"), std::string::npos) << name;
    EXPECT_NE(name, "EXCEPTION_WHAT");
    EXPECT_NE(name, "X-Partial");
  }
  EXPECT_EQ(cli.Get("/hello")->status, 200);  // still serving
}

TEST_F(ApplicationTest, QueryAndFormKeepEveryPairInOrder) {
  auto cli = server_.client();
  cli.set_url_encode(false);  // send the query exactly as written, as a browser does
  // Covers the decoding rules: a pair is split at its first equals sign, so d=x=y gives the value
  // x=y, and both + and %20 become a space. The repeated a=1 must arrive twice.
  auto q = cli.Get("/query?b=2&a=1&a=1&d=x=y&s=a+b%20c");
  ASSERT_TRUE(q);
  EXPECT_EQ(nlohmann::json::parse(q->body),
            nlohmann::json::parse(R"([["b","2"],["a","1"],["a","1"],["d","x=y"],["s","a b c"]])"));

  // The pairs are separated before they are decoded, so %26 ends up as an ampersand inside the
  // value: note=A%26B+C gives A&B C and not a further field.
  auto f = cli.Post("/echo?q=1", "x=1&y=2&x=1&note=A%26B+C", "application/x-www-form-urlencoded");
  ASSERT_TRUE(f);
  EXPECT_EQ(nlohmann::json::parse(f->body),
            nlohmann::json::parse(
                R"({"query":[["q","1"]],"form":[["x","1"],["y","2"],["x","1"],["note","A&B C"]]})"));

  // Larger than the library's own 8 KB limit for URL-encoded bodies.
  const std::string long_value(20000, 'v');
  // The body has 20002 bytes, above the library's limit but well below the application's own
  // limits for forms and bodies, so it has to be accepted whole.
  auto big = cli.Post("/echo", "k=" + long_value, "application/x-www-form-urlencoded");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(nlohmann::json::parse(big->body)["form"][0][1], long_value);

  // Multipart on a normal route: plain fields in order, file parts dropped.
  httplib::MultipartFormDataItems items = {{"z", "last", "", ""},
                                           {"file", "PDFDATA", "a.pdf", "application/pdf"},
                                           {"a", "first", "", ""},
                                           {"z", "again", "", ""}};
  // The file sits between the two fields z and a; dropping it must not disturb the order of the
  // fields or merge the two values of z.
  auto m = cli.Post("/echo", items);
  ASSERT_TRUE(m);
  EXPECT_EQ(nlohmann::json::parse(m->body)["form"],
            nlohmann::json::parse(R"([["z","last"],["a","first"],["z","again"]])"));
}

TEST_F(ApplicationTest, UploadPartsStreamToTempFilesInArrivalOrderAndAreRemoved) {
  // Under this umask a file created with default permissions would get 0644 and a folder 0755. The
  // 0600 and 0700 expected below therefore prove that the modes are set on purpose.
  kav::testing::ScopedUmask umask(022);  // the temporaries are the user's only all the same
  auto cli = server_.client();
  const std::string first(300000, 'A');  // spans many reads
  const std::string second = "%PDF-1.4 second";
  // Fields and files are interleaved to show that both keep their order after being sorted into
  // two lists. The first file name has a Windows path in it, which is reported exactly as sent and
  // must not influence where the temporary file is put.
  httplib::MultipartFormDataItems items = {
      {"note", "before", "", ""},
      {"files", first, "C:\\dir\\b first.pdf", "application/pdf"},
      {"note", "between", "", ""},
      {"files", second, "a.pdf", "application/pdf"},
      {"files", "", "empty.pdf", "application/octet-stream"},
  };
  auto res = cli.Post("/upload", items);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const auto body = nlohmann::json::parse(res->body);
  EXPECT_EQ(body["form"], nlohmann::json::parse(R"([["note","before"],["note","between"]])"));
  // The empty file counts as a file too and is listed with size 0.
  ASSERT_EQ(body["files"].size(), 3u);
  EXPECT_EQ(body["files"][0]["filename"], "C:\\dir\\b first.pdf");
  EXPECT_EQ(body["files"][0]["size"], first.size());
  EXPECT_EQ(body["files"][0]["content"], first);
  EXPECT_EQ(body["files"][1]["filename"], "a.pdf");
  EXPECT_EQ(body["files"][1]["content"], second);
  EXPECT_EQ(body["files"][2]["filename"], "empty.pdf");
  EXPECT_EQ(body["files"][2]["size"], 0);
  for (const auto& f : body["files"]) {
    EXPECT_EQ(f["field"], "files");
    EXPECT_TRUE(f["in_temp_dir"].get<bool>());
    EXPECT_EQ(f["mode"], 0600);
  }
  // The temporaries are gone when the answer has arrived, while the folder itself stays for later
  // uploads.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "uploads"));
  EXPECT_EQ(kav::testing::mode_of(dir_.path() / "uploads"), 0700);

  // A handler that reads nothing: the body is dropped and the connection stays usable.
  cli.set_keep_alive(true);
  auto ignored = cli.Post("/upload-ignored", items);
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->status, 302);
  EXPECT_EQ(cli.Get("/hello")->status, 200);

  // A URL-encoded body on the upload route: fields, no files.
  auto plain = cli.Post("/upload", "note=x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(plain);
  EXPECT_EQ(nlohmann::json::parse(plain->body)["files"].size(), 0u);
  EXPECT_EQ(nlohmann::json::parse(plain->body)["form"][0][1], "x");
}

// A part is a file when its disposition names a file, also with an empty name (a browser's
// file input left empty); a field is a field whatever its content type says.
TEST_F(ApplicationTest, APartIsAFileWhenItsDispositionNamesOne) {
  const std::string body = multipart_body({
      {"Content-Disposition: form-data; name=\"note\"\r\nContent-Type: text/plain; charset=utf-8", "typed"},
      {"Content-Disposition: form-data; name=\"files\"; filename=\"\"", ""},
      {"content-disposition: form-data; filename=\"b.pdf\"; name=\"files\"\r\nContent-Type: application/pdf",
       "%PDF-b"},
      {"Content-Disposition: form-data; name=\"files\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf", "%PDF-r"},
      {"Content-Disposition: form-data; name=\"note\"", "plain"},
      {"Content-Disposition: form-data; name=\"allow_duplicates\"\r\nContent-Type: application/octet-stream",
       "1"},
  });
  const auto fields =
      nlohmann::json::parse(R"([["note","typed"],["note","plain"],["allow_duplicates","1"]])");
  auto cli = server_.client();
  // The second spelling changes the case of the type and of the parameter name and puts the
  // boundary in quotes. The boundary value itself is case-sensitive and stays XyZ.
  for (const char* type : {"multipart/form-data; boundary=XyZ", "Multipart/Form-Data; Boundary=\"XyZ\""}) {
    auto upload = cli.Post("/upload", body, type);
    ASSERT_TRUE(upload) << type;
    ASSERT_EQ(upload->status, 200) << type << ": " << upload->body;
    const auto got = nlohmann::json::parse(upload->body);
    EXPECT_EQ(got["form"], fields) << type;
    ASSERT_EQ(got["files"].size(), 3u) << type;
    const char* names[] = {"", "b.pdf", "r\u00E9sum\u00E9.pdf"};
    const char* contents[] = {"", "%PDF-b", "%PDF-r"};
    // The file with the empty name comes first and is kept in the list, so a handler has to expect
    // such an entry whenever a file input was left empty.
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(got["files"][i]["field"], "files") << type << " " << i;
      EXPECT_EQ(got["files"][i]["filename"], names[i]) << type << " " << i;
      EXPECT_EQ(got["files"][i]["content"], contents[i]) << type << " " << i;
    }
    // Only this part states a content type among the three files, so it is the one that can be
    // checked against the request.
    EXPECT_EQ(got["files"][1]["content_type"], "application/pdf") << type;

    // The same body on an ordinary route must give the same fields: both ways of reading multipart
    // have to agree on what is a file and what is a field.
    auto form = cli.Post("/echo", body, type);
    ASSERT_TRUE(form) << type;
    ASSERT_EQ(form->status, 200) << type;
    EXPECT_EQ(nlohmann::json::parse(form->body)["form"], fields) << type;
  }
}

TEST_F(ApplicationTest, MalformedMultipartIsABadRequest) {
  auto cli = server_.client();
  // The body opens a part but ends before the blank line that would finish its headers, so no part
  // ever becomes complete.
  auto res = cli.Post("/upload", "--xyz\r\nno headers end", "multipart/form-data; boundary=xyz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "uploads") || !fs::exists(dir_.path() / "uploads"));
  EXPECT_EQ(server_.client().Get("/hello")->status, 200);
}

// The messages of a response's Set-Cookie header, or nothing when it sets none.
std::optional<std::string> set_cookie_value(const httplib::Result& res) {
  // Nothing and an empty string are different results: nothing means that the browser keeps the
  // cookie it has, an empty string that the cookie is being cleared. The answer must have arrived,
  // because `res` is dereferenced unchecked.
  if (!res->has_header("Set-Cookie")) return std::nullopt;
  const std::string header = res->get_header_value("Set-Cookie");
  const std::string prefix = std::string(SESSION_COOKIE) + "=";
  // These are EXPECT and not ASSERT because a fatal assertion can be used only in a function that
  // returns void. rfind with position 0 tests whether the header begins with the prefix.
  EXPECT_EQ(header.rfind(prefix, 0), 0u) << header;
  EXPECT_NE(header.find("; HttpOnly"), std::string::npos) << header;
  EXPECT_NE(header.find("; SameSite=Lax"), std::string::npos) << header;
  EXPECT_NE(header.find("; Path=/"), std::string::npos) << header;
  // Takes what lies between the equals sign and the first semicolon: for "name=abc; Path=/" the
  // prefix has 5 characters, the semicolon is at 8, and the 3 characters abc remain.
  return header.substr(prefix.size(), header.find(';') - prefix.size());
}

TEST_F(ApplicationTest, MessagesTravelInTheSignedCookieUntilTaken) {
  auto cli = server_.client();
  // Decodes to the texts "Saved: <b>" and "Second". The angle brackets must come back from /take
  // unchanged, so the cookie carries the plain text, and escaping is left to whoever shows it.
  auto post = cli.Post("/flash", "text=Saved%3A+%3Cb%3E&text=Second", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 302);
  EXPECT_EQ(post->get_header_value("Location"), "/");
  const auto cookie = set_cookie_value(post);
  ASSERT_TRUE(cookie);
  // The session cookie stands behind a foreign one, as in a browser that holds several, so the
  // server has to pick it out by name.
  const httplib::Headers with_cookie = {
      {"Cookie", "other=1; " + std::string(SESSION_COOKIE) + "=" + *cookie}};

  // Answers that take nothing leave the cookie alone.
  auto json = cli.Get("/query", with_cookie);
  EXPECT_FALSE(set_cookie_value(json));
  auto page = cli.Get("/hello", with_cookie);
  EXPECT_FALSE(set_cookie_value(page));

  // A further message goes after the pending ones.
  auto more =
      cli.Post("/flash", with_cookie, "text=Third&category=danger", "application/x-www-form-urlencoded");
  // The new cookie replaces the old one in a browser, so it has to contain the two pending
  // messages as well as the third.
  const auto cookie2 = set_cookie_value(more);
  ASSERT_TRUE(cookie2);
  const httplib::Headers with_cookie2 = {{"Cookie", std::string(SESSION_COOKIE) + "=" + *cookie2}};

  auto taken = cli.Get("/take", with_cookie2);
  EXPECT_EQ(nlohmann::json::parse(taken->body),
            nlohmann::json::parse(R"([["Saved: <b>","success"],["Second","success"],["Third","danger"]])"));
  // Taking the messages must also remove them from the browser: the cookie is sent with an empty
  // value and Max-Age=0, which makes it expire at once. Otherwise the same messages would show
  // again on the next page.
  const auto cleared = set_cookie_value(taken);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, "");
  EXPECT_NE(taken->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);

  // Taking from an empty list changes nothing.
  auto again = cli.Get("/take");
  EXPECT_EQ(again->body, "[]");
  // There was no cookie in the request, so there is nothing to clear and no header is due.
  EXPECT_FALSE(set_cookie_value(again));
}

// A HEAD request runs the page's handler but shows no page, so the messages stay pending;
// one that its handler adds joins them.
TEST_F(ApplicationTest, AHeadRequestLeavesTheMessagesPending) {
  auto cli = server_.client();
  const auto cookie = set_cookie_value(cli.Post("/flash", "text=Saved", "application/x-www-form-urlencoded"));
  ASSERT_TRUE(cookie);
  const httplib::Headers with_cookie = {{"Cookie", std::string(SESSION_COOKIE) + "=" + *cookie}};

  auto head = cli.Head("/take", with_cookie);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // No Set-Cookie means that the browser keeps its cookie, although the handler did call
  // take_messages.
  EXPECT_FALSE(set_cookie_value(head));

  // Here a cookie must be set, because the handler added a message. It has to hold the earlier
  // message and the new one, even though the handler took both during the request.
  auto head_adding = cli.Head("/flash-and-take", with_cookie);
  ASSERT_TRUE(head_adding);
  const auto both = set_cookie_value(head_adding);
  ASSERT_TRUE(both);

  auto taken = cli.Get("/take", {{"Cookie", std::string(SESSION_COOKIE) + "=" + *both}});
  EXPECT_EQ(nlohmann::json::parse(taken->body),
            nlohmann::json::parse(R"([["Saved","success"],["Added on the way","info"]])"));
}

TEST_F(ApplicationTest, ForgedCookieCarriesNoMessages) {
  auto cli = server_.client();
  // Signed with another key, and a valid payload with a made-up signature.
  const std::string other = encode_session_cookie({{"forged", "danger"}}, "not the server's key");
  const std::string good = encode_session_cookie({{"real", "info"}}, "test key of the shell tests");
  // Keeps the payload and the dot and replaces everything after it by 64 letters, so the content
  // is genuine and only the signature is wrong.
  const std::string resigned = good.substr(0, good.rfind('.') + 1) + std::string(64, 'a');
  for (const std::string& value : {other, resigned, std::string("garbage")}) {
    auto res = cli.Get("/take", {{"Cookie", std::string(SESSION_COOKIE) + "=" + value}});
    EXPECT_EQ(res->body, "[]") << value;
  }
  // The control case: the same payload with its proper signature is accepted, so the refusals
  // above are due to the signature and not to the way the cookies are built.
  auto real = cli.Get("/take", {{"Cookie", std::string(SESSION_COOKIE) + "=" + good}});
  EXPECT_EQ(real->body, R"([["real","info"]])");
}

TEST_F(ApplicationTest, OversizedMessagesStillFitIntoACookie) {
  auto cli = server_.client();
  std::string form;
  // Ten texts of 901 bytes and two of 902 make 10814 bytes, far more than the 4000 allowed below,
  // so some of the messages have to be dropped.
  for (int i = 0; i < 12; ++i) form += "text=" + std::to_string(i) + std::string(900, 'x') + "&";
  auto post = cli.Post("/flash", form + "text=newest", "application/x-www-form-urlencoded");
  const auto cookie = set_cookie_value(post);
  ASSERT_TRUE(cookie);
  // Measures the whole header with its attributes. The bound stays below the 4096 bytes that
  // browsers commonly grant a cookie; a longer one would be discarded and all messages lost with
  // it.
  EXPECT_LE(post->get_header_value("Set-Cookie").size(), 4000u);
  auto taken = cli.Get("/take", {{"Cookie", std::string(SESSION_COOKIE) + "=" + *cookie}});
  const auto list = nlohmann::json::parse(taken->body);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back()[0], "newest");  // the newest message is never the one dropped
}

TEST_F(ApplicationTest, HostAndOriginGuardsRefuseForeignRequests) {
  auto cli = server_.client();
  const std::string self = "127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    bool post;
    httplib::Headers headers;
    int status;
  };
  // The client carries the token, so a refusal here is a 403 from the guards and not a 401. The
  // Host is checked on a GET too; on a post a foreign Origin or Referer is refused, and so is the
  // Origin "null". A post with neither header passes, which lets a script send one.
  const Case cases[] = {
      {false, {{"Host", "evil.example:" + std::to_string(server_.port())}}, 403},
      {false, {{"Host", "localhost:" + std::to_string(server_.port())}}, 200},
      {true, {{"Origin", "http://evil.example"}}, 403},
      {true, {{"Origin", "null"}}, 403},
      {true, {{"Referer", "http://evil.example/form.html"}}, 403},
      {true, {{"Origin", "http://" + self}}, 200},
      {true, {{"Referer", "http://" + self + "/?budget_fy=x"}}, 200},
      {true, {}, 200},
  };
  for (const auto& c : cases) {
    auto res = c.post ? cli.Post("/echo", c.headers, "a=1", "application/x-www-form-urlencoded")
                      : cli.Get("/hello", c.headers);
    ASSERT_TRUE(res);
    // The empty check protects the message: the case without headers has no first element to
    // dereference.
    EXPECT_EQ(res->status, c.status) << (c.headers.empty() ? "" : c.headers.begin()->second);
    if (c.status == 403) {
      EXPECT_NE(res->body.find("Forbidden"), std::string::npos);
    }
  }
}

TEST_F(ApplicationTest, StaticFilesAreServedFromTheirFolderOnly) {
  fs::create_directories(dir_.path() / "static");
  std::ofstream(dir_.path() / "static" / "app.css") << "body{color:red}";
  // Lies one level above the static folder, exactly where the two paths with a parent step lead.
  std::ofstream(dir_.path() / "secret.txt") << "secret";
  auto cli = server_.client();
  auto css = cli.Get("/static/app.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->body, "body{color:red}");
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
  // The parent step is tried both plainly and percent-encoded, because a check made before
  // decoding would miss the second. The folder itself is a 404 too, so there is no listing.
  for (const char* path :
       {"/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/missing.js", "/static/"}) {
    auto res = cli.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    // Two of the paths contain this word themselves, so the check also demands that the error page
    // does not repeat the requested path.
    EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
  }
}

// The chart library lives in a shared system folder outside the static folder.
// Without the token nothing is served, whatever the path or method; the refusal says how
// to open the dashboard and leaves the connection's unread body alone.
TEST_F(ApplicationTest, RequestsWithoutTheTokenGet401) {
  fs::create_directories(dir_.path() / "static");
  std::ofstream(dir_.path() / "static" / "app.js") << "// script";
  // As long as the real token, so it has to be refused for its characters and not for its length.
  const std::string wrong_same_length(TEST_TOKEN.size(), 'x');
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  // The near misses each break one thing: the characters, the length at either end, the scheme or
  // the cookie's name. The first of the shortened tokens lacks its first character.
  const Case cases[] = {
      {"no credential", {}},
      {"wrong bearer token", {{"Authorization", "Bearer " + wrong_same_length}}},
      {"bearer token cut short", {{"Authorization", "Bearer " + TEST_TOKEN.substr(1)}}},
      {"bearer token too long", {{"Authorization", "Bearer " + TEST_TOKEN + "x"}}},
      {"token under another scheme", {{"Authorization", "Basic " + TEST_TOKEN}}},
      {"wrong cookie", {{"Cookie", std::string(ACCESS_COOKIE) + "=" + wrong_same_length}}},
      {"token in a cookie of another name", {{"Cookie", "other=" + TEST_TOKEN}}},
  };
  auto cli = server_.anonymous_client();
  for (const Case& c : cases) {
    // An unknown path must answer 401 as well and not 404: the token is checked before the route,
    // so the answer does not tell which paths exist.
    for (const char* path : {"/hello", "/query", "/static/app.js", "/nowhere"}) {
      auto res = cli.Get(path, c.headers);
      ASSERT_TRUE(res) << c.what << " " << path;
      EXPECT_EQ(res->status, 401) << c.what << " " << path;
      EXPECT_NE(res->body.find("start KAV-pdf again from the application menu or by typing kav"),
                std::string::npos)
          << res->body;
      EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer realm=\"KAV-pdf\"");
    }
    auto post = cli.Post("/echo", c.headers, "a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(post) << c.what;
    EXPECT_EQ(post->status, 401) << c.what;
    // The body of the refused post is not read, so the connection cannot be used again: its bytes
    // would be taken for the next request.
    EXPECT_EQ(post->get_header_value("Connection"), "close") << c.what;
  }
  // A token link only counts for a page request; a wrong one is refused like no token.
  EXPECT_EQ(cli.Post("/echo?token=" + TEST_TOKEN, "a=1", "application/x-www-form-urlencoded")->status, 401);
  EXPECT_EQ(cli.Get("/hello?token=" + wrong_same_length)->status, 401);
  // This client also sends the valid bearer token, yet a wrong token in the address is still
  // refused.
  EXPECT_EQ(server_.client().Get("/hello?token=" + wrong_same_length)->status, 401);
}

TEST_F(ApplicationTest, TheTokenLinkSetsTheCookieAndLeadsToTheSameAddressWithoutIt) {
  auto cli = server_.anonymous_client();
  struct Case {
    std::string target;
    std::string location;
  };
  // The token parameter is cut out wherever it stands and however often it appears, the others
  // stay as written (x=a+b is not encoded anew), and the question mark goes when nothing is left.
  // A Location starting with two slashes would be read by a browser as another host, so that
  // target leads to / instead.
  const Case cases[] = {
      {"/hello?token=" + TEST_TOKEN, "/hello"},
      {"/?token=" + TEST_TOKEN + "&f_year=2024&x=a+b", "/?f_year=2024&x=a+b"},
      {"/query?a=1&token=" + TEST_TOKEN + "&b=2&token=" + TEST_TOKEN, "/query?a=1&b=2"},
      {"//elsewhere.example/?token=" + TEST_TOKEN, "/"},  // never off this server
  };
  // The client must send these targets exactly as written, or its own encoding would alter the
  // parameters that are compared.
  cli.set_url_encode(false);
  for (const Case& c : cases) {
    auto res = cli.Get(c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, 303) << c.target;
    EXPECT_EQ(res->get_header_value("Location"), c.location) << c.target;
    // Compared as a whole, so an attribute that is lost or added fails the test. Max-Age is ten
    // years of 365 days: 3650 times 86400 seconds.
    EXPECT_EQ(res->get_header_value("Set-Cookie"),
              std::string(ACCESS_COOKIE) + "=" + TEST_TOKEN +
                  "; Path=/; Max-Age=315360000; HttpOnly; SameSite=Strict");
  }
  // With the cookie, as a browser sends it back among its others, every request is served.
  const httplib::Headers cookie = {
      {"Cookie", "theme=dark; " + std::string(ACCESS_COOKIE) + "=" + TEST_TOKEN}};
  auto page = cli.Get("/hello", cookie);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<p>hello</p>");
  auto post = cli.Post("/echo", cookie, "a=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  // And with the bearer token, as a script of the user sends it.
  auto json = cli.Get("/query?a=1", {{"Authorization", "bearer  " + TEST_TOKEN}});
  // The scheme was written in lower case with two spaces behind it; both have to be accepted.
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(json->body, R"([["a","1"]])");
}

TEST(ApplicationTokenTest, AnApplicationWithoutAWellFormedTokenIsNotMade) {
  kav::testing::TempRunDir dir;
  // The three tokens are empty, too short, and 43 plus signs. The last has the same length as
  // TEST_TOKEN, so it is its characters that make it fail.
  for (const std::string& token : {std::string(), std::string("short"), std::string(43, '+')}) {
    EXPECT_THROW(make_test_app(dir.path(), 1 << 20, [&](AppConfig& c) { c.access_token = token; }),
                 std::invalid_argument)
        << token;
  }
}

// `n` headers of 700 bytes each.
httplib::Headers many_headers(int n) {
  httplib::Headers headers;
  for (int i = 0; i < n; ++i) headers.emplace("X-Filler-" + std::to_string(i), std::string(700, 'f'));
  return headers;
}

// Every answer, whoever made it, carries the same headers; pages and data are not stored.
TEST_F(ApplicationTest, EveryKindOfAnswerCarriesTheSecurityHeaders) {
  fs::create_directories(dir_.path() / "static");
  std::ofstream(dir_.path() / "static" / "app.css") << "body {}";
  auto cli = server_.client();
  auto anonymous = server_.anonymous_client();
  struct Case {
    const char* what;
    httplib::Result res;
    int status;
    bool stored;  // may be kept by the browser
  };
  // The sizes are chosen to hit different limits. The body has 2 MiB against a limit of 1 MiB. One
  // header line of 71680 bytes gives 400, while headers of about 715 bytes each, none too long
  // alone, give 431: 100 of them come to some 71 kB against a total of 65536 bytes, and 200 to
  // about twice that.
  Case cases[] = {
      {"page", cli.Get("/hello"), 200, false},
      {"JSON", cli.Get("/query?a=1"), 200, false},
      {"static file", cli.Get("/static/app.css"), 200, true},
      {"redirect", cli.Post("/flash", "text=hi", "application/x-www-form-urlencoded"), 302, false},
      {"token link", anonymous.Get("/hello?token=" + TEST_TOKEN), 303, false},
      {"no token", anonymous.Get("/hello"), 401, false},
      {"foreign host", cli.Get("/hello", {{"Host", "evil.example"}}), 403, false},
      {"unknown path", cli.Get("/nowhere"), 404, false},
      {"missing static file", cli.Get("/static/none.css"), 404, false},
      {"wrong method", cli.Post("/hello", "", "text/plain"), 405, false},
      {"body too large", cli.Post("/echo", std::string(2 << 20, 'x'), "text/plain"), 413, false},
      {"header line too long", cli.Get("/hello", {{"X-Big", std::string(70 * 1024, 'h')}}), 400, false},
      {"headers too large", cli.Get("/hello", many_headers(100)), 431, false},
      {"head cut at its limit", cli.Get("/hello", many_headers(200)), 431, false},
      {"failure", cli.Get("/boom"), 500, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.res) << c.what;
    EXPECT_EQ(c.res->status, c.status) << c.what;
    EXPECT_EQ(c.res->get_header_value("X-Frame-Options"), "DENY") << c.what;
    // Each refusal must come with a page of its own, also those made before a route was chosen,
    // where a library would tend to send an empty body.
    if (c.status >= 400) {
      EXPECT_NE(c.res->body.find("<h1>"), std::string::npos) << c.what;
    }
    EXPECT_EQ(c.res->get_header_value("Content-Security-Policy"), PAGE_POLICY) << c.what;
    EXPECT_EQ(c.res->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_EQ(c.res->get_header_value("Referrer-Policy"), "same-origin") << c.what;
    // Only the static file may be kept by the browser; its case expects the header to be missing
    // altogether.
    EXPECT_EQ(c.res->get_header_value("Cache-Control"), c.stored ? "" : "no-store") << c.what;
    // Counts the values, since a second copy of the header would not show in get_header_value.
    EXPECT_EQ(c.res->get_header_value_count("X-Content-Type-Options"), 1u) << c.what;
  }
  EXPECT_NE(std::string(PAGE_POLICY).find("frame-ancestors 'none'"), std::string::npos);

  // A PDF is shown by the browser's viewer: no framing, and no page policy to block it.
  auto pdf = cli.Get("/doc");
  ASSERT_TRUE(pdf);
  // The handler for /doc set one security header itself and the others came from the shell. The
  // policy is cut down to the framing rule here, while the remaining headers equal those of a
  // page.
  EXPECT_EQ(pdf->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(pdf->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(pdf->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(pdf->get_header_value_count("X-Content-Type-Options"), 1u);
}

TEST(ApplicationVendorTest, VendorFilesComeFromTheVendorFolderOnly) {
  kav::testing::TempRunDir dir;
  // Both places get a chart.min.js with different content, so the answer shows which folder was
  // used. other.js lies just above the vendor folder, as the target for the paths with a parent
  // step.
  fs::create_directories(dir.path() / "static" / "vendor");
  fs::create_directories(dir.path() / "shared" / "chart");
  std::ofstream(dir.path() / "static" / "vendor" / "chart.min.js") << "stale copy";
  std::ofstream(dir.path() / "static" / "app.js") << "page";
  std::ofstream(dir.path() / "shared" / "chart" / "chart.min.js") << "window.Chart=1";
  std::ofstream(dir.path() / "shared" / "other.js") << "not the chart library";
  AppServer server(make_test_app(dir.path(), 1 << 20,
                                 [&](AppConfig& c) { c.vendor_folder = dir.path() / "shared" / "chart"; }));
  auto cli = server.client();
  auto chart = cli.Get("/static/vendor/chart.min.js");
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->status, 200);
  EXPECT_EQ(chart->body, "window.Chart=1");
  EXPECT_EQ(chart->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // The rest of /static/ must still come from the static folder while the vendor part is
  // redirected.
  EXPECT_EQ(cli.Get("/static/app.js")->body, "page");
  for (const char* path :
       {"/static/vendor/../other.js", "/static/vendor/%2e%2e/other.js", "/static/vendor/missing.js"}) {
    auto res = cli.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }

  // Without a vendor folder nothing is served there, not even a copy in the static folder.
  AppServer bare(make_test_app(dir.path()));
  // The static folder does hold a vendor/chart.min.js at this point, so the 404 shows that there
  // is no falling back to it.
  EXPECT_EQ(bare.client().Get("/static/vendor/chart.min.js")->status, 404);
}

TEST(ApplicationBindTest, SecondInstanceCannotBindATakenPort) {
  kav::testing::TempRunDir dir;
  AppServer first(make_test_app(dir.path()));
  auto second = make_test_app(dir.path());
  // bind has to ask for the port exclusively. With SO_REUSEPORT on both sockets Linux would let
  // two servers share it and spread the connections between them.
  EXPECT_FALSE(second->bind("127.0.0.1", first.port()));
  EXPECT_EQ(first.client().Get("/hello")->status, 200);
}

TEST(ApplicationLimitTest, OversizedBodyGets413AndTheServerKeepsServing) {
  kav::testing::TempRunDir dir;
  // A limit of 1024 bytes for the whole body; the 5000 bytes used below exceed it with or without
  // the form or multipart text around them.
  AppServer server(make_test_app(dir.path(), 1024));
  auto cli = server.client();
  const std::string big(5000, 'x');

  auto form = cli.Post("/echo", "a=" + big, "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 413);
  EXPECT_NE(form->body.find("Payload Too Large"), std::string::npos);

  // Chunked bodies carry no length; they are counted while they arrive.
  auto chunked = cli.Post(
      "/echo",
      [&](size_t offset, httplib::DataSink& sink) {
        // Called with the number of bytes sent so far. The 5000 bytes go out in five pieces of
        // 1000, and the call at offset 5000 ends the body; a length that is no multiple of 1000
        // would read past the end here.
        if (offset < big.size()) {
          sink.write(big.data() + offset, 1000);
        } else {
          sink.done();
        }
        // True tells the library to go on; false would cancel the request on the client's side.
        return true;
      },
      "application/x-www-form-urlencoded");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);

  auto upload =
      cli.Post("/upload", httplib::MultipartFormDataItems{{"files", big, "a.pdf", "application/pdf"}});
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 413);
  // The refusal may come before the folder is created or after it, and both are accepted, but no
  // partial file may stay behind. The existence test comes first because is_empty throws for a
  // missing path.
  EXPECT_TRUE(!fs::exists(dir.path() / "uploads") || fs::is_empty(dir.path() / "uploads"));

  auto small = server.client().Post("/echo", "a=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
}

// Whether the path and method have a route is decided before the body's size: a body that
// no route reads gets the routing answer, however long it is or would be.
TEST(ApplicationLimitTest, ABodyForAPathWithoutThatMethodGetsTheRoutingAnswer) {
  kav::testing::TempRunDir dir;
  AppServer server(make_test_app(dir.path(), 1024));
  const std::string big(5000, 'x');
  // Sends `body` in chunks of 1000 bytes, with no length announced.
  const auto chunked = [&big](const std::string& body) {
    // An empty argument selects `big`. The returned function keeps its own copy of the text,
    // because the argument is gone by the time the client calls it.
    return [body = body.empty() ? big : body](size_t offset, httplib::DataSink& sink) {
      if (offset < body.size()) {
        // The minimum keeps the last piece inside the text: for a=1 the first call sends 3 bytes
        // and the second, at offset 3, ends the body.
        sink.write(body.data() + offset, std::min<std::size_t>(1000, body.size() - offset));
      } else {
        sink.done();
      }
      return true;
    };
  };
  const std::string form = "application/x-www-form-urlencoded";
  auto cli = server.client();
  struct Case {
    const char* what;
    httplib::Result res;
    int status;
    std::string allow;
  };
  // The long bodies have 5000 bytes or more against a limit of 1024, so on a route that reads them
  // they would get 413. The 404 and 405 expected here show that routing comes first, and the last
  // case that a chunked body within the limit still reaches its handler.
  Case cases[] = {
      {"chunked post to a page", cli.Post("/hello", chunked(""), form), 405, "GET, HEAD"},
      {"chunked put to a form route", cli.Put("/echo", chunked(""), form), 405, "POST"},
      {"chunked post to no route", cli.Post("/nowhere", chunked(""), form), 404, ""},
      {"long post to a page", cli.Post("/hello", "a=" + big, form), 405, "GET, HEAD"},
      {"long post to no route", cli.Post("/nowhere", "a=" + big, form), 404, ""},
      {"short chunked post to a form route", cli.Post("/echo", chunked("a=1"), form), 200, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.res) << c.what;
    EXPECT_EQ(c.res->status, c.status) << c.what;
    EXPECT_EQ(c.res->get_header_value("Allow"), c.allow) << c.what;
  }
  EXPECT_EQ(server.client().Get("/hello")->status, 200);
}

// Form fields are held in memory, so they have a limit of their own, well below that of an
// upload's files; so do the headers of any request.
TEST(ApplicationLimitTest, FormFieldsAndHeadersHaveLimitsOfTheirOwn) {
  kav::testing::TempRunDir dir;
  // Sets the two smaller limits far below the 1 MiB for a whole body, so a refusal at 5000 bytes
  // can come only from the limit for fields.
  AppServer server(make_test_app(dir.path(), 1 << 20, [](AppConfig& c) {
    c.max_form_bytes = 4096;
    c.max_header_bytes = 8192;
  }));
  auto cli = server.client();
  const std::string big(5000, 'x');
  httplib::Headers many_headers;  // each line short, together over the limit
  // The values alone make 12000 bytes against a limit of 8192, with no line longer than about 75
  // bytes.
  for (int i = 0; i < 200; ++i) many_headers.emplace("X-Filler-" + std::to_string(i), std::string(60, 'h'));

  struct Case {
    const char* what;
    httplib::Result res;
    int status;
  };
  // The same 5000 bytes are refused as a field, whether URL-encoded, multipart or next to uploaded
  // files, and accepted as a file, because files go to disk and count only towards the body limit.
  Case cases[] = {
      {"form post", cli.Post("/echo", "a=" + big, "application/x-www-form-urlencoded"), 413},
      {"multipart form post", cli.Post("/echo", httplib::MultipartFormDataItems{{"a", big, "", ""}}), 413},
      {"plain field of an upload",
       cli.Post("/upload", httplib::MultipartFormDataItems{{"note", big, "", ""}}), 413},
      {"file of an upload",
       cli.Post("/upload", httplib::MultipartFormDataItems{{"files", big, "a.pdf", "application/pdf"}}), 200},
      {"headers", cli.Get("/hello", many_headers), 431},
      {"small form post", cli.Post("/echo", "a=1", "application/x-www-form-urlencoded"), 200},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.res) << c.what;
    EXPECT_EQ(c.res->status, c.status) << c.what;
    if (c.status != 200) {
      // These words are common to the pages for 413 and 431, so one check serves both.
      EXPECT_NE(c.res->body.find("Too Large"), std::string::npos) << c.what << ": " << c.res->body;
    }
  }
  // Holds for the upload that was accepted as well as for the one refused halfway.
  EXPECT_TRUE(!fs::exists(dir.path() / "uploads") || fs::is_empty(dir.path() / "uploads"));
  EXPECT_EQ(server.client().Get("/hello")->status, 200);
}

}  // namespace
}  // namespace kav::shell
