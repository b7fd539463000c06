// The folder and automatic runs on real PDFs and a real database, the folder run through
// POST /ingest on the real server.
#include "app/ingest/ingestion_runs.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/ingest/ingest_test_support.hpp"
#include "app/ingest/parallel_read.hpp"
#include "app/ingest/run_outcomes.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/file_modes.hpp"
#include "fixtures/small_disk.hpp"

namespace kav::ingest {
namespace {

namespace fs = std::filesystem;
using shell::Message;
using test::column;
using test::count_of;
using test::TestServer;
using test::write_voucher;

httplib::Result post_ingest(const TestServer& s, const std::string& folder, bool allow = false) {
  httplib::Params form{{"folder_path", folder}};
  if (allow) form.emplace("allow_duplicates", "1");
  return s.client().Post("/ingest", form);
}

TEST(FolderRun, BatchAndKnownDuplicatesAndAllowDuplicates) {
  TestServer s;
  write_voucher("in/b.pdf", "IV/2", 2);
  write_voucher("in/A.pdf", "IV/1", 3);
  fs::copy_file("in/A.pdf", "in/c.PDF");  // same bytes, later in name order
  testing::write_file("in/notes.txt", "x");
  fs::create_directories("in/folder.pdf");  // ends in .pdf but is no file
  fs::create_directories("in/sub");
  write_voucher("in/sub/deep.pdf", "IV/9", 1);

  EXPECT_EQ(
      s.message_of(post_ingest(s, " in/ ")),
      (Message{"Ingested 5 rows from 2 PDF files. Skipped 1 duplicate files selected in the same batch.",
               "success"}));
  EXPECT_EQ(column("SELECT source_file FROM pdf_records ORDER BY id"),
            (std::vector<std::string>{"A.pdf", "A.pdf", "A.pdf", "b.pdf", "b.pdf"}));
  EXPECT_EQ(
      column(
          "SELECT medicine_name || '|' || issue_number || '|' || cost FROM pdf_records ORDER BY id LIMIT 1"),
      (std::vector<std::string>{"Amoxicillin 250 mg Cap|IV/1|259.25"}));
  EXPECT_EQ(column("SELECT file_name || ' ' || source_kind FROM ingested_file_registry ORDER BY file_name"),
            (std::vector<std::string>{"A.pdf folder", "b.pdf folder"}));
  EXPECT_EQ(column("SELECT folder_path || ' ' || files_count || ' ' || rows_count FROM ingestion_runs"),
            (std::vector<std::string>{"in 2 5"}));
  EXPECT_EQ(column("SELECT COUNT(DISTINCT ingested_at) FROM pdf_records"), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(fs::exists("archived_pdfs/A.pdf"));
  EXPECT_FALSE(fs::exists("archived_pdfs/c.PDF"));

  EXPECT_EQ(
      s.message_of(post_ingest(s, "in")),
      (Message{"No new PDF files to ingest. All selected files were already ingested earlier.", "success"}));
  EXPECT_EQ(
      s.message_of(post_ingest(s, "in", true)),
      (Message{"Ingested 5 rows from 2 PDF files. Skipped 1 duplicate files selected in the same batch.",
               "success"}));
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM pdf_records"), 10);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingestion_runs"), 2);

  // An edited file under an ingested name is new content: it is taken, its rows join the
  // earlier ones under the same name, and the archive keeps the first version.
  const std::string first_b = testing::read_file("archived_pdfs/b.pdf");
  write_voucher("in/b.pdf", "IV/3", 1);
  EXPECT_EQ(
      s.message_of(post_ingest(s, "in")),
      (Message{"Ingested 1 rows from 1 PDF files. Skipped 1 file(s) already ingested earlier. Skipped 1 "
               "duplicate files selected in the same batch.",
               "success"}));
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM pdf_records WHERE source_file = 'b.pdf'"), 5);
  EXPECT_EQ(testing::read_file("archived_pdfs/b.pdf"), first_b);
}

TEST(FolderRun, ExpectedOutcomesAreDangerMessages) {
  TestServer s;
  fs::create_directories("empty");
  testing::write_file("empty/readme.txt", "x");
  EXPECT_EQ(s.message_of(post_ingest(s, "")), (Message{"Folder not found: pdf_input", "danger"}));
  EXPECT_EQ(s.message_of(post_ingest(s, "nope/x")), (Message{"Folder not found: nope/x", "danger"}));
  EXPECT_EQ(s.message_of(post_ingest(s, "empty")), (Message{"No PDF files found in: empty", "danger"}));

  fs::create_directories("pdf_input");
  testing::write_file("pdf_input/blank.pdf", testing::write_pdf({testing::PdfPage()}));
  EXPECT_EQ(s.message_of(post_ingest(s, "")),
            (Message{"PDF files were found, but no table rows could be extracted.", "danger"}));
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingested_file_registry"), 0);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingestion_runs"), 0);
}

