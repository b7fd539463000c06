// Source files: the per-file summary, per-file totals, and the view/delete/clear actions
// through the application with the analysis handlers.
#include "app/analysis/source_files.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "app/analysis/analysis_test_support.hpp"
#include "app/shell/messages.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "app/storage/settings.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/process.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::analysis {
namespace {

namespace fs = std::filesystem;
using kav::testing::AppServer;
using kav::testing::TempRunDir;

void add_row(const std::string& file, const std::string& at, const std::string& name,
             const std::string& category, const std::string& fy = "FY 2024-25", const std::string& qty = "1",
             const std::string& rate = "1", const std::string& cost = "1") {
  storage::execute(
      "INSERT INTO pdf_records (source_file, source_page, ingested_at, medicine_name, category, "
      "fiscal_year, issue_qty, rate_per_unit, cost) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?)",
      {file, at, name, category, fy, qty, rate, cost});
}

const SourceFileEntry* entry(const std::vector<SourceFileEntry>& list, const std::string& name) {
  for (const auto& e : list)
    if (e.source_file == name) return &e;
  return nullptr;
}

class SourceFiles : public ::testing::Test {
 protected:
  void SetUp() override { storage::init_dynamic_schema(); }
  TempRunDir run_;
};

TEST_F(SourceFiles, SummaryOrderCountsAndNewness) {
  // a.pdf and b.pdf share a run; c.pdf came later and repeats names of both.
  add_row("b.pdf", "2025-01-01T10:00:00", "Paracetamol", "DRUG");
  add_row("a.pdf", "2025-01-01T10:00:00", "Paracetamol", "drug ");  // upper-cased, trimmed
  add_row("a.pdf", "2025-01-01T10:00:00", " Gauze ", "SURGICAL");
  add_row("c.pdf", "2025-02-01T10:00:00", "paracetamol", "DRUG");  // letter case counts
  add_row("c.pdf", "2025-02-01T10:00:00", "Gauze", "SURGICAL");
  add_row("c.pdf", "2025-02-01T10:00:00", "Gauze", "SURGICAL");
  add_row("d.pdf", "2025-01-15T10:00:00", "", "DRUG");        // no name: no counts
  add_row("d.pdf", "2025-01-15T10:00:00", "Thing", "OTHER");  // other category: none

  const auto list = list_ingested_source_files();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].source_file, "c.pdf");
  EXPECT_EQ(list[1].source_file, "d.pdf");
  EXPECT_EQ(list[2].source_file, "a.pdf");  // same time: ascending names
  EXPECT_EQ(list[3].source_file, "b.pdf");

  const auto* a = entry(list, "a.pdf");
  EXPECT_EQ(a->row_count, 2);
  EXPECT_EQ(a->drug_distinct_count, 1);
  EXPECT_EQ(a->surgical_distinct_count, 1);
  EXPECT_EQ(a->new_drug_count, 1);  // the shared name is credited to the first name
  EXPECT_EQ(a->new_surgical_count, 1);
  const auto* b = entry(list, "b.pdf");
  EXPECT_EQ(b->new_drug_count, 0);
  const auto* c = entry(list, "c.pdf");
  EXPECT_EQ(c->row_count, 3);
  EXPECT_EQ(c->drug_distinct_count, 1);
  EXPECT_EQ(c->new_drug_count, 1);      // "paracetamol" differs from "Paracetamol"
  EXPECT_EQ(c->new_surgical_count, 0);  // "Gauze" = trimmed " Gauze "
  const auto* d = entry(list, "d.pdf");
  EXPECT_EQ(d->drug_distinct_count + d->surgical_distinct_count + d->new_drug_count + d->new_surgical_count,
            0);
  EXPECT_EQ(list[0].last_ingested_at, "2025-02-01T10:00:00");
}

