// What an attacker on the same machine, or a web page in the user's browser, could send to
// the whole application on a loopback port: cross-origin form posts, foreign Host headers,
// file names that try to leave the three PDF folders, markup and SQL in every text, column
// names outside the valid set, oversized requests and a body that never ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/routes/route_table.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/unique_fd.hpp"
#include "app/storage/db.hpp"
#include "app/storage/settings.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/pdf_writer.hpp"
#include "fixtures/raw_connection.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"

namespace kav::system_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Markup that would run or break out of its place if any page, JSON or sheet inserted it raw.
const std::string SCRIPT_NAME = "<script>alert(1)</script>";
// The leading quote and bracket would close an attribute value and its tag, so this text tests
// attributes as well as element content.
const std::string ATTR_SUPPLIER = "\"><img src=x onerror=alert(2)>";
// Would end a table cell early if a page inserted it as it stands.
const std::string CELL_BATCH = "</td><b>B2</b>";
// Holds no markup. It matters in the exported sheet, where a formula cell would show 3 instead of
// the text.
const std::string FORMULA_BATCH = "=1+2";
// Contains no slash or backslash, so taking the base name of the upload leaves it whole, and it
// still ends in .pdf.
const std::string HOSTILE_FILE = "<img src=y onerror=alert(4)>.pdf";
const std::string INSTITUTION = "<script>alert(5)</script>";
const std::string PRESET_NAME = "<script>alert(6)</script>";
const std::string FILTER_VALUE = "<script>alert(8)</script>";
// Sent where a date or number is expected, and later also stored as the fixed folder setting.
const std::string DATE_VALUE = "\"><script>alert(9)</script>";

// True when `raw` holds a whole answer: its head and as many body bytes as it announces.
bool answer_complete(const std::string& raw) {
  // The head ends at the first blank line. Until that has arrived, the announced length cannot be
  // relied on and the answer counts as incomplete.
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  // Stays 0 without a Content-Length header, and the answer then counts as complete as soon as its
  // head is there.
  std::size_t length = 0;
  // `at` stands on the line break before the header being read, so the status line is skipped. The
  // loop ends when `at` reaches head_end, the break that begins the blank line.
  for (std::size_t at = raw.find("\r\n"); at < head_end; at = raw.find("\r\n", at + 2)) {
    const std::string line = raw.substr(at + 2, raw.find("\r\n", at + 2) - at - 2);
    // 15 is the length of "Content-Length:", and the size test makes sure that something follows
    // it. Header names ignore case, and stoul skips the blank after the colon, so "content-length:
    // 42" gives 42.
    if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
      length = std::stoul(line.substr(15));
  }
  // The 4 counts the two line breaks that close the head: with head_end at 100 and a length of 42,
  // the answer is complete at 146 bytes.
  return raw.size() >= head_end + 4 + length;
}

// One loopback connection for requests that an ordinary client does not send; it reads an
// answer until it is complete.
class RawConnection : public kav::testing::RawConnection {
 public:
  // Throws rather than asserts because it also runs inside async tasks, where the exception
  // travels through the future to the test body.
  explicit RawConnection(int port) : kav::testing::RawConnection(port) {
    if (!connected()) throw std::runtime_error("connect");
  }
  // Reads until the server closes the connection, an answer is complete, or `seconds`
  // pass; `closed` tells whether the server closed.
  std::string receive(double seconds, bool* closed = nullptr) {
    // Turns fractional seconds into whole milliseconds, so 0.5 becomes 500.
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    // Passes answer_complete as the test for stopping, so a connection that the server keeps open
    // does not cost the full wait.
    return kav::testing::RawConnection::receive(wait, closed, answer_complete);
  }
};

// The status code of a raw HTTP answer, 0 when there is none.
int status_of(const std::string& raw) {
  // "HTTP/1.1 403" has 12 characters and its code starts at index 9. Anything shorter, or with
  // another beginning, counts as no answer.
  if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12) return 0;
  return std::atoi(raw.c_str() + 9);
}

// Every string anywhere in a JSON value.
void collect_strings(const nlohmann::json& j, std::set<std::string>& out) {
  if (j.is_string()) out.insert(j.get<std::string>());
  // Arrays and objects are both walked by value here. Object keys are not values, so the next step
  // adds them.
  if (j.is_structured())
    for (const auto& v : j) collect_strings(v, out);
  if (j.is_object())
    for (const auto& [k, v] : j.items()) out.insert(k);
}

// The page must hold each text only in its escaped form.
void expect_escaped(const std::string& page, const std::vector<std::string>& texts,
                    const std::string& where) {
  // Looks for the raw text alone. That a text is missing altogether passes here, so callers look
  // for the escaped form separately.
  for (const std::string& t : texts)
    EXPECT_EQ(page.find(t), std::string::npos) << where << " holds raw " << t;
}

// Leaves quotes as they are, so it suits texts without them. ATTR_SUPPLIER begins with a quote and
// is therefore checked by a fragment instead.
std::string html_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

// Returns what the command prints to standard output. A failed start gives an empty string and the
// exit status is dropped, so a caller has to judge by the text.
std::string run_command(const std::string& command) {
  std::string out;
  // pclose runs when the pointer goes out of scope, and waits for the command to end.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  return out;
}

// Params is a multimap, so a field name given twice is kept twice.
httplib::Params as_params(std::initializer_list<std::pair<std::string, std::string>> fields) {
  httplib::Params p;
  for (const auto& [k, v] : fields) p.emplace(k, v);
  return p;
}

// Builds a one-voucher PDF from ready-made rows. The issue number goes into the heading, which
// keeps files with otherwise equal rows different.
std::string voucher(const std::string& issue, std::vector<std::vector<std::string>> rows) {
  testing::VoucherSpec layout;
  layout.heading_lines = {"Issue Voucher", "Issue No: " + issue + "  Issue Date: 15-07-2024",
                          "Budget Head: Surgical Items"};
  layout.rows = std::move(rows);
  layout.font_size = 6;
  // Nine widths for the nine texts of a row. The second and fourth columns, which take the
  // medicine and the supplier in the hostile rows, are the widest.
  layout.column_widths = {20, 110, 60, 110, 45, 45, 40, 45, 48};
  return testing::make_voucher_pdf(layout);
}