// Only a run that was given no PDF at all says so in its result; the page adds what it received.
TEST(IngestResults, NoPdfFilesOnlyWhenNothingGivenWasAPdf) {
  testing::TempRunDir run;
  fs::create_directories("empty");
  testing::write_file("empty/readme.txt", "x");
  fs::create_directories("blank");
  testing::write_file("blank/blank.pdf", testing::write_pdf({testing::PdfPage()}));
  testing::write_file("notes.txt", "x");
  struct Case {
    const char* what;
    IngestResult result;
    bool no_pdf_files;
  };
  const Case cases[] = {
      {"folder without PDFs", ingest_pdf_folder("empty"), true},
      {"missing folder", ingest_pdf_folder("nope"), false},
      {"PDF without rows", ingest_pdf_folder("blank"), false},
      {"no upload", ingest_pdf_uploads({}), true},
      {"no PDF uploaded", ingest_pdf_uploads({{"notes.txt", "notes.txt"}, {"  ", "notes.txt"}}), true},
      {"uploaded PDF without rows", ingest_pdf_uploads({{"b.pdf", "blank/blank.pdf"}}), false},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.result.ok) << c.what;
    EXPECT_EQ(c.result.no_pdf_files, c.no_pdf_files) << c.what << ": " << c.result.message;
  }
}

TEST(FolderRun, StoredRowsCarryTextInEveryItemColumn) {
  TestServer s;
  testing::VoucherSpec layout;
  layout.heading_lines = {};
  layout.header = {"S.No", "Item Name", "Qty"};
  layout.rows = {{"1", "Cotton Roll 500 g", "4"}};
  fs::create_directories("in");
  testing::write_file("in/short.pdf", testing::make_voucher_pdf(layout));
  EXPECT_EQ(s.message_of(post_ingest(s, "in")), (Message{"Ingested 1 rows from 1 PDF files.", "success"}));
  std::string nulls = "SELECT COUNT(*) FROM pdf_records WHERE 0";
  for (std::string_view c : storage::FIXED_DATA_COLUMNS) nulls += " OR \"" + std::string(c) + "\" IS NULL";
  EXPECT_EQ(count_of(nulls), 0);
  EXPECT_EQ(
      column(
          "SELECT s_no || '|' || issue_qty || '|' || supplier || '|' || rate_per_unit || '|' || cost || '|' "
          "|| issue_date || '|' || category || '|' || source_page FROM pdf_records"),
      (std::vector<std::string>{"1|4|||0.0||SURGICAL|1"}));
}

TEST(FolderRun, BrokenFilesFailAloneAndAreRegistered) {
  TestServer s;
  write_voucher("in/good.pdf", "IV/1", 2);
  testing::write_file("in/corrupt.pdf", "%PDF-1.4\nthis is not a pdf at all");
  testing::write_file("in/empty.pdf", "");
  EXPECT_EQ(s.message_of(post_ingest(s, "in")),
            (Message{"Ingested 2 rows from 3 PDF files. Failed to parse 2 file(s).", "success"}));
  // Failed files are registered, so the automatic run does not read them again.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingested_file_registry"), 3);
  EXPECT_EQ(auto_ingest_new_from_fixed_folder("in").message, "");
}

// Runs `body` where file permissions apply: directly, or, when the tests run as root, in
// a child process under uid and gid 65534 that owns the run directory.
void as_unprivileged_user(const fs::path& dir, const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
      (void)::lchown(e.path().c_str(), 65534, 65534);
    if (::chown(dir.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    body();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(FolderRun, FileWithoutReadPermissionFailsAlone) {
  testing::TempRunDir run;
  write_voucher("in/good.pdf", "IV/1", 2);
  testing::write_file("in/locked.pdf", "x");
  ::chmod("in/locked.pdf", 0);
  as_unprivileged_user(run.path(), [] {
    EXPECT_EQ(ingest_pdf_folder("in").message,
              "Ingested 2 rows from 2 PDF files. Failed to parse 1 file(s).");
    // Without a digest the file cannot be registered: the automatic run reports it on each load.
    EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingested_file_registry"), 1);
    for (int i = 0; i < 2; ++i) {
      const AutoIngestResult again = auto_ingest_new_from_fixed_folder("in");
      EXPECT_EQ(again.new_files, 1);
      EXPECT_EQ(again.failed, 1);
      EXPECT_EQ(again.message,
                "1 new file(s) found but no table rows could be extracted. Failed to parse 1 file(s): "
                "locked.pdf (cannot open file: Permission denied)");
    }
  });
}

TEST(FolderRun, OnlyFailuresStoreNothingAndShowThreeEntries) {
  TestServer s;
  fs::create_directories("in");
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
    testing::write_file(fs::path("in") / name, std::string("%PDF-1.7 broken ") + name);
  const Message m = s.message_of(post_ingest(s, "in"));
  EXPECT_EQ(m.category, "danger");
  const std::string start =
      "PDF files were found, but no table rows could be extracted. Failed file(s): a.pdf (";
  EXPECT_EQ(m.text.rfind(start, 0), 0u) << m.text;
  EXPECT_NE(m.text.find("; b.pdf ("), std::string::npos);
  EXPECT_NE(m.text.find("; c.pdf ("), std::string::npos);
  EXPECT_EQ(m.text.find("d.pdf"), std::string::npos);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingested_file_registry"), 0);
  EXPECT_TRUE(fs::exists("archived_pdfs/d.pdf"));  // copies written before the run stopped remain
}

TEST(FolderRun, FailureBeforeCommitStoresNothingAndTheNextRunWorks) {
  TestServer s;
  write_voucher("in/a.pdf", "IV/1", 2);
  storage::init_dynamic_schema();
  storage::execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON ingestion_runs BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto res = post_ingest(s, "in");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body.find("refused"), std::string::npos);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM pdf_records"), 0);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingested_file_registry"), 0);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingestion_runs"), 0);

  storage::execute("DROP TRIGGER refuse");
  EXPECT_EQ(s.message_of(post_ingest(s, "in")), (Message{"Ingested 2 rows from 1 PDF files.", "success"}));
}