TEST_F(SourceFiles, FiscalYearNarrowsFilesCountsAndNewness) {
  add_row("old.pdf", "2024-05-01T10:00:00", "Paracetamol", "DRUG", "FY 2023-24");
  add_row("new.pdf", "2025-05-01T10:00:00", "Paracetamol", "DRUG", " FY 2024-25 ");
  add_row("new.pdf", "2025-05-01T10:00:00", "Ibuprofen", "DRUG", "FY 2023-24");
  const auto list = list_ingested_source_files("fy2024-25");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source_file, "new.pdf");
  EXPECT_EQ(list[0].row_count, 1);
  EXPECT_EQ(list[0].new_drug_count, 1);  // old.pdf is not listed, so not "earlier"
  EXPECT_EQ(list_ingested_source_files("not a year").size(), 2u);
}

// A table large enough to be read in several row-id ranges side by side: a file whose rows
// lie in different ranges is summed as one.
TEST_F(SourceFiles, FileSpreadOverALargeTableIsOneEntry) {
  constexpr int kRows = 80000;
  {
    auto db = storage::get_connection();
    SQLite::Transaction tx(*db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement insert(*db,
                             "INSERT INTO pdf_records (source_file, source_page, ingested_at, medicine_name, "
                             "category) VALUES (?, 1, ?, ?, ?)");
    auto add = [&](const char* file, const char* at, const char* name, const char* category) {
      insert.reset();
      insert.bind(1, file);
      insert.bind(2, at);
      insert.bind(3, name);
      insert.bind(4, category);
      insert.exec();
    };
    add("span.pdf", "2025-06-01T10:00:00", "X", "DRUG");  // the latest time comes first
    for (int i = 1; i < kRows - 1; ++i) {
      if (i == kRows / 2) {
        add("span.pdf", "2025-01-01T10:00:00", "X", "DRUG");
      } else if (i == kRows - 2) {
        add("span.pdf", "2025-01-01T10:00:00", "Y", "DRUG");
      } else {
        add("filler.pdf", "2025-01-01T10:00:00", "n", "OTHER");
      }
    }
    add("late.pdf", "2025-03-01T10:00:00", "X", "DRUG");
    tx.commit();
  }
  const auto list = list_ingested_source_files();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].source_file, "span.pdf");
  EXPECT_EQ(list[0].last_ingested_at, "2025-06-01T10:00:00");
  EXPECT_EQ(list[0].row_count, 3);
  EXPECT_EQ(list[0].drug_distinct_count, 2);
  EXPECT_EQ(list[0].new_drug_count, 1);  // X came first in the older late.pdf
  EXPECT_EQ(list[1].source_file, "late.pdf");
  EXPECT_EQ(list[1].new_drug_count, 1);
  EXPECT_EQ(list[2].source_file, "filler.pdf");
  EXPECT_EQ(list[2].row_count, kRows - 4);
}

TEST_F(SourceFiles, ViewAvailabilityFollowsTheFileSearch) {
  add_row("here.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  add_row("gone.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  fs::create_directories("fixed");
  std::ofstream("fixed/here.pdf") << "%PDF-1.4";
  const auto list = list_ingested_source_files("", "fixed");
  EXPECT_TRUE(entry(list, "here.pdf")->view_available);
  EXPECT_FALSE(entry(list, "gone.pdf")->view_available);
  EXPECT_FALSE(entry(list_ingested_source_files("", ""), "here.pdf")->view_available);
}

TEST(SourceFileTotals, PositiveLineTotalsWithTaxUnrounded) {
  const std::vector<RowAmounts> rows = {
      {"a.pdf", "10", "2.5", "0"},  // no cost: qty x rate = 25
      {" a.pdf ", "1", "1", "75"},  // trimmed name; cost wins
      {"b.pdf", "10", "0", "0"},    // line total 0: no entry for b.pdf
      {"c.pdf", "", "", "100"},
      {"  ", "1", "1", "500"},    // no name: skipped
      {"d.pdf", "1", "1", "-5"},  // negative cost, qty x rate = 1
      // beyond the largest amount: counts as none, so that the sum stays finite
      {"d.pdf", "1", "1", std::string(309, '9')},
      {"d.pdf", "1" + std::string(200, '0'), "1" + std::string(200, '0'), "0"},
  };
  const auto t = build_source_file_issue_totals(rows);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.at("a.pdf").subtotal, 100.0);
  EXPECT_EQ(t.at("c.pdf").tax, 7.000000000000001);
  EXPECT_EQ(t.at("c.pdf").total_with_tax, 107.0);
  EXPECT_EQ(t.at("d.pdf").subtotal, 2.0);  // the row of cost 10^309 falls back to qty x rate
  EXPECT_FALSE(t.count("b.pdf"));
}

