// The upload run through POST /ingest-upload on the real server, with real PDFs.
#include "app/ingest/ingest_routes.hpp"

#include <gtest/gtest.h>

#include "app/ingest/ingest_test_support.hpp"
#include "fixtures/small_disk.hpp"

namespace kav::ingest {
namespace {

namespace fs = std::filesystem;
using shell::Message;
using test::column;
using test::count_of;
using test::TestServer;
using test::voucher_pdf;

// The client's struct takes the content before the file name, unlike the arguments here.
httplib::MultipartFormData file(const std::string& field, const std::string& name, const std::string& bytes) {
  return {field, bytes, name, "application/pdf"};
}

httplib::Result upload(const TestServer& s, httplib::MultipartFormDataItems items) {
  return s.client().Post("/ingest-upload", items);
}

// Three files are sent but two are ingested: first.pdf and later.pdf have the same bytes, so the
// later one is dropped and 2 + 3 = 5 rows remain.
TEST(UploadRun, FieldOrderBatchDuplicatesAndTemporaryFilesRemoved) {
  TestServer s;
  const std::string a = voucher_pdf("IV/1", 2), b = voucher_pdf("IV/2", 3);
  // pdf_files parts come first in the request, but the run takes pdf_single_file first.
  const auto res = upload(s, {file("pdf_files", "later.pdf", a),
                              file("pdf_files", "b.pdf", b),
                              file("pdf_single_file", "first.pdf", a),
                              {"allow_duplicates", "0", "", ""}});
  EXPECT_EQ(
      s.message_of(res),
      (Message{
          "Ingested 5 rows from 2 uploaded PDF files. Skipped 1 duplicate files selected in the same batch.",
          "success"}));
  // Ordered by row id, this shows the order of the run: first.pdf was sent last but stored first.
  EXPECT_EQ(column("SELECT DISTINCT source_file FROM pdf_records ORDER BY id"),
            (std::vector<std::string>{"first.pdf", "b.pdf"}));
  EXPECT_EQ(column("SELECT folder_path FROM ingestion_runs"), (std::vector<std::string>{"uploaded_files"}));
  EXPECT_EQ(column("SELECT DISTINCT source_kind FROM ingested_file_registry"),
            (std::vector<std::string>{"upload"}));
  EXPECT_EQ(testing::read_file("archived_pdfs/first.pdf"), a);
  // Batch duplicates are dropped before archiving, so no copy is made under the second name.
  EXPECT_FALSE(fs::exists("archived_pdfs/later.pdf"));
  // Only the files go; the folder itself stays.
  EXPECT_TRUE(fs::is_empty(UPLOAD_TEMP_FOLDER));
}

TEST(UploadRun, KnownDuplicatesAreDroppedByNameUnlessAllowed) {
  TestServer s;
  const std::string old_dup = voucher_pdf("IV/1", 2), new_dup = voucher_pdf("IV/5", 2),
                    third = voucher_pdf("IV/3", 1);
  ASSERT_EQ(s.message_of(upload(s, {file("pdf_files", "dup.pdf", old_dup)})).category, "success");

  // Two different files named dup.pdf, one of them ingested before, and a new third one.
  EXPECT_EQ(s.message_of(upload(s, {file("pdf_folder_files", "dir/dup.pdf", new_dup),
                                    file("pdf_folder_files", "dir/dup.pdf", old_dup),
                                    file("pdf_folder_files", "dir/third.pdf", third)})),
            (Message{"Ingested 1 rows from 1 uploaded PDF files. Skipped 1 file(s) already ingested earlier.",
                     "success"}));
  EXPECT_EQ(
      s.message_of(upload(s, {file("pdf_files", "dup.pdf", old_dup)})),
      (Message{"No new PDF files to ingest. All uploaded files were already ingested earlier.", "success"}));
  EXPECT_EQ(
      s.message_of(upload(s, {file("pdf_files", "dup.pdf", old_dup), {"allow_duplicates", "1", "", ""}})),
      (Message{"Ingested 2 rows from 1 uploaded PDF files.", "success"}));
  // Two rows from the first upload and two from the allowed repeat; new_dup never added its own.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM pdf_records WHERE source_file = 'dup.pdf'"), 4);
}

// A run with at least one readable file succeeds and counts its failures; a run where no file
// gives a record stores no rows and names the failed files.
TEST(UploadRun, FailedFilesAreCountedRegisteredAndCut) {
  TestServer s;
  const auto res = upload(s, {file("pdf_files", "a.pdf", voucher_pdf("IV/1", 2)),
                              file("pdf_files", "broken.pdf", "%PDF-1.4 nothing else"),
                              file("pdf_files", "c.pdf", voucher_pdf("IV/3", 1))});
  EXPECT_EQ(s.message_of(res),
            (Message{"Ingested 3 rows from 3 uploaded PDF files. Failed to parse 1 file(s).", "success"}));
  // broken.pdf is registered as well: only files marked for a later retry, or without a digest,
  // are left out of the registry.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingested_file_registry"), 3);
  EXPECT_EQ(column("SELECT files_count FROM ingestion_runs"), (std::vector<std::string>{"3"}));

  // Each file needs bytes of its own, or the batch check would reduce the five to one.
  httplib::MultipartFormDataItems five;
  for (int i = 0; i < 5; ++i)
    five.push_back(file("pdf_files", "bad" + std::to_string(i) + ".pdf", "not a pdf " + std::to_string(i)));
  const Message m = s.message_of(upload(s, five));
  EXPECT_EQ(m.category, "danger");
  const std::string start =
      "Files were selected, but no table rows could be extracted. Failed file(s): bad0.pdf (";
  ASSERT_EQ(m.text.rfind(start, 0), 0u) << m.text;
  // The message names the first three failures, so bad2.pdf is the last to appear.
  EXPECT_NE(m.text.find("; bad2.pdf ("), std::string::npos);
  EXPECT_EQ(m.text.find("bad3.pdf"), std::string::npos);
  // The text between these two places is the error of bad0.pdf alone, which is cut to 120
  // characters.
  const std::size_t open = m.text.find('(') + 1, close = m.text.find("); bad1.pdf");
  ASSERT_NE(close, std::string::npos);
  EXPECT_LE(close - open, 120u);
  // Still the one run from the first upload: a run without records returns before it reaches the
  // insert into ingestion_runs.
  EXPECT_EQ(count_of("SELECT COUNT(*) FROM ingestion_runs"), 1);
}

// The field list counts every file part received, also those the run does not take: a wrong field,
// a wrong extension or a blank name. Plain form fields are not counted.
TEST(UploadRun, NoQualifyingUploadListsTheReceivedFields) {
  TestServer s;
  struct Case {
    httplib::MultipartFormDataItems items;
    std::string fields;
  };
  const std::vector<Case> cases = {
      {{{"pdf_files", "", "", "application/octet-stream"}}, "{'none': 0}"},  // a field with a type
      {{{"allow_duplicates", "1", "", ""}}, "{'none': 0}"},
      {{file("other", "x.pdf", "x"), file("pdf_files", "notes.txt", "x"), file("other", "y.pdf", "y"),
        file("pdf_files", "  ", "x")},
       "{'other': 2, 'pdf_files': 2}"},
      {{file("it's", "a.txt", "x")}, "{'it\\'s': 1}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(s.message_of(upload(s, c.items)),
              (Message{"No valid PDF files selected. Received upload fields: " + c.fields, "danger"}));
  // One part as a browser sends it: the head lines of the part, and the fields it gives.
  const std::pair<std::string, std::string> parts[] = {
      {"Content-Disposition: form-data; name=\"pdf_single_file\"; filename=\"\"", "{'pdf_single_file': 1}"},
      {"Content-Disposition: form-data; name=\"pdf_files\"; filename=\"\"\r\n"
       "Content-Type: application/octet-stream",
       "{'pdf_files': 1}"},
  };
  // These bodies are written by hand because the client leaves out an empty file name, while a
  // part that carries the attribute, even empty, counts as a file.
  for (const auto& [head, fields] : parts) {
    const auto res = s.client().Post("/ingest-upload", "--b\r\n" + head + "\r\n\r\n\r\n--b--\r\n",
                                     "multipart/form-data; boundary=b");
    EXPECT_EQ(s.message_of(res),
              (Message{"No valid PDF files selected. Received upload fields: " + fields, "danger"}));
  }
  // The existence check comes first, so the query runs only when there is a database file.
  EXPECT_FALSE(fs::exists("medicines.db") && count_of("SELECT COUNT(*) FROM ingestion_runs") > 0);
}

// Six parts are sent and five taken, since "dir/" does not end in .pdf. The 304-byte name is
// longer than the 255 bytes that common file systems allow, so that file fails at archiving, and
// the other four bring one row each. "blank.pdf " passes because the extension is tested on the
// trimmed name, yet it is stored with its space.
TEST(UploadRun, HostileNamesStayInsideTheArchive) {
  TestServer s;
  const std::string long_name(300, 'n');
  const auto res = upload(s, {file("pdf_files", "../../escape.pdf", voucher_pdf("IV/1", 1)),
                              file("pdf_files", "C:\\Users\\me\\win.pdf", voucher_pdf("IV/2", 1)),
                              file("pdf_files", "bad\xff\xfe.pdf", voucher_pdf("IV/3", 1)),
                              file("pdf_files", long_name + ".pdf", voucher_pdf("IV/4", 1)),
                              file("pdf_files", "blank.pdf ", voucher_pdf("IV/6", 1)),
                              file("pdf_files", "dir/", voucher_pdf("IV/5", 1))});
  const Message m = s.message_of(res);
  EXPECT_EQ(m.text.rfind("Ingested 4 rows from 5 uploaded PDF files. Failed to parse 1 file(s).", 0), 0u)
      << m.text;
  // The bytes 0xFF and 0xFE are not valid UTF-8; each becomes one replacement character, EF BF BD.
  EXPECT_EQ(
      column("SELECT DISTINCT source_file FROM pdf_records ORDER BY source_file"),
      (std::vector<std::string>{"bad\xEF\xBF\xBD\xEF\xBF\xBD.pdf", "blank.pdf ", "escape.pdf", "win.pdf"}));
  std::vector<std::string> archived;
  for (const auto& e : fs::directory_iterator("archived_pdfs"))
    archived.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order.
  std::sort(archived.begin(), archived.end());
  EXPECT_EQ(archived, (std::vector<std::string>{"bad\xEF\xBF\xBD\xEF\xBF\xBD.pdf", "blank.pdf ", "escape.pdf",
                                                "win.pdf"}));
  // From archived_pdfs, "../../" leads to the parent of the run directory; the next check covers
  // the run directory itself.
  EXPECT_FALSE(fs::exists(s.run_dir().parent_path() / "escape.pdf"));
  EXPECT_FALSE(fs::exists("escape.pdf"));
}

// A body that is not multipart gets the same answer as an empty selection, not an error.
TEST(UploadRun, UrlEncodedBodyHasNoUploads) {
  TestServer s;
  const auto res = s.client().Post("/ingest-upload", "", "application/x-www-form-urlencoded");
  EXPECT_EQ(s.message_of(res),
            (Message{"No valid PDF files selected. Received upload fields: {'none': 0}", "danger"}));
}

// An upload that does not fit on the disk is answered with the cause, not as a bad request.
TEST(UploadRun, AFullDiskIsNamedWithItsStatus) {
  TestServer s;
  // The upload carries 256 KiB of padding, four times what this disk holds, so writing the
  // temporary file must fail.
  testing::SmallDisk disk(UPLOAD_TEMP_FOLDER, 64 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why_not();
  const auto res =
      upload(s, {file("pdf_files", "big.pdf", voucher_pdf("IV/1", 2) + std::string(256 * 1024, ' '))});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 507);
  EXPECT_NE(res->body.find("The disk is full: free some space and try again."), std::string::npos);
  // The body is read before the run starts, so nothing can have been archived.
  EXPECT_FALSE(fs::exists("archived_pdfs/big.pdf"));
  disk.remove();
  EXPECT_TRUE(fs::is_empty(UPLOAD_TEMP_FOLDER));
}

}  // namespace
}  // namespace kav::ingest