TEST(FolderRun, ParallelReadingStoresWhatASequentialReadStores) {
  auto dump = [](unsigned threads) {
    testing::TempRunDir run;
    for (int i = 0; i < 12; ++i)
      write_voucher("in/v" + std::to_string(100 - i) + ".pdf", "IV/" + std::to_string(i % 3), 8 + i % 5,
                    i % 4);
    testing::write_file("in/v95.pdf", "broken");
    set_reader_threads(threads);
    const IngestResult r = ingest_pdf_folder("in");
    set_reader_threads(0);
    std::string all = r.message + "\n";
    for (const auto& row : storage::query("SELECT * FROM pdf_records ORDER BY id"))
      for (std::size_t i = 0; i < row.size(); ++i)
        if (row.names()[i] != "ingested_at") all += row.text(i) + "|";
    for (const auto& row : storage::query("SELECT file_name FROM ingested_file_registry ORDER BY file_name"))
      all += row.text(0) + "\n";
    return all;
  };
  const std::string one = dump(1);
  EXPECT_NE(one.find("Failed to parse 1 file(s)."), std::string::npos) << one.substr(0, 200);
  EXPECT_EQ(dump(8), one);
}

TEST(AutoRun, NewFilesOnceThenNothing) {
  TestServer s;
  EXPECT_EQ(auto_ingest_new_from_fixed_folder("fixed").message, "");  // missing folder
  write_voucher("fixed/one.pdf", "IV/1", 2);
  fs::copy_file("fixed/one.pdf", "fixed/two.pdf");  // the same bytes under a second name

  const AutoIngestResult first = auto_ingest_new_from_fixed_folder("fixed/");
  EXPECT_EQ(first.new_files, 2);
  EXPECT_EQ(first.new_rows, 2);
  EXPECT_EQ(first.failed, 0);
  EXPECT_EQ(first.message, "Auto-ingested 2 rows from 2 new file(s) in fixed folder.");
  EXPECT_EQ(column("SELECT DISTINCT source_file FROM pdf_records"), (std::vector<std::string>{"one.pdf"}));
  EXPECT_EQ(column("SELECT file_name FROM ingested_file_registry"), (std::vector<std::string>{"two.pdf"}));
  EXPECT_EQ(column("SELECT folder_path FROM ingestion_runs"), (std::vector<std::string>{"fixed"}));
  EXPECT_TRUE(fs::exists("archived_pdfs/two.pdf"));

  const AutoIngestResult second = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(second.new_files, 0);
  EXPECT_EQ(second.message, "");
}

// A folder of many files is hashed on several threads: each file keeps its own digest, so a
// second load finds every one of them known, and only a changed file is new.
TEST(AutoRun, ManyFilesHashedSideBySideKeepTheirOwnDigests) {
  TestServer s;
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "fixed/v" + std::to_string(i) + ".pdf";
    if (i % 10 == 9) {
      fs::copy_file("fixed/v" + std::to_string(i - 1) + ".pdf", name);  // the same bytes again
    } else {
      write_voucher(name, "IV/" + std::to_string(i), 1);
    }
  }
  const AutoIngestResult first = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(first.new_files, kFiles);
  EXPECT_EQ(first.new_rows, kFiles - kFiles / 10);
  EXPECT_EQ(count_of("SELECT COUNT(DISTINCT file_hash) FROM ingested_file_registry"), kFiles - kFiles / 10);
  EXPECT_EQ(auto_ingest_new_from_fixed_folder("fixed").new_files, 0);

  write_voucher("fixed/v30.pdf", "IV/changed", 1);
  const AutoIngestResult changed = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(changed.new_files, 1);
  EXPECT_EQ(changed.new_rows, 1);
}