// A registered file that gave no rows (a scan, an unknown header) is listed with 0 rows in
// every scope, so that it can be viewed and deleted; a file with rows in another year is not.
TEST_F(SourceFiles, FilesWithoutRowsAreListedToo) {
  add_row("a.pdf", "2025-01-01T10:00:00", "X", "DRUG", "FY 2024-25");
  add_row("b.pdf", "2025-01-02T10:00:00", "Y", "DRUG", "FY 2023-24");
  for (const char* name : {"a.pdf", "b.pdf", "scan.pdf"}) {
    storage::execute(
        "INSERT INTO ingested_file_registry (file_hash, file_name, last_ingested_at, source_kind) "
        "VALUES (?1, ?2, '2025-01-03T10:00:00', 'folder')",
        {std::string("h-") + name, std::string(name)});
  }
  auto names = [](const std::vector<SourceFileEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.source_file + " " + std::to_string(e.row_count));
    return out;
  };
  EXPECT_EQ(names(list_ingested_source_files("FY 2024-25")),
            (std::vector<std::string>{"scan.pdf 0", "a.pdf 1"}));
  EXPECT_EQ(names(list_ingested_source_files()),
            (std::vector<std::string>{"scan.pdf 0", "b.pdf 1", "a.pdf 1"}));
  EXPECT_EQ(list_ingested_source_files().front().last_ingested_at, "2025-01-03T10:00:00");
}

class SourceFileRoutes : public SourceFiles {
 protected:
  SourceFileRoutes() : server_(testing::make_analysis_application(fs::current_path())) {}

  shell::Message post(const std::string& path, const httplib::Params& form) {
    auto res = server_.client().Post(path, form);
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 302);
    const auto messages = server_.messages(res);
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? shell::Message{} : messages.back();
  }
  long long count(const std::string& table) {
    return storage::query("SELECT COUNT(*) FROM " + table)[0].integer(0);
  }

  AppServer server_;
};