// Gives each test a fresh run directory with a server working in it, and a store that SetUp()
// fills through the same HTTP routes the tests use. Requests go through post(), upload(), get() or
// a RawConnection, while storage:: calls look at the database directly. That second path shows
// whether a refused request changed anything, whatever its answer said.
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows whose every text is markup, a formula or a quote, under a file name that is markup too.
    const std::string hostile = voucher(
        "IV/7/2024",
        {{"1", SCRIPT_NAME, FORMULA_BATCH, ATTR_SUPPLIER, "01-02-2024", "01-02-2026", "10", "2.50", "25.00"},
         {"2", "Paracetamol 500 mg Tab", CELL_BATCH, "' OR '1'='1", "03-04-2024", "03-04-2026", "20", "1.00",
          "20.00"}});
    // Both files go in one request: two hostile rows and three sample rows make the five that
    // tests count on.
    const auto uploaded = upload(
        {{"pdf_files", hostile, HOSTILE_FILE, "application/pdf"},
         {"pdf_files", voucher("IV/8/2024", testing::sample_item_rows(3)), "plain.pdf", "application/pdf"}});
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 302);
    ASSERT_EQ(rows_stored(), 5) << messages_of(uploaded);
    // The institution name is stored as markup too, so the start page has a hostile text that does
    // not come from a PDF.
    ASSERT_EQ(post("/settings/institution", {{"institution_name", INSTITUTION}})->status, 302);
    // The f_source_file field names a base column. The column test later checks that it was
    // dropped and the stored filters are "{}".
    ASSERT_EQ(post("/presets/save", {{"preset_name", PRESET_NAME},
                                     {"rb_group_by", "medicine_name"},
                                     {"rb_agg", "count"},
                                     {"f_source_file", "plain.pdf"}})
                  ->status,
              302);
    // The highest id belongs to the preset just saved. It is kept as text because it goes into
    // URLs and form fields.
    preset_id_ = storage::query("SELECT MAX(id) FROM report_presets").at(0).text(0);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // The header line that lets a raw request in.
  std::string auth_line() const { return "Authorization: Bearer " + server_.token() + "\r\n"; }
  httplib::Headers same_origin() const { return {{"Origin", origin()}}; }
  // Hands out a new client for each request, with up to 30 s for writing so that large bodies can
  // be sent.
  httplib::Client client() const {
    httplib::Client c = server_.client();
    c.set_write_timeout(30, 0);
    return c;
  }
  // An empty header set is replaced by the page's own Origin. A test that passes headers gets
  // exactly those, with no Origin added, which the refusal tests depend on.
  httplib::Result post(const std::string& path, httplib::Params fields, httplib::Headers headers = {}) const {
    if (headers.empty()) headers = same_origin();
    return client().Post(path, headers, fields);
  }
  // Lets a test write its fields in braces. They become Params and take the path above, with the
  // same rule for empty headers.
  httplib::Result post(const std::string& path,
                       std::initializer_list<std::pair<std::string, std::string>> fields,
                       httplib::Headers headers = {}) const {
    return post(path, as_params(fields), std::move(headers));
  }
  httplib::Result upload(const httplib::MultipartFormDataItems& items, httplib::Headers headers = {}) const {
    if (headers.empty()) headers = same_origin();
    return client().Post("/ingest-upload", headers, items);
  }
  // Adds no Origin by itself, unlike post() and upload().
  httplib::Result get(const std::string& path, httplib::Params params = {},
                      httplib::Headers headers = {}) const {
    return client().Get(path, params, headers);
  }
  // Puts each message on a line as "category: text", the form the tests search for, such as
  // "success: Ingested 2 rows". A missing answer gives a marker text, so it can be printed in a
  // failure.
  std::string messages_of(const httplib::Result& res) const {
    std::string out;
    if (!res) return "<no answer>";
    for (const auto& m : server_.messages(res)) out += m.category + ": " + m.text + "\n";
    return out;
  }
  static long long rows_stored() {
    return storage::query("SELECT COUNT(*) FROM pdf_records").at(0).integer(0);
  }
  // Everything the database holds, as text.
  static std::string snapshot() {
    std::string out;
    // A heading for each table and the order by rowid make the text repeatable: the same content
    // gives the same string, and two snapshots can be compared with ==.
    for (const char* table : {"pdf_records", "ingested_file_registry", "ingestion_runs", "report_presets",
                              "app_settings", "unified_columns"}) {
      out += std::string("[") + table + "]\n";
      for (const auto& row : storage::query(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
        for (std::size_t i = 0; i < row.size(); ++i) out += row.text(i) + "|";
        out += "\n";
      }
    }
    return out;
  }
  // The first line where the store differs from `before`, shortened; empty when it does not.
  static std::string store_change(const std::string& before) {
    const std::string now = snapshot();
    if (now == before) return {};
    // Counts the characters that both snapshots share from the start.
    std::size_t at = 0;
    while (at < now.size() && at < before.size() && now[at] == before[at]) ++at;
    // Steps back to the start of the line that differs. For "[a]\nx|1|" with the change at index
    // 6, the line break is at 3 and the line starts at 4.
    const std::size_t line = before.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = line == std::string::npos ? 0 : line + 1;
    // The start lies within the shared beginning, so it is inside both strings and neither substr
    // can throw, even when one snapshot is a prefix of the other.
    return "was: " + before.substr(from, 160) + "\nnow: " + now.substr(from, 160);
  }
  // Every entry below the run directory except the database files.
  std::set<std::string> run_dir_entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(run_.path())) {
      const std::string rel = fs::relative(e.path(), run_.path()).string();
      // A prefix test also leaves out SQLite's companion files such as medicines.db-wal, which
      // come and go while the database is in use.
      if (rel.rfind("medicines.db", 0) != 0) out.insert(rel);
    }
    return out;
  }

  testing::TempRunDir run_;  // first: the working directory of everything after it
  // Declared after run_, so it is built once the directory exists and destroyed before the
  // directory goes. It is mutable because the const helpers above use it.
  mutable testing::AppServer server_{routes::make_application(testing::source_dir(), run_.path())};
  std::string preset_id_;
};