TEST(AutoRun, NoRecordsIsReportedOnEveryLoadAndNoItemRowsOnce) {
  TestServer s;
  fs::create_directories("fixed");
  testing::write_file("fixed/blank.pdf", testing::write_pdf({testing::PdfPage()}));
  for (int i = 0; i < 2; ++i) {
    const AutoIngestResult r = auto_ingest_new_from_fixed_folder("fixed");
    EXPECT_EQ(r.new_files, 1);
    EXPECT_EQ(r.message, "1 new file(s) found but no table rows could be extracted.");
  }
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingested_file_registry"), 0);

  // Records, but none of them an item row: the run stores no rows, registers the file.
  testing::VoucherSpec layout;
  layout.rows = {{"-", "Grand Total", "", "", "", "", "", "", "100"}};
  testing::write_file("fixed/totals.pdf", testing::make_voucher_pdf(layout));
  const AutoIngestResult r = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(r.new_files, 2);
  EXPECT_EQ(r.message, "Auto-ingested 0 rows from 2 new file(s) in fixed folder.");
  EXPECT_EQ(column("SELECT files_count || ' ' || rows_count FROM ingestion_runs"),
            (std::vector<std::string>{"2 0"}));
  EXPECT_EQ(auto_ingest_new_from_fixed_folder("fixed").message, "");
}

// The age below which a file of the fixed folder counts as still being written, for one test.
class StillWrittenAge {
 public:
  explicit StillWrittenAge(const char* ms) { ::setenv("KAV_STILL_WRITTEN_MS", ms, 1); }
  ~StillWrittenAge() { ::setenv("KAV_STILL_WRITTEN_MS", "0", 1); }
};

void set_age(const fs::path& file, std::chrono::seconds age) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

// A file copied into the fixed folder just now is left for a later load: not read, not
// registered, not archived.
TEST(AutoRun, AFileJustWrittenIsLeftForALaterLoad) {
  TestServer s;
  const StillWrittenAge two_seconds("2000");
  write_voucher("fixed/old.pdf", "IV/1", 2);
  set_age("fixed/old.pdf", std::chrono::seconds(60));
  write_voucher("fixed/new.pdf", "IV/2", 3);
  write_voucher("fixed/ahead.pdf", "IV/3", 4);  // a clock ahead of ours counts as young as well
  fs::last_write_time("fixed/ahead.pdf", fs::file_time_type::clock::now() + std::chrono::seconds(1));

  const AutoIngestResult first = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(first.new_files, 1);
  EXPECT_EQ(first.new_rows, 2);
  EXPECT_EQ(column("SELECT file_name FROM ingested_file_registry"), (std::vector<std::string>{"old.pdf"}));
  EXPECT_FALSE(fs::exists("archived_pdfs/new.pdf"));

  set_age("fixed/new.pdf", std::chrono::seconds(10));
  set_age("fixed/ahead.pdf", std::chrono::seconds(10));
  const AutoIngestResult later = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(later.new_files, 2);
  EXPECT_EQ(later.new_rows, 7);
}

// A file that grows while the run reads it is not stored from its first half: the run
// leaves it (and removes the archive copy it made), and the next load reads the whole file
// once. The other file of the run is stored as usual.
TEST(AutoRun, AFileChangedWhileReadIsReadOnceWholeLater) {
  TestServer s;
  write_voucher("fixed/a.pdf", "IV/1", 2);
  write_voucher("fixed/growing.pdf", "IV/2", 3);
  const std::string whole = testing::read_file("fixed/growing.pdf");
  write_voucher("fixed/whole.tmp", "IV/2", 6);
  set_auto_run_after_read_hook([] { fs::rename("fixed/whole.tmp", "fixed/growing.pdf"); });
  const AutoIngestResult first = auto_ingest_new_from_fixed_folder("fixed");
  set_auto_run_after_read_hook({});
  EXPECT_EQ(first.new_files, 1);
  EXPECT_EQ(first.new_rows, 2);
  EXPECT_EQ(first.message, "Auto-ingested 2 rows from 1 new file(s) in fixed folder.");
  EXPECT_EQ(column("SELECT file_name FROM ingested_file_registry"), (std::vector<std::string>{"a.pdf"}));
  EXPECT_FALSE(fs::exists("archived_pdfs/growing.pdf"));

  const AutoIngestResult later = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(later.new_files, 1);
  EXPECT_EQ(later.new_rows, 6);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM pdf_records WHERE source_file = 'growing.pdf'"), 6);
  EXPECT_EQ(testing::read_file("archived_pdfs/growing.pdf"), testing::read_file("fixed/growing.pdf"));
  EXPECT_NE(testing::read_file("archived_pdfs/growing.pdf"), whole);
}