TEST_F(SourceFileRoutes, ViewServesOnlyFilesOfTheThreeFolders) {
  add_row("IV-1.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  add_row("secret.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  fs::create_directories("archived_pdfs");
  std::ofstream("archived_pdfs/IV-1.pdf") << "%PDF-1.4 archived";
  fs::create_directories("elsewhere");
  std::ofstream("elsewhere/secret.pdf") << "%PDF-1.4 secret";
  auto cli = server_.client();

  auto ok = cli.Get("/source-file/view?source_file=%20IV-1.pdf%20");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(ok->get_header_value("Content-Disposition").rfind("inline;", 0), 0u);
  EXPECT_EQ(ok->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(ok->body, "%PDF-1.4 archived");
  // The browser's viewer asks for parts of a large file.
  auto part = cli.Get("/source-file/view?source_file=IV-1.pdf", {{"Range", "bytes=9-16"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "archived");

  // Folder parts are dropped: the base name is looked up in the three folders only.
  auto via_path = cli.Get("/source-file/view?source_file=..%2Felsewhere%2FIV-1.pdf");
  ASSERT_TRUE(via_path);
  EXPECT_EQ(via_path->body, "%PDF-1.4 archived");
  for (const char* q : {"..%2Felsewhere%2Fsecret.pdf", "", "%2F", "."}) {
    auto res = cli.Get(std::string("/source-file/view?source_file=") + q);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << q;
    EXPECT_NE(res->body.find("PDF file could not be located for this source."), std::string::npos);
  }
}

// The fixed folder can be set to any folder of the user. The view shows a file only when the
// system read a file of that name (rows or a registry entry) and the file found is a PDF.
TEST_F(SourceFileRoutes, ViewServesOnlyStoredPdfs) {
  fs::create_directories("private");
  ::chmod("private", 0700);
  std::ofstream("private/id_ed25519") << "-----BEGIN OPENSSH PRIVATE KEY-----";
  ::chmod("private/id_ed25519", 0600);
  std::ofstream("private/unread.pdf") << "%PDF-1.7 never ingested";
  std::ofstream("private/renamed.pdf") << "not a PDF under a stored name";
  fs::create_directories("private/folder.pdf");
  ASSERT_EQ(::mkfifo("private/pipe.pdf", 0600), 0);  // opening it must not wait for a writer
  std::ofstream("private/scan.pdf") << "%PDF-1.5 registered, no rows";
  for (const char* name : {"renamed.pdf", "folder.pdf", "pipe.pdf"})
    add_row(name, "2025-01-01T10:00:00", "X", "DRUG");
  storage::execute("INSERT INTO ingested_file_registry VALUES ('h1', 'scan.pdf', 't', 'folder')");
  storage::save_setting("fixed_pdf_folder", (fs::current_path() / "private").string());
  auto cli = server_.client();

  for (const char* refused : {"id_ed25519", "unread.pdf", "renamed.pdf", "folder.pdf", "pipe.pdf"}) {
    auto res = cli.Get(std::string("/source-file/view?source_file=") + refused);
    ASSERT_TRUE(res) << refused;
    EXPECT_EQ(res->status, 404) << refused;
    EXPECT_NE(res->body.find("PDF file could not be located for this source."), std::string::npos);
    EXPECT_EQ(res->body.find("PRIVATE KEY"), std::string::npos);
  }
  auto scan = cli.Get("/source-file/view?source_file=scan.pdf");
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->status, 200);
  EXPECT_EQ(scan->body, "%PDF-1.5 registered, no rows");
}

// The file is sent in pieces as the client reads it, never held whole in memory: a 500 MB
// file (sparse, so the test writes next to nothing) must not make the process grow by
// anything near its size. bench/viewer_bench prints the growth figure.
TEST_F(SourceFileRoutes, ViewStreamsALargeFile) {
  constexpr std::uintmax_t kSize = 500u << 20;
  add_row("big.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  fs::create_directories("archived_pdfs");
  {
    std::ofstream out("archived_pdfs/big.pdf", std::ios::binary);
    out << "%PDF-1.4\n";
  }
  fs::resize_file("archived_pdfs/big.pdf", kSize - 6);
  std::ofstream("archived_pdfs/big.pdf", std::ios::binary | std::ios::app) << "%%EOF\n";
  ASSERT_EQ(fs::file_size("archived_pdfs/big.pdf"), kSize);

  const long before_kb = kav::testing::status_kb(0, "VmRSS");
  long peak_kb = before_kb;
  std::uintmax_t received = 0;
  std::string head, tail;
  auto cli = server_.client();
  auto res = cli.Get("/source-file/view?source_file=big.pdf", [&](const char* data, std::size_t n) {
    if (head.size() < 9) head.append(data, std::min<std::size_t>(n, 9 - head.size()));
    tail.append(data + (n > 6 ? n - 6 : 0), std::min<std::size_t>(n, 6));
    if (tail.size() > 6) tail.erase(0, tail.size() - 6);
    received += n;
    if (received % (32u << 20) < n) peak_kb = std::max(peak_kb, kav::testing::status_kb(0, "VmRSS"));
    return true;
  });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(received, kSize);
  EXPECT_EQ(head, "%PDF-1.4\n");
  EXPECT_EQ(tail, "%%EOF\n");
  // Far below the file's size (bench/viewer_bench measures the growth itself, well under
  // 20 MB): the bound leaves room for a sanitizer's bookkeeping.
  EXPECT_LT(peak_kb - before_kb, 200 * 1024) << "the file was held in memory";
}

TEST_F(SourceFileRoutes, DeleteOneFileInOneTransaction) {
  add_row("a.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  add_row("a.pdf", "2025-01-01T10:00:00", "Y", "DRUG");
  add_row("b.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  storage::execute("INSERT INTO ingested_file_registry VALUES ('h1', 'a.pdf', 't', 'folder')");
  storage::execute("INSERT INTO ingested_file_registry VALUES ('h2', 'only-registered.pdf', 't', 'upload')");

  EXPECT_EQ(post("/data/delete-source", {{"source_file", " a.pdf "}}),
            (shell::Message{"Deleted 2 rows for file: a.pdf", "success"}));
  EXPECT_EQ(count("pdf_records"), 1);
  EXPECT_EQ(post("/data/delete-source", {{"source_file", "only-registered.pdf"}}),
            (shell::Message{"No rows found for file: only-registered.pdf", "warning"}));
  EXPECT_EQ(count("ingested_file_registry"), 0);
  EXPECT_EQ(post("/data/delete-source", {{"source_file", "  "}}),
            (shell::Message{"No source file was selected for deletion.", "danger"}));
  EXPECT_EQ(count("pdf_records"), 1);
}

TEST_F(SourceFileRoutes, ClearNeedsTheWordAndTheTick) {
  add_row("a.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  storage::execute(
      "INSERT INTO ingestion_runs (folder_path, files_count, rows_count, ingested_at) VALUES ('f', 1, 1, "
      "'t')");
  storage::execute("INSERT INTO app_settings VALUES ('institution_name', 'Store')");
  const shell::Message cancelled{"Data clear cancelled. Type CLEAR and tick the acknowledgement checkbox.",
                                 "warning"};
  EXPECT_EQ(post("/data/clear", {{"confirm_clear", "CLEAR"}}), cancelled);
  EXPECT_EQ(post("/data/clear", {{"confirm_clear", "clean"}, {"confirm_understand", "yes"}}), cancelled);
  EXPECT_EQ(count("pdf_records"), 1);

  const long long last_id = storage::query("SELECT MAX(id) FROM pdf_records")[0].integer(0);
  EXPECT_EQ(post("/data/clear", {{"confirm_clear", " clear "}, {"confirm_understand", "YES"}}),
            (shell::Message{"All ingested data has been cleared. You can start fresh.", "success"}));
  EXPECT_EQ(count("pdf_records") + count("ingestion_runs") + count("ingested_file_registry"), 0);
  EXPECT_EQ(count("app_settings"), 1);  // settings survive
  add_row("b.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  EXPECT_GT(storage::query("SELECT MAX(id) FROM pdf_records")[0].integer(0), last_id);
}

// A clear that fails part-way keeps everything: rows deleted while the registry stayed would
// make the fixed folder's files look read for good.
TEST_F(SourceFileRoutes, AFailedClearKeepsRowsRegistryAndRuns) {
  add_row("a.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  storage::execute(
      "INSERT INTO ingested_file_registry (file_hash, file_name, last_ingested_at, source_kind) "
      "VALUES ('h', 'a.pdf', 't', 'folder')");
  storage::execute(
      "INSERT INTO ingestion_runs (folder_path, files_count, rows_count, ingested_at) VALUES ('f', 1, 1, "
      "'t')");
  storage::execute(
      "CREATE TRIGGER keep_runs BEFORE DELETE ON ingestion_runs BEGIN SELECT RAISE(ABORT, 'disk I/O'); END");
  auto res = server_.client().Post(
      "/data/clear", httplib::Params{{"confirm_clear", "CLEAR"}, {"confirm_understand", "yes"}});
  ASSERT_TRUE(res);
  EXPECT_GE(res->status, 500);
  EXPECT_EQ(count("pdf_records"), 1);
  EXPECT_EQ(count("ingested_file_registry"), 1);
  EXPECT_EQ(count("ingestion_runs"), 1);
}

}  // namespace
}  // namespace kav::analysis