// Sends nine forms with eight foreign header sets, 72 posts in all, and expects no trace of them.
// Then it repeats the forms with the page's own Origin.
TEST_F(Hostile, CrossOriginPostsToEveryFormAreRefusedAndChangeNothing) {
  // Relative paths land in the run directory. The folder is made before the file list is taken, so
  // it does not show up as a change.
  fs::create_directories("elsewhere");
  testing::write_file("elsewhere/new.pdf", voucher("IV/9/2024", testing::sample_item_rows(2, 50)));
  const std::string folder = fs::absolute("elsewhere").string();
  const httplib::MultipartFormDataItems upload_items = {
      {"pdf_files", voucher("IV/10/2024", testing::sample_item_rows(2, 70)), "sent.pdf", "application/pdf"}};
  // Pairs a route with the fields that make it do something when the post is accepted.
  struct Form {
    std::string path;
    httplib::Params fields;  // empty for the multipart upload
  };
  // In an order in which each accepted post changes something.
  const std::vector<Form> forms = {
      {"/settings/institution", as_params({{"institution_name", "Taken over"}})},
      {"/settings/fixed-folder", as_params({{"fixed_folder_path", folder}})},
      {"/settings/budget-allocation", as_params({{"budget_fy", "FY 2024-25"},
                                                 {"manual_budget_medicine_q1", "999"},
                                                 {"manual_budget_surgical_q1", "1"}})},
      {"/ingest", as_params({{"folder_path", folder}})},
      {"/ingest-upload", {}},
      {"/presets/save",
       as_params({{"preset_name", "planted"}, {"rb_group_by", "supplier"}, {"rb_agg", "count"}})},
      {"/presets/delete/" + preset_id_, {}},
      {"/data/delete-source", as_params({{"source_file", "plain.pdf"}})},
      {"/data/clear", as_params({{"confirm_clear", "CLEAR"}, {"confirm_understand", "yes"}})},
  };
  const std::string port = std::to_string(server_.port());
  // Each set differs from the page's own address in scheme, host, port or what follows the port.
  // The sixth adds the right Referer to a foreign Origin, so one must not make up for the other.
  // The last two have no Origin and hide the own address in the query or the user part of the
  // Referer.
  const std::vector<httplib::Headers> foreign = {
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}},
      {{"Origin", "https://127.0.0.1:" + port}},
      {{"Origin", "http://127.0.0.1:" + port + ".evil.example"}},
      {{"Origin", "http://localhost:1"}},
      {{"Origin", "http://evil.example"}, {"Referer", origin() + "/"}},
      {{"Referer", "http://evil.example/page?x=" + origin()}},
      {{"Referer", "http://127.0.0.1:" + port + "@evil.example/"}},
  };
  // The upload needs a multipart body, the rest plain fields. `h` is not empty in either loop, so
  // the helpers add no Origin of their own.
  auto send = [&](const Form& f, const httplib::Headers& h) {
    return f.path == "/ingest-upload" ? upload(upload_items, h) : post(f.path, f.fields, h);
  };

  // One snapshot serves all refused posts: the comparison after the loops finds a change made by
  // any of them.
  const std::string before = snapshot();
  const std::set<std::string> files_before = run_dir_entries();
  for (const Form& f : forms) {
    for (const httplib::Headers& h : foreign) {
      const auto res = send(f, h);
      ASSERT_TRUE(res) << f.path;
      EXPECT_EQ(res->status, 403) << f.path << " " << h.begin()->first << ": " << h.begin()->second;
      EXPECT_EQ(res->get_header_value("Set-Cookie"), "") << f.path;
    }
  }
  EXPECT_EQ(store_change(before), "");
  EXPECT_EQ(run_dir_entries(), files_before);

  // The same posts from the page itself are carried out: the refusals above were no accident.
  for (const Form& f : forms) {
    // Taken anew for each form, because the accepted posts before it have already altered the
    // store.
    const std::string state = snapshot();
    const auto res = send(f, same_origin());
    ASSERT_TRUE(res) << f.path;
    EXPECT_EQ(res->status, 302) << f.path;
    // A redirect alone proves little, since a post that did nothing may answer the same way. The
    // store itself has to differ.
    EXPECT_NE(store_change(state), "") << f.path << " changed nothing: " << messages_of(res);
  }
}