// A file that could not be archived because the disk was full failed for a cause outside
// it: the cause is named, the file is not registered, and a later load reads it.
TEST(AutoRun, AFullDiskIsNamedAndTheFileIsReadWhenThereIsRoomAgain) {
  TestServer s;
  testing::SmallDisk disk("archived_pdfs", 16 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why_not();
  write_voucher("fixed/big.pdf", "IV/1", 120);
  ASSERT_GT(fs::file_size("fixed/big.pdf"), 16u * 1024);
  const AutoIngestResult full = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(full.failed, 1);
  EXPECT_EQ(full.message,
            "1 new file(s) found but no table rows could be extracted. Failed to parse 1 file(s): big.pdf "
            "(The disk "
            "is full: free some space and try again)");
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingested_file_registry"), 0);

  disk.remove();
  const AutoIngestResult later = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(later.failed, 0);
  EXPECT_EQ(later.new_rows, 120);
}

TEST(AutoRun, BrokenFileIsReportedWithTheOthersStored) {
  TestServer s;
  write_voucher("fixed/a.pdf", "IV/1", 3);
  testing::write_file("fixed/b.pdf", "%PDF-1.4 truncated");
  const AutoIngestResult r = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(r.new_files, 2);
  EXPECT_EQ(r.new_rows, 3);
  EXPECT_EQ(r.failed, 1);
  const std::string start =
      "Auto-ingested 3 rows from 2 new file(s) in fixed folder. Failed to parse 1 file(s): b.pdf (";
  EXPECT_EQ(r.message.rfind(start, 0), 0u) << r.message;
  EXPECT_EQ(auto_ingest_new_from_fixed_folder("fixed").message, "") << "the broken file is reported once";
}

TEST(AutoRun, TwoConcurrentRunsIngestANewFileOnce) {
  TestServer s;
  for (int i = 0; i < 4; ++i)
    write_voucher("fixed/v" + std::to_string(i) + ".pdf", "IV/" + std::to_string(i), 20);
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto run = [&] {
    start.wait();
    return auto_ingest_new_from_fixed_folder("fixed");
  };
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  go.set_value();
  const AutoIngestResult ra = a.get(), rb = b.get();
  EXPECT_EQ(ra.new_files + rb.new_files, 4);
  EXPECT_TRUE(ra.new_files == 0 || rb.new_files == 0);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM pdf_records"), 80);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingestion_runs"), 1);
}

TEST(NormalFolderPath, Forms) {
  EXPECT_EQ(normal_folder_path("in/"), "in");
  EXPECT_EQ(normal_folder_path("./a//b/./c/"), "a/b/c");
  EXPECT_EQ(normal_folder_path("/srv/pdfs/"), "/srv/pdfs");
  EXPECT_EQ(normal_folder_path("/"), "/");
  EXPECT_EQ(normal_folder_path("."), ".");
}

// A continuation page opens with a ruled one-row strip across the page ("Issue No ... | Page
// 2 of 2") above the item row that the page break carried over. The carried row, lined up
// with the item table's columns, is stored; the strip, two cells of other widths, is not.
TEST(FolderRun, ContinuationPageStripIsNoItemRowWhileTheCarriedRowIs) {
  TestServer s;
  testing::VoucherSpec layout;
  layout.heading_lines = {"Issue Voucher", "Issue No: IV/12/2024  Issue Date: 15-07-2024",
                          "Budget Head: Surgical Items"};
  layout.continuation_heading_lines = {"Issue No: IV/12/2024\tPage 2 of 2", "(continued)"};
  layout.rows = testing::sample_item_rows(4);
  layout.rows_per_page = 3;
  std::vector<testing::PdfPage> pages = testing::make_voucher_pages(layout);
  ASSERT_EQ(pages.size(), 2u);
  // The strip: the page's width of the item table, one rule between its two cells.
  pages[1].stroke_rect(36, 31, 523, 16).line(290, 31, 290, 47);
  fs::create_directories("in");
  testing::write_file("in/IV-12.pdf", testing::write_pdf(pages));

  EXPECT_EQ(s.message_of(post_ingest(s, "in")), (Message{"Ingested 4 rows from 1 PDF files.", "success"}));
  EXPECT_EQ(
      column("SELECT s_no || ' p' || source_page || ' ' || issue_number FROM pdf_records ORDER BY id"),
      (std::vector<std::string>{"1 p1 IV/12/2024", "2 p1 IV/12/2024", "3 p1 IV/12/2024", "4 p2 IV/12/2024"}));
  EXPECT_EQ(column("SELECT medicine_name FROM pdf_records WHERE s_no = '4'"),
            (std::vector<std::string>{layout.rows[3][1]}));
}

// ".." after a symbolic link leads to the link target's parent, not back where the text
// says: the run records the folder it read, and archives its copies as uploads are, private.
TEST(FolderRun, RecordsTheFolderThatWasReadAndArchivesPrivately) {
  TestServer s;
  testing::ScopedUmask umask(022);
  write_voucher("real/deep/in/read.pdf", "IV/1", 2);
  ASSERT_EQ(::chmod("real/deep/in/read.pdf", 0644), 0);
  write_voucher("in/decoy.pdf", "IV/2", 3);  // where the text alone would lead
  fs::create_directories("real/deep/sub");
  fs::create_directory_symlink("real/deep/sub", "link");

  EXPECT_EQ(s.message_of(post_ingest(s, "link/../in")),
            (Message{"Ingested 2 rows from 1 PDF files.", "success"}));
  EXPECT_EQ(column("SELECT DISTINCT source_file FROM pdf_records"), (std::vector<std::string>{"read.pdf"}));
  EXPECT_EQ(column("SELECT folder_path FROM ingestion_runs"),
            (std::vector<std::string>{fs::canonical("real/deep/in").string()}));
  EXPECT_EQ(testing::mode_of("archived_pdfs/read.pdf"), 0600);

  // Without a link on the way, ".." is folded in the text as before; so is the automatic run's.
  write_voucher("real/deep/in/more.pdf", "IV/3", 1);
  EXPECT_EQ(normal_folder_path("real/deep/sub/../in/"), "real/deep/in");
  ASSERT_EQ(auto_ingest_new_from_fixed_folder("link/../in").new_files, 1);
  EXPECT_EQ(column("SELECT folder_path FROM ingestion_runs ORDER BY id DESC LIMIT 1"),
            (std::vector<std::string>{fs::canonical("real/deep/in").string()}));
}

// One line per file of the latest run: "name: outcome in plain words".
std::vector<std::string> latest_outcomes() {
  std::vector<std::string> out;
  const std::optional<RunOutcomes> run = latest_run_outcomes();
  if (!run) return out;
  for (const FileOutcome& f : run->files) out.push_back(f.file_name + ": " + describe_outcome(f));
  return out;
}

// Every file a folder run considers is accounted for by name, in the folder's order, also in
// a run that stores nothing; the files without rows can be viewed and deleted like others.
TEST(RunOutcomes, EveryFileOfAFolderRunIsAccountedFor) {
  TestServer s;
  write_voucher("in/a.pdf", "IV/1", 3);
  fs::copy_file("in/a.pdf", "in/b-copy.pdf");
  testing::write_file("in/c-blank.pdf", testing::write_pdf({testing::PdfPage()}));
  testing::VoucherSpec unknown;
  unknown.header = {"Number", "Thing", "Lot", "From", "Made", "Ends", "How many", "Each", "Money"};
  unknown.rows = testing::sample_item_rows(2);
  testing::write_file("in/d-unknown.pdf", testing::make_voucher_pdf(unknown));
  testing::VoucherSpec totals;
  totals.rows = {{"-", "Grand Total", "", "", "", "", "", "", "100"}};
  testing::write_file("in/e-totals.pdf", testing::make_voucher_pdf(totals));
  testing::write_file("in/f-broken.pdf", "%PDF-1.4 not really");
  testing::write_file("in/g-table-only-text.pdf",
                      testing::write_pdf({testing::PdfPage().text(72, 100, 12, "Issue Voucher, no table")}));

  EXPECT_EQ(s.message_of(post_ingest(s, "in")).category, "success");
  const std::vector<std::string> first = latest_outcomes();
  ASSERT_EQ(first.size(), 7u) << ::testing::PrintToString(first);
  EXPECT_EQ(first[0], "a.pdf: stored: 3 rows");
  EXPECT_EQ(first[1], "b-copy.pdf: skipped: the same bytes as another file of this run: as a.pdf");
  EXPECT_EQ(first[2], "c-blank.pdf: no item rows: no text on any page (image-only pages, a scan?)");
  EXPECT_EQ(first[3], "d-unknown.pdf: no item rows: no header row recognised");
  EXPECT_EQ(first[4], "e-totals.pdf: no item rows: no row is an item line (only totals, headings or notes)");
  EXPECT_EQ(first[5].rfind("f-broken.pdf: failed: ", 0), 0u) << first[5];
  EXPECT_EQ(first[6], "g-table-only-text.pdf: no item rows: no table found");
  const auto run = latest_run_outcomes();
  EXPECT_EQ(run->run_kind, "folder");
  EXPECT_EQ(run->folder_path, "in");
  EXPECT_EQ(run->rows, 3);
  EXPECT_EQ(run->ran_at, column("SELECT ingested_at FROM ingestion_runs")[0]);

  // Again: the stored file is known now; files without rows are read once more, as before.
  EXPECT_EQ(
      s.message_of(post_ingest(s, "in")).text,
      "Ingested 0 rows from 5 PDF files. Skipped 1 file(s) already ingested earlier. Skipped 1 duplicate "
      "files selected in the same batch. Failed to parse 1 file(s).");
  const std::vector<std::string> second = latest_outcomes();
  ASSERT_EQ(second.size(), 7u) << ::testing::PrintToString(second);
  EXPECT_EQ(second[0], "a.pdf: skipped: already ingested");
  EXPECT_EQ(second[1], "b-copy.pdf: skipped: the same bytes as another file of this run: as a.pdf");
  EXPECT_EQ(second[3], "d-unknown.pdf: no item rows: no header row recognised");
}