// Tries Host headers that resemble the server's address without matching it, on reading routes and
// on a form.
TEST_F(Hostile, ForeignHostHeadersAreRefused) {
  const std::string port = std::to_string(server_.port());
  // Among the names are the own address as the start of a longer name, the right address without
  // its port, the IPv6 loopback with the right port, and an empty Host.
  const std::vector<std::string> hosts = {"evil.example",
                                          "evil.example:" + port,
                                          "127.0.0.1.evil.example:" + port,
                                          "127.0.0.1:" + port + ".evil.example",
                                          "localhost:1",
                                          "127.0.0.1",
                                          "[::1]:" + port,
                                          ""};
  const std::string before = snapshot();
  for (const std::string& host : hosts) {
    for (const std::string path : {"/", "/api/rows", "/api/ingestion-status", "/export/excel"}) {
      const auto res = get(path, {}, {{"Host", host}});
      ASSERT_TRUE(res) << host << path;
      EXPECT_EQ(res->status, 403) << "Host " << host << " " << path;
      // Stored texts such as SCRIPT_NAME contain "alert", so finding it would mean that a refusal
      // carried stored data.
      EXPECT_EQ(res->body.find("alert"), std::string::npos);
    }
    // The Origin is the right one here, which leaves the Host header as the part that is wrong.
    const auto res = post("/settings/institution", {{"institution_name", "via " + host}},
                          {{"Host", host}, {"Origin", origin()}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << "Host " << host;
  }
  // An HTTP/1.0 request may come without any Host header.
  RawConnection raw(server_.port());
  raw.send("GET /api/rows HTTP/1.0\r\n\r\n");
  EXPECT_EQ(status_of(raw.receive(10)), 403);
  EXPECT_EQ(store_change(before), "");

  // The counterpart to the refusals: both names of the own address are served, and the upper-case
  // one shows that case does not matter.
  for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "LOCALHOST:" + port}) {
    const auto res = get("/api/ingestion-status", {}, {{"Host", host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << host;
  }
}

// Asks for files by names with folder parts, backslashes, drive letters and NUL bytes. Names that
// resolve to nothing in the folders get 404, and the rest get the archived copy of plain.pdf.
TEST_F(Hostile, SourceFileNamesReachOnlyTheThreeFolders) {
  // Secrets beside the folders, above the run directory and elsewhere on the disk.
  const std::string secret = "%PDF-1.4 secret bytes";
  // The planted files share the words "secret bytes", so a single search in the answer covers them
  // all.
  testing::write_file("secret.pdf", secret);
  fs::create_directories("pdf_input/sub");
  testing::write_file("pdf_input/sub/inner.pdf", secret);
  const fs::path outside = testing::make_temp_dir("kav-outside-");
  testing::write_file(outside / "secret.pdf", secret);
  // Read before the requests, as the one content that an answer with status 200 may have.
  const std::string archived = testing::read_file("archived_pdfs/plain.pdf");

  struct Case {
    std::string source_file;
    int status;
  };
  // The names with a NUL need an explicit length: "secret.pdf" is 10 bytes, the NUL 1 and ".pdf"
  // 4, which makes 15. Without it the string would end at the NUL, and the second such name would
  // turn into plain.pdf, which is found.
  const std::vector<Case> cases = {
      {"../secret.pdf", 404},
      {"archived_pdfs/../secret.pdf", 404},
      {"..\\secret.pdf", 404},
      {"archived_pdfs\\..\\secret.pdf", 404},
      {(outside / "secret.pdf").string(), 404},
      {"../../../../../../" + (outside / "secret.pdf").string(), 404},
      {"/etc/passwd", 404},
      {"sub/inner.pdf", 404},
      {std::string("secret.pdf\0.pdf", 15), 404},
      {std::string("plain.pdf\0", 10), 404},
      {"..", 404},
      {".", 404},
      {"/", 404},
      {"C:", 404},
      {"", 404},
      // Folder parts are dropped: the base name is looked up in the folders only.
      {"x/../plain.pdf", 200},
      {"C:\\Users\\me\\plain.pdf", 200},
      {"/etc/../plain.pdf", 200},
  };
  for (const Case& c : cases) {
    const auto res = get("/source-file/view", as_params({{"source_file", c.source_file}}));
    ASSERT_TRUE(res) << c.source_file;
    EXPECT_EQ(res->status, c.status) << "source_file " << c.source_file;
    // Checked for the 404 answers too, since an error page could still quote a file.
    EXPECT_EQ(res->body.find("secret bytes"), std::string::npos) << c.source_file;
    if (c.status == 200) {
      EXPECT_EQ(res->body, archived) << c.source_file;
    }

    // Deleting by such a name touches only rows stored under exactly that name.
    const long long rows = rows_stored();
    // Viewing reduces "x/../plain.pdf" to its base name, but deleting compares the whole text. So
    // the post is answered with a redirect and the rows of plain.pdf stay, which the later cases
    // rely on.
    ASSERT_EQ(post("/data/delete-source", {{"source_file", c.source_file}})->status, 302);
    EXPECT_EQ(rows_stored(), rows) << c.source_file;
  }
  EXPECT_EQ(testing::read_file("secret.pdf"), secret);
  fs::remove_all(outside);
}

// Uploads seven files whose names contain folder parts in one request, then looks at the disk and
// the store for where they ended up.
TEST_F(Hostile, UploadNamesAreArchivedUnderTheirBaseNameOnly) {
  const fs::path outside = testing::make_temp_dir("kav-outside-");
  const std::string tag = outside.filename().string();  // unique per run: nothing else writes these names
  // Maps the name as sent to the name expected on disk and in the source_file column.
  struct Case {
    std::string sent;
    std::string archived;  // the name in archived_pdfs
  };
  // In the last name the NUL is replaced by U+FFFD, the bytes EF BF BD in UTF-8. The name is not
  // cut at the NUL, so it keeps its .pdf ending.
  const std::vector<Case> cases = {
      {"../../" + tag + "-1.pdf", tag + "-1.pdf"},
      {(outside / (tag + "-2.pdf")).string(), tag + "-2.pdf"},
      {"..\\..\\" + tag + "-3.pdf", tag + "-3.pdf"},
      {"C:\\Windows\\" + tag + "-4.pdf", tag + "-4.pdf"},
      {"sub/../../../" + tag + "-5.pdf", tag + "-5.pdf"},
      {"archived_pdfs/../" + tag + "-6.pdf", tag + "-6.pdf"},
      {"../" + tag + std::string("-7\0.pdf", 7), tag + "-7\xEF\xBF\xBD.pdf"},
  };
  const std::set<std::string> before = run_dir_entries();
  httplib::MultipartFormDataItems items;
  // Each file has its own issue number and its own serial from 100 to 106, so no two have the same
  // content. One row apiece explains the "7 rows from 7" in the message.
  for (std::size_t i = 0; i < cases.size(); ++i)
    items.push_back({"pdf_files",
                     voucher("IV/U" + std::to_string(i), testing::sample_item_rows(1, 100 + int(i))),
                     cases[i].sent, "application/pdf"});
  const auto res = upload(items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_NE(messages_of(res).find("success: Ingested 7 rows from 7 uploaded PDF files."), std::string::npos)
      << messages_of(res);

  // Comparing whole sets catches a missing file as well as one too many, for instance a temporary
  // upload that was left behind.
  std::set<std::string> expected = before;
  for (const Case& c : cases) expected.insert("archived_pdfs/" + c.archived);
  EXPECT_EQ(run_dir_entries(), expected);  // nothing else written, no upload left behind
  EXPECT_TRUE(fs::is_empty(outside));
  // Looks where a name used unchanged could have landed: the run directory, its parent and the
  // root. The tag makes a match with some unrelated file unlikely.
  for (const fs::path& dir : {run_.path(), run_.path().parent_path(), fs::path("/")})
    for (int i = 1; i <= 7; ++i)
      EXPECT_FALSE(fs::exists(dir / (tag + "-" + std::to_string(i) + ".pdf"))) << dir;
  for (const Case& c : cases)
    EXPECT_EQ(storage::query("SELECT COUNT(*) FROM pdf_records WHERE source_file = ?1", {c.archived})
                  .at(0)
                  .integer(0),
              1)
        << c.archived;
  fs::remove_all(outside);
}

// Follows the same texts from the store to three outputs. Each output has its own way of escaping,
// so each is searched for the raw form and for proof that the text is still there.
TEST_F(Hostile, MarkupInStoredTextsAndFiltersIsEscapedOnThePageInJsonAndInTheSheet) {
  // FORMULA_BATCH is left out on purpose: it has no character to escape, so its raw form is its
  // correct form.
  const std::vector<std::string> stored = {SCRIPT_NAME,  ATTR_SUPPLIER, CELL_BATCH,
                                           HOSTILE_FILE, INSTITUTION,   PRESET_NAME};
  // Every stored text arrived unchanged.
  for (const auto& [sql, text] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT COUNT(*) FROM pdf_records WHERE medicine_name = ?1", SCRIPT_NAME},
           {"SELECT COUNT(*) FROM pdf_records WHERE supplier = ?1", ATTR_SUPPLIER},
           {"SELECT COUNT(*) FROM pdf_records WHERE batch_number = ?1", CELL_BATCH},
           {"SELECT COUNT(*) FROM pdf_records WHERE source_file = ?1", HOSTILE_FILE},
           {"SELECT COUNT(*) FROM report_presets WHERE name = ?1", PRESET_NAME}})
    EXPECT_GE(storage::query(sql, {text}).at(0).integer(0), 1) << text;
  // Puts markup into one more setting. DATE_VALUE is among the texts that must not appear raw, so
  // a page showing this folder is covered as well.
  ASSERT_EQ(post("/settings/fixed-folder", {{"fixed_folder_path", DATE_VALUE}})->status, 302);

  // The page: plain, filtered by markup, with a report grouped by the markup column, and
  // with the preset open.
  const std::vector<httplib::Params> requests = {
      {},
      as_params({{"f_medicine_name", FILTER_VALUE},
                 {"from_date", DATE_VALUE},
                 {"to_date", DATE_VALUE},
                 {"budget_fy", FILTER_VALUE},
                 {"rb_group_by", FILTER_VALUE},
                 {"rb_metric", DATE_VALUE},
                 {"rb_agg", FILTER_VALUE},
                 {"rb_limit", DATE_VALUE},
                 {"date_column", FILTER_VALUE}}),
      as_params({{"f_supplier", ATTR_SUPPLIER}}),
      as_params({{"rb_group_by", "medicine_name"}, {"rb_agg", "count"}}),
      as_params({{"rb_group_by", "supplier"}, {"rb_metric", "batch_number"}, {"rb_agg", "count_distinct"}}),
      as_params({{"preset_id", preset_id_}}),
  };
  // The filter values are not in the store, but the page may repeat them in its form fields, so
  // they are searched for too.
  std::vector<std::string> all = stored;
  all.insert(all.end(), {FILTER_VALUE, DATE_VALUE});
  for (const auto& params : requests) {
    const auto res = get("/", params);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    expect_escaped(res->body, all, "the page");
    if (params.empty()) {
      // Looked for on the unfiltered page alone, because a filter may hide the rows that hold
      // them.
      for (const std::string& t : {SCRIPT_NAME, CELL_BATCH, INSTITUTION, PRESET_NAME, HOSTILE_FILE})
        EXPECT_NE(res->body.find(html_escaped(t)), std::string::npos) << "the page does not show " << t;
    }
  }
  const auto filtered = get("/", as_params({{"f_supplier", ATTR_SUPPLIER}}));
  // The fragment avoids the quote and the brackets, so it is found whichever escape the page uses
  // for them.
  EXPECT_NE(filtered->body.find("onerror=alert(2)"), std::string::npos);  // shown, as text

  // JSON: valid, the texts intact, never served as a page.
  const std::vector<std::pair<std::string, std::vector<std::string>>> endpoints = {
      {"/api/rows", {SCRIPT_NAME, ATTR_SUPPLIER, CELL_BATCH, FORMULA_BATCH, HOSTILE_FILE}},
      {"/api/insights", {SCRIPT_NAME, HOSTILE_FILE}},
      {"/api/runtime-report", {ATTR_SUPPLIER}},
  };
  for (const auto& [path, texts] : endpoints) {
    const auto res = get(path, as_params({{"rb_group_by", "supplier"}, {"rb_agg", "count"}}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << path;
    // A prefix test, so a charset after the media type is accepted.
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("application/json", 0), 0u) << path;
    std::set<std::string> strings;
    // parse() throws on invalid JSON, which fails the test. The texts are compared after decoding,
    // so each must come back as a whole string and not as part of another.
    collect_strings(nlohmann::json::parse(res->body), strings);
    for (const std::string& t : texts) EXPECT_TRUE(strings.count(t)) << path << " lost " << t;
  }
  const auto filtered_json = get("/api/rows", as_params({{"f_medicine_name", SCRIPT_NAME}}));
  // One of the five rows has this medicine name, so markup works as an exact filter value.
  EXPECT_EQ(nlohmann::json::parse(filtered_json->body).at("count"), 1);

  // The sheet: every text a text cell, markup escaped as XML, the formula not a formula.
  const auto xlsx = get("/export/excel");
  ASSERT_TRUE(xlsx);
  ASSERT_EQ(xlsx->status, 200);
  testing::write_file("export.xlsx", xlsx->body);
  // An .xlsx file is a zip archive, and unzip prints one member of it. The cells may refer to a
  // table of shared strings, so that member is read as well. It may be absent, which gives an
  // empty string.
  const std::string sheet = run_command("unzip -p export.xlsx xl/worksheets/sheet1.xml 2>/dev/null");
  const std::string strings = run_command("unzip -p export.xlsx xl/sharedStrings.xml 2>/dev/null");
  // Without this check a failed unzip would give empty text, and the searches for what must be
  // absent would pass.
  ASSERT_FALSE(sheet.empty());
  // In the sheet's XML an <f> element holds a cell's formula. It can carry attributes, hence the
  // second search with a blank.
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  EXPECT_EQ(sheet.find("<f "), std::string::npos);
  const std::string xml = sheet + strings;
  expect_escaped(xml, {SCRIPT_NAME, CELL_BATCH, HOSTILE_FILE}, "the sheet");
  // "=1+2" is the same after escaping, so this finds the formula as text, while the searches for
  // <f> show that it is not calculated.
  for (const std::string& t : {SCRIPT_NAME, CELL_BATCH, FORMULA_BATCH})
    EXPECT_NE(xml.find(html_escaped(t)), std::string::npos) << "the sheet lost " << t;
}

// Sends SQL fragments in place of values, names and numbers. Each result is compared with a query
// that binds the same text, or with the answer for a harmless unknown name.
TEST_F(Hostile, SqlFragmentsInEveryParameterAreBoundValues) {
  // The first fragment is also the supplier of the second hostile row. Its supplier filter should
  // therefore find that row, where a filter that drops odd texts would not.
  const std::vector<std::string> fragments = {
      "' OR '1'='1",  "x'; DROP TABLE pdf_records; --",   "\" OR \"\"=\"",         "1) OR (1=1",
      "%' OR 1=1 --", "'); DELETE FROM app_settings; --", "issue_date\" OR 1=1 --"};
  // Without an answer it records a failure and returns a JSON null, so no missing result is
  // dereferenced.
  auto rows_of = [&](const httplib::Params& params) {
    const auto res = get("/api/rows", params);
    EXPECT_TRUE(res && res->status == 200);
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
  };
  auto report_of = [&](const httplib::Params& params) {
    const auto res = get("/api/runtime-report", params);
    EXPECT_TRUE(res && res->status == 200);
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
  };
  // Serves the whole test: after the reads, and again after the clean-up in each pass, the store
  // must be back to this.
  const std::string before = snapshot();
  const nlohmann::json all_rows = rows_of({});
  for (const std::string& sql : fragments) {
    SCOPED_TRACE(sql);
    // Exact filters match only that very text (one stored supplier is such a text).
    for (const std::string column : {"medicine_name", "supplier", "fiscal_year", "issue_number"}) {
      // The expected count comes from a bound parameter. The column name is joined into the SQL
      // because names cannot be bound, and it comes from the fixed list above.
      const long long expected =
          storage::query("SELECT COUNT(*) FROM pdf_records WHERE \"" + column + "\" = ?1", {sql})
              .at(0)
              .integer(0);
      EXPECT_EQ(rows_of(as_params({{"f_" + column, sql}})).at("count"), expected) << column;
    }
    // Date bounds are compared as text.
    for (const auto& [param, op] :
         {std::pair<std::string, std::string>{"from_date", ">="}, {"to_date", "<="}}) {
      // A bound that is no date still has a place in text order. One starting with "x" sorts after
      // any text that starts with a digit, so as from_date it excludes such dates and as to_date
      // it admits them.
      const long long expected =
          storage::query("SELECT COUNT(*) FROM pdf_records WHERE issue_date " + op + " ?1", {sql})
              .at(0)
              .integer(0);
      EXPECT_EQ(rows_of(as_params({{param, sql}})).at("count"), expected) << param;
    }
    // A date column, budget year or report setting that is SQL is no valid name.
    EXPECT_EQ(rows_of(as_params({{"date_column", sql}, {"from_date", "2099-01-01"}})).at("count"), 0);
    // The year takes no part in choosing rows, so the answer must equal the unfiltered one in
    // full.
    EXPECT_EQ(rows_of(as_params({{"budget_fy", sql}})), all_rows);
    // Comparing with "no_such" avoids spelling out the fallback report: SQL must be handled like
    // any other unknown name.
    EXPECT_EQ(report_of(as_params({{"rb_group_by", sql}})),
              report_of(as_params({{"rb_group_by", "no_such"}})));
    EXPECT_EQ(report_of(as_params({{"rb_group_by", "supplier"}, {"rb_agg", sql}})),
              report_of(as_params({{"rb_group_by", "supplier"}, {"rb_agg", "no_such"}})));
    EXPECT_EQ(
        report_of(as_params({{"rb_group_by", "supplier"}, {"rb_agg", "sum"}, {"rb_metric", sql}})),
        report_of(as_params({{"rb_group_by", "supplier"}, {"rb_agg", "sum"}, {"rb_metric", "no_such"}})));
    // A limit that is no number has to act like a limit that was not sent.
    EXPECT_EQ(report_of(as_params({{"rb_group_by", "supplier"}, {"rb_limit", sql}})),
              report_of(as_params({{"rb_group_by", "supplier"}})));
    // Sends the fragment in several parameters at once to routes whose output is hard to predict,
    // and asks only for a normal answer.
    for (const std::string path : {"/", "/api/insights"}) {
      const auto res = get(path, as_params({{"f_medicine_name", sql},
                                            {"budget_fy", sql},
                                            {"preset_id", sql},
                                            {"rb_group_by", sql},
                                            {"from_date", sql},
                                            {"date_column", sql}}));
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200) << path;
    }
    const auto view = get("/source-file/view", as_params({{"source_file", sql}}));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status, 404);
    const auto xlsx = get("/export/excel", as_params({{"f_medicine_name", sql}}));
    ASSERT_TRUE(xlsx);
    EXPECT_EQ(xlsx->status, 302);  // nothing matches: nothing to export
    // Closes the reading half of the pass, so a change found later comes from the posts below.
    EXPECT_EQ(store_change(before), "");

    // Form fields: deletions and clearing match nothing, texts are stored as sent.
    const auto deleted = post("/data/delete-source", {{"source_file", sql}});
    // The message must repeat the fragment as it was sent, which shows that the whole text was
    // looked up as one file name.
    EXPECT_NE(messages_of(deleted).find("warning: No rows found for file: " + sql), std::string::npos)
        << messages_of(deleted);
    // This answer and the next two are not examined. The row count below and the comparison at the
    // end of the pass show that they did nothing.
    post("/data/clear", {{"confirm_clear", sql}, {"confirm_understand", sql}});
    post("/settings/budget-allocation", {{"budget_fy", sql}, {"manual_budget_medicine_q1", sql}});
    post("/ingest", {{"folder_path", sql}});
    EXPECT_EQ(rows_stored(), 5);
    post("/settings/institution", {{"institution_name", sql}});
    EXPECT_EQ(storage::get_setting("institution_name"), sql);
    post("/settings/fixed-folder", {{"fixed_folder_path", sql}});
    EXPECT_EQ(storage::get_setting("fixed_pdf_folder"), sql);
    post("/presets/save",
         {{"preset_name", sql}, {"rb_group_by", "supplier"}, {"rb_agg", "count"}, {"f_supplier", sql}});
    EXPECT_EQ(storage::query("SELECT name FROM report_presets ORDER BY id DESC LIMIT 1").at(0).text(0), sql);
    // SQLite's own tables are subtracted because they are listed in sqlite_master too. A fragment
    // that dropped or created a table would move the result away from 8.
    EXPECT_EQ(
        storage::query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'").at(0).integer(0) -
            storage::query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'sqlite%'")
                .at(0)
                .integer(0),
        8);
    // Takes back the three texts that were stored: the folder, the institution name and the
    // presets newer than the one from SetUp().
    storage::execute("DELETE FROM app_settings WHERE key = 'fixed_pdf_folder'");
    storage::save_setting("institution_name", INSTITUTION);
    storage::execute("DELETE FROM report_presets WHERE id > ?1", {std::stoll(preset_id_)});
    // Asserts rather than expects, since leftovers would distort the checks for the next fragment.
    ASSERT_EQ(store_change(before), "");
  }

  // A file name and a path segment that are SQL.
  const std::string name = "x'); DROP TABLE pdf_records; --.pdf";
  const auto uploaded =
      upload({{"pdf_files", voucher("IV/S1", testing::sample_item_rows(2, 300)), name, "application/pdf"}});
  EXPECT_NE(messages_of(uploaded).find("success: Ingested 2 rows"), std::string::npos)
      << messages_of(uploaded);
  // The rows are found under the whole name, quote and semicolon included, and the five earlier
  // rows are still there, which makes seven.
  EXPECT_EQ(
      storage::query("SELECT COUNT(*) FROM pdf_records WHERE source_file = ?1", {name}).at(0).integer(0), 2);
  EXPECT_EQ(rows_stored(), 7);
  // The first segment decodes to "1 OR 1=1". It must not be read as preset 1, so the count after
  // the loop has to be one still.
  for (const std::string path :
       {"/presets/delete/1%20OR%201=1", "/presets/delete/1;DELETE", "/presets/delete/-1"}) {
    const auto res = post(path, httplib::Params{});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
  }
  EXPECT_EQ(storage::query("SELECT COUNT(*) FROM report_presets").at(0).integer(0), 1);
}

// Uses column names that filters and reports do not accept, and expects the same bytes as when the
// parameter is missing or plainly unknown.
TEST_F(Hostile, ColumnNamesOutsideTheValidSetAreIgnored) {
  // Base columns, the key, case variants, quotes and SQL as column names.
  const std::vector<std::string> names = {"source_file",
                                          "source_page",
                                          "ingested_at",
                                          "id",
                                          "ID",
                                          "MEDICINE_NAME",
                                          "medicine_name\"",
                                          "\"medicine_name\"",
                                          "medicine_name\" OR 1=1 --",
                                          "medicine_name) OR (1",
                                          "rowid",
                                          "",
                                          "*",
                                          "no_such"};
  // Returns the body as text, so that two answers can be compared in full and not just by their
  // row counts.
  auto body = [&](const std::string& path, const httplib::Params& params) {
    const auto res = get(path, params);
    EXPECT_TRUE(res && res->status == 200) << path;
    return res ? res->body : std::string();
  };
  const std::string all_rows = body("/api/rows", {});
  // A start date far in the future leaves no rows, which gives a visible sign that a date filter
  // was in force.
  const std::string no_rows = body("/api/rows", as_params({{"from_date", "2099-01-01"}}));
  const std::string invalid_group = body("/api/runtime-report", as_params({{"rb_group_by", "no_such"}}));
  const std::string invalid_metric =
      body("/api/runtime-report",
           as_params({{"rb_group_by", "supplier"}, {"rb_agg", "sum"}, {"rb_metric", "no_such"}}));
  // If these two were equal, the comparisons below could not tell an ignored filter from an
  // applied one.
  ASSERT_NE(all_rows, no_rows);
  const std::string value = "plain.pdf";  // a value that a base column does hold
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // For source_file, a filter that was applied would leave the three rows of plain.pdf instead
    // of all five.
    EXPECT_EQ(body("/api/rows", as_params({{"f_" + name, value}})), all_rows);
    // The value "1" fits numeric columns such as id, where "plain.pdf" would match nothing.
    EXPECT_EQ(body("/api/rows", as_params({{"f_" + name, "1"}})), all_rows);
    EXPECT_EQ(body("/api/rows", as_params({{"hf_" + name, "1"}})), all_rows);
    // Here the date bound is not ignored: with an invalid date column it still removes all rows,
    // so a valid column is used in its place.
    EXPECT_EQ(body("/api/rows", as_params({{"date_column", name}, {"from_date", "2099-01-01"}})), no_rows);
    EXPECT_EQ(body("/api/runtime-report", as_params({{"rb_group_by", name}})), invalid_group);
    EXPECT_EQ(body("/api/runtime-report",
                   as_params({{"rb_group_by", "supplier"}, {"rb_agg", "sum"}, {"rb_metric", name}})),
              invalid_metric);
    for (const std::string path : {"/", "/api/insights", "/export/excel"}) {
      const auto res = get(path, as_params({{"f_" + name, value},
                                            {"hf_" + name, "1"},
                                            {"date_column", name},
                                            {"rb_group_by", name},
                                            {"rb_metric", name}}));
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200) << path;
    }
  }
  // A has-value switch only for the six has-value columns.
  EXPECT_EQ(body("/api/rows", as_params({{"hf_medicine_name", "1"}})), all_rows);

  // Saving a preset keeps only filters on valid columns; one whose stored filters name other
  // columns (or SQL) opens with those filters ignored.
  EXPECT_EQ(storage::query("SELECT filters_json FROM report_presets WHERE id = ?1", {std::stoll(preset_id_)})
                .at(0)
                .text(0),
            "{}");
  // Written straight into the table, because saving through the form would drop these filters. The
  // \" inside the raw string is a JSON escape, so the third key contains a real quote.
  storage::execute(
      "INSERT INTO report_presets (name, group_by_column, metric_column, aggregation, filters_json, "
      "created_at) "
      "VALUES ('planted', 'source_file', '', 'count', ?1, '2024-01-01T00:00:00')",
      {std::string(R"({"source_file": "plain.pdf", "id": "1", "medicine_name\" OR 1=1 --": "x"})")});
  const std::string planted = storage::query("SELECT MAX(id) FROM report_presets").at(0).text(0);
  const auto with_preset = get("/", as_params({{"preset_id", planted}}));
  ASSERT_TRUE(with_preset);
  EXPECT_EQ(with_preset->status, 200);
  // SCRIPT_NAME belongs to the hostile file. It would be gone if the stored source_file filter had
  // limited the page to plain.pdf.
  EXPECT_NE(with_preset->body.find(html_escaped(SCRIPT_NAME)), std::string::npos)
      << "rows of the other file are missing: a base-column filter was applied";
}

// Sends requests that are too large in their body, address or head, and after each one makes an
// ordinary request to see that the server still answers.
TEST_F(Hostile, OversizedRequestsAreRefusedAndTheServerKeepsServing) {
  auto still_serving = [&] {
    const auto res = get("/api/ingestion-status");
    return res && res->status == 200;
  };
  const std::string before = snapshot();

  // A form body over the form limit.
  const auto big_form = post("/settings/institution", {{"institution_name", std::string(2'000'000, 'x')}});
  ASSERT_TRUE(big_form);
  // The body is a little over 2,000,000 bytes, and the client gets a readable page with the status
  // rather than a broken connection.
  EXPECT_EQ(big_form->status, 413);
  EXPECT_NE(big_form->body.find("larger than this server accepts"), std::string::npos) << big_form->body;
  EXPECT_TRUE(still_serving());

  // An address over the limit.
  const auto long_uri = get("/api/rows", as_params({{"f_medicine_name", std::string(20'000, 'x')}}));
  ASSERT_TRUE(long_uri);
  // 20,000 characters in the query put the address itself over the limit, which has a status of
  // its own.
  EXPECT_EQ(long_uri->status, 414);
  EXPECT_TRUE(still_serving());

  // Requests the server refuses from their head alone, at once, whatever follows.
  const std::string host = "Host: " + origin().substr(7) + "\r\n" + auth_line();
  // Each line is at most 77 bytes, so a limit on single lines does not apply. Together they come
  // to about 153 kB in 2000 headers.
  std::string many_headers;
  for (int i = 0; i < 2000; ++i)
    many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
  // `statuses` is a set because the overlong header line may be refused with either of two codes.
  struct Case {
    std::string what;
    std::string request;
    std::set<int> statuses;
  };
  // The last four announce a body and send just its beginning: the final one promises a chunk of
  // hex 1000, which is 4096 bytes, and sends four. A server that waited for the rest would miss
  // the time limit below.
  const std::vector<Case> cases = {
      {"one header line over the limit",
       "GET /api/rows HTTP/1.1\r\n" + host + "Cookie: " + std::string(64 * 1024, 'c') + "\r\n\r\n",
       {400, 431}},
      {"very many headers", "GET /api/rows HTTP/1.1\r\n" + host + many_headers + "\r\n", {431}},
      {"an upload announcing more than the server takes",
       "POST /ingest-upload HTTP/1.1\r\n" + host + "Origin: " + origin() +
           "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 99999999999\r\n\r\n"
           "--XyZ\r\nContent-Disposition: form-data; name=\"pdf_files\"; filename=\"big.pdf\"\r\n"
           "Content-Type: application/pdf\r\n\r\n%PDF-1.4",
       {413}},
      {"a form post announcing more than a form holds",
       "POST /settings/institution HTTP/1.1\r\n" + host + "Origin: " + origin() +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
           "50000000\r\n\r\ninstitution_name=",
       {413}},
      {"a page request with a large body",
       "GET / HTTP/1.1\r\n" + host + "Content-Length: 500000000\r\n\r\nxxxx",
       {413}},
      {"a page request with a body of unknown length",
       "GET /api/rows HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1000\r\nxxxx",
       {413}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection raw(server_.port());
    const auto sent = Clock::now();
    raw.send(c.request);
    // Waits longer than the 3 s allowed below, so a slow answer is still read and reported with
    // its status.
    const std::string answer = raw.receive(20);
    const int status = status_of(answer);
    EXPECT_TRUE(c.statuses.count(status)) << "status " << status << ": " << answer.substr(0, 200);
    // Status 0 has already failed the check above, and looking for a page in it would add a
    // second, misleading failure.
    if (status >= 400) {
      EXPECT_NE(answer.find("<h1>"), std::string::npos) << "no page that says why";
    }
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 3.0);
    EXPECT_TRUE(still_serving());
  }
  EXPECT_EQ(store_change(before), "");
  // The folder may not exist at all. If it does, the refused upload must have left nothing in it.
  EXPECT_TRUE(!fs::exists("upload_tmp") || fs::is_empty("upload_tmp"));
}

// Opens three requests whose bodies stop halfway, and checks that the server gives up on them
// within a bounded time while it serves others.
TEST_F(Hostile, ABodyThatNeverEndsTimesOutAndTheServerKeepsServing) {
  const std::string before = snapshot();
  const std::string head = "POST /ingest-upload HTTP/1.1\r\nHost: " + origin().substr(7) + "\r\n" +
                           auth_line() + "Origin: " + origin() +
                           "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n";
  // The part is never closed: the final "--XyZ--" is missing, so the upload is unfinished in its
  // format as well as in its length.
  const std::string part =
      "--XyZ\r\nContent-Disposition: form-data; name=\"pdf_files\"; filename=\"slow.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n%PDF-1.4 " +
      std::string(4096, 'p');
  struct Case {
    std::string name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"announced length never reached", head + "Content-Length: 10000000\r\n\r\n" + part},
      {"chunked body without its last chunk", head + "Transfer-Encoding: chunked\r\n\r\n" +
                                                  [&] {
                                                    char size[16];
                                                    // A chunk starts with its size in hex. The 4216
                                                    // bytes of `part` give "1078", and the zero-sized
                                                    // chunk that would end the body is left off.
                                                    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                                                    return std::string(size) + part + "\r\n";
                                                  }()},
      {"form post whose body stops", "POST /settings/institution HTTP/1.1\r\nHost: " + origin().substr(7) +
                                         "\r\n" + auth_line() + "Origin: " + origin() +
                                         "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                         "Content-Length: 5000\r\n\r\ninstitution_name=half"},
  };
  // All of them at once, each on its own connection.
  struct Outcome {
    // Stays empty when the server closes without a word, which status_of() turns into 0.
    std::string answer;
    bool closed = false;
    double seconds = 0;
  };
  std::vector<std::future<Outcome>> pending;
  for (const Case& c : cases) {
    // launch::async forces a thread for each request. A deferred task would start at get(), so the
    // requests would neither overlap nor be hanging during the checks below. `c` can be a
    // reference because `pending` is destroyed before `cases`, and these futures wait for their
    // tasks.
    pending.push_back(std::async(std::launch::async, [&c, port = server_.port()] {
      RawConnection raw(port);
      Outcome o;
      const auto sent = Clock::now();
      // Returning here leaves `closed` false, so a request that could not be sent fails the check
      // on the closed connection.
      if (!raw.send(c.request)) return o;
      o.answer = raw.receive(30, &o.closed);
      // Measured before the second receive, so it covers the time to the answer or the close,
      // whichever ended the first one.
      o.seconds = std::chrono::duration<double>(Clock::now() - sent).count();
      if (!o.closed) raw.receive(10, &o.closed);  // an answer first, then the close
      return o;
    }));
  }
  // While the bodies hang, other requests are answered at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // These run on the test's own thread and need free capacity in the server, which the three
  // unfinished requests must not use up.
  for (int i = 0; i < 3; ++i) {
    const auto t = Clock::now();
    const auto res = get("/api/rows");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t).count(), 3.0);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Outcome o = pending[i].get();
    // Below the 30 s that receive() allows, so passing means that the server ended the wait and
    // not the client.
    EXPECT_LT(o.seconds, 20.0);
    EXPECT_TRUE(o.closed) << "the connection was still open after " << o.seconds << " s";
    const int status = status_of(o.answer);
    // Closing without an answer is accepted, as are 400 and 408. A success or a redirect would
    // mean that half a body was processed.
    EXPECT_TRUE(status == 0 || status == 400 || status == 408) << o.answer.substr(0, 200);
  }
  // Checked after the futures have been collected, when the server has closed the connections and
  // no upload should be under way.
  EXPECT_TRUE(!fs::exists("upload_tmp") || fs::is_empty("upload_tmp"));
  EXPECT_EQ(store_change(before), "");
  const auto res = get("/api/ingestion-status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace kav::system_test