// The automatic run records its outcomes when it had something to tell, and a load that
// only finds known files keeps the latest list.
TEST(RunOutcomes, AutomaticRunKeepsTheLatestListThatSaysSomething) {
  TestServer s;
  write_voucher("fixed/a.pdf", "IV/1", 2);
  ASSERT_EQ(auto_ingest_new_from_fixed_folder("fixed").new_rows, 2);
  EXPECT_EQ(latest_outcomes(), (std::vector<std::string>{"a.pdf: stored: 2 rows"}));
  EXPECT_EQ(latest_run_outcomes()->run_kind, "automatic");
  EXPECT_EQ(auto_ingest_new_from_fixed_folder("fixed").message, "");
  EXPECT_EQ(latest_outcomes(), (std::vector<std::string>{"a.pdf: stored: 2 rows"}));

  const StillWrittenAge two_seconds("2000");
  set_age("fixed/a.pdf", std::chrono::seconds(60));
  write_voucher("fixed/b.pdf", "IV/2", 2);
  EXPECT_EQ(auto_ingest_new_from_fixed_folder("fixed").new_files, 0);
  EXPECT_EQ(latest_outcomes(), (std::vector<std::string>{"a.pdf: skipped: already ingested",
                                                         "b.pdf: left for a later load: still being written: "
                                                         "modified moments ago"}));
}

// Only the latest runs are kept.
TEST(RunOutcomes, OldRunsAreDropped) {
  TestServer s;
  for (int i = 0; i < KEPT_OUTCOME_RUNS + 5; ++i) {
    write_voucher("in" + std::to_string(i) + "/v.pdf", "IV/" + std::to_string(i), 1);
    post_ingest(s, "in" + std::to_string(i));
  }
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingestion_outcome_runs"), KEPT_OUTCOME_RUNS);
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingestion_file_outcomes"), KEPT_OUTCOME_RUNS);
  EXPECT_EQ(latest_run_outcomes()->folder_path, "in" + std::to_string(KEPT_OUTCOME_RUNS + 4));
}

// A voucher with its own totals row: the printed total is compared with the rows stored from
// it and marked when they differ by more than a rupee; an issue number that another file
// already brought is named (the resend is still stored, as always).
TEST(RunOutcomes, ChecksAgainstTheVoucherItself) {
  TestServer s;
  auto voucher = [](const std::string& issue, const std::string& total) {
    testing::VoucherSpec v;
    v.heading_lines = {"Issue Voucher", "Issue No: " + issue + "  Issue Date: 15-07-2024",
                       "Budget Head: Drugs"};
    v.rows = {{"1", "Paracetamol 500 mg", "B1", "Medi", "01-01-2024", "01-01-2026", "10", "2.50", "25.00"},
              {"2", "Amoxicillin 250 mg", "B2", "Care", "01-01-2024", "01-01-2026", "4", "12.50", "50.00"},
              {"", "Grand Total", "", "", "", "", "", "", total}};
    return testing::make_voucher_pdf(v);
  };
  fs::create_directories("in");
  testing::write_file("in/a-match.pdf", voucher("IV/10", "75.00"));
  testing::write_file("in/b-differs.pdf", voucher("IV/11", "1,075.00"));
  post_ingest(s, "in");
  std::vector<FileOutcome> files = latest_run_outcomes()->files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].checks, "printed total \u20B975.00, rows add up to \u20B975.00");
  EXPECT_EQ(files[1].checks,
            "\u26A0 printed total \u20B91,075.00, rows add up to \u20B975.00 (differs by \u20B91,000.00)");

  // The same voucher sent again under another name, in a later run.
  fs::create_directories("again");
  fs::copy_file("in/a-match.pdf", "again/resent.pdf");
  post_ingest(s, "again");
  files = latest_run_outcomes()->files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].outcome, Outcome::stored);
  EXPECT_EQ(files[0].rows, 2);
  EXPECT_EQ(files[0].checks,
            "printed total \u20B975.00, rows add up to \u20B975.00\nissue number IV/10 is already stored "
            "from a-match.pdf");
}

// A voucher cut short (a broken download, a half-copied file) is never read in part: at every
// length it fails, stores nothing, and the whole file is read once it arrives.
TEST(DamagedFiles, ACutVoucherStoresNothingAtAnyLength) {
  TestServer s;
  testing::VoucherSpec layout;
  layout.rows = testing::sample_item_rows(132);
  const std::string whole = testing::make_voucher_pdf(layout);
  fs::create_directories("fixed");
  for (int percent = 10; percent <= 90; percent += 10) {
    const std::size_t cut = whole.size() * static_cast<std::size_t>(percent) / 100;
    testing::write_file("fixed/voucher.pdf", whole.substr(0, cut));
    const AutoIngestResult r = auto_ingest_new_from_fixed_folder("fixed");
    EXPECT_EQ(r.new_rows, 0) << percent << "%: " << r.message;
    EXPECT_EQ(r.failed, 1) << percent << "%: " << r.message;
    const bool damaged = r.message.find("the file is damaged or incomplete: ") != std::string::npos;
    const bool unreadable = r.message.find("not a readable PDF") != std::string::npos;
    EXPECT_TRUE(damaged || unreadable) << percent << "%: " << r.message;
    if (damaged) {
      EXPECT_EQ(latest_run_outcomes()->files.at(0).outcome, Outcome::damaged) << percent;
      EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingested_file_registry"), 0)
          << percent << "%: damaged files are not registered";
    }
  }
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM pdf_records"), 0);
  testing::write_file("fixed/voucher.pdf", whole);
  const AutoIngestResult r = auto_ingest_new_from_fixed_folder("fixed");
  EXPECT_EQ(r.failed, 0) << r.message;
  EXPECT_EQ(r.new_rows, 132);
}

// The reader's time and memory budgets for one test.
class ReaderBudgets {
 public:
  ReaderBudgets(const char* ms, const char* mb) {
    ::setenv("KAV_PDF_TIME_BUDGET_MS", ms, 1);
    ::setenv("KAV_PDF_MEMORY_BUDGET_MB", mb, 1);
  }
  ~ReaderBudgets() {
    ::unsetenv("KAV_PDF_TIME_BUDGET_MS");
    ::unsetenv("KAV_PDF_MEMORY_BUDGET_MB");
  }
};

// No file holds a run: a content stream that calls itself ten times per level, tiling
// patterns and Type 3 glyphs doing the same, and a font bomb, read beside good vouchers. Each
// hostile file fails readably; the good ones are stored; the hung-up files are registered as
// failed (so they are not read on every load), the one that met the memory budget is not.
// The font bomb gets a run of its own with a time budget that a slow (sanitized) build cannot
// meet first.
TEST(HostileFiles, NoFileHoldsTheRunOrEatsTheMemory) {
  TestServer s;
  fs::create_directories("fixed");
  {
    const ReaderBudgets budgets("2000", "256");
    write_voucher("fixed/a-good.pdf", "IV/1", 3);
    testing::write_file("fixed/b-forms.pdf", testing::form_fan_out_pdf(9, 10));
    testing::write_file("fixed/c-patterns.pdf", testing::pattern_fan_out_pdf(9, 10));
    testing::write_file("fixed/d-glyphs.pdf", testing::glyph_fan_out_pdf(9, 10));
    write_voucher("fixed/f-good.pdf", "IV/2", 4);

    const AutoIngestResult r = auto_ingest_new_from_fixed_folder("fixed");
    EXPECT_EQ(r.new_files, 5);
    EXPECT_EQ(r.new_rows, 7);
    EXPECT_EQ(r.failed, 3) << r.message;
    const std::vector<FileOutcome> files = latest_run_outcomes()->files;
    ASSERT_EQ(files.size(), 5u);
    for (int i : {1, 2, 3}) {
      EXPECT_EQ(files[i].outcome, Outcome::failed) << files[i].file_name;
      EXPECT_NE(files[i].detail.find("took longer than 2 s"), std::string::npos) << files[i].detail;
    }
  }
  {
    const ReaderBudgets budgets("120000", "256");
    testing::write_file("fixed/e-font-bomb.pdf", testing::font_bomb_pdf(std::size_t{512} << 20));
    write_voucher("fixed/g-good.pdf", "IV/3", 2);

    const AutoIngestResult r = auto_ingest_new_from_fixed_folder("fixed");
    EXPECT_EQ(r.new_rows, 2);
    EXPECT_EQ(r.failed, 1) << r.message;
    const std::vector<FileOutcome> files = latest_run_outcomes()->files;
    const auto bomb = std::find_if(files.begin(), files.end(),
                                   [](const FileOutcome& f) { return f.file_name == "e-font-bomb.pdf"; });
    ASSERT_NE(bomb, files.end());
    EXPECT_EQ(bomb->outcome, Outcome::failed);
    EXPECT_NE(bomb->detail.find("needs more memory than the reader may use"), std::string::npos)
        << bomb->detail;
  }
  EXPECT_EQ(column("SELECT file_name FROM ingested_file_registry ORDER BY file_name"),
            (std::vector<std::string>{"a-good.pdf", "b-forms.pdf", "c-patterns.pdf", "d-glyphs.pdf",
                                      "f-good.pdf", "g-good.pdf"}));
}

}  // namespace
}  // namespace kav::ingest
