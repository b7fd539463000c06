// The reader's document API: opening from a path, bytes and a stream, bad input of every
// kind (a readable Error, no crash, nothing on stderr), large documents and pages, and
// several documents read on several threads at once.
#include "pdf/document.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>
#include <thread>

#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"
#include "pdf/table_finder.hpp"

namespace kav::pdf {
namespace {

using kav::testing::make_voucher_pdf;
using kav::testing::PdfPage;
using kav::testing::VoucherSpec;

// Drives the document API from opening to page content, and checks either exact results or the
// exact kind of failure. Bytes come from the fixture writers, from files on disk or from a
// generator with a fixed seed, so each run sees the same input. Good input goes through read_all()
// and same_pages(), with one reading serving as the yardstick for the others. Bad input is opened
// inside a try, and the text of the Error is compared; where silence matters, stderr is captured
// around the calls.
std::filesystem::path fixture(const char* name) {
  return kav::testing::source_dir() / "tests/fixtures/pdfs" / name;
}

// 14 rows at 8 a page give pages of 8 and 6 rows. The line break in one cell checks that a
// two-line cell does not split its row: page 1 must still count 9 rows with the header.
VoucherSpec two_page_voucher() {
  VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(14);
  layout.rows[3][1] = "Paracetamol\n500 mg";
  layout.rows_per_page = 8;
  return layout;
}

// Lets an Error escape, so a page that fails ends the calling test or lands in its handler; tests
// that expect bad pages loop by themselves.
std::vector<Page> read_all(const Document& doc) {
  std::vector<Page> pages;
  for (int i = 0; i < doc.page_count(); ++i) pages.push_back(doc.read_page(i));
  return pages;
}

bool same_pages(const std::vector<Page>& a, const std::vector<Page>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].number != b[i].number || a[i].text != b[i].text || a[i].tables != b[i].tables) return false;
  return true;
}

TEST(Document, OpensTheSameFromPathBytesAndStream) {
  kav::testing::TempRunDir dir;
  const std::string bytes = make_voucher_pdf(two_page_voucher());
  kav::testing::write_file("voucher.pdf", bytes);
  // A name without the .pdf extension still opens as a PDF (uploads are stored under any name).
  kav::testing::write_file("upload.tmp", bytes);

  const Document from_file = Document::open_file("voucher.pdf");
  // Asserted, not merely expected, because the lines below index both pages.
  ASSERT_EQ(from_file.page_count(), 2);
  const std::vector<Page> expected = read_all(from_file);
  // Page numbers count from 1, while read_page() takes an index from 0.
  EXPECT_EQ(expected[0].number, 1);
  EXPECT_EQ(expected[1].number, 2);
  ASSERT_EQ(expected[0].tables.size(), 1u);
  EXPECT_EQ(expected[0].tables[0].size(), 9u);  // header and 8 rows
  ASSERT_EQ(expected[1].tables.size(), 1u);
  // The header is not repeated in this layout, so page 2 holds just the remaining 14 - 8 = 6 rows.
  EXPECT_EQ(expected[1].tables[0].size(), 6u);

  EXPECT_TRUE(same_pages(read_all(Document::open_file("upload.tmp")), expected));
  EXPECT_TRUE(same_pages(read_all(Document::open_memory(bytes)), expected));
  std::istringstream in(bytes);
  EXPECT_TRUE(same_pages(read_all(Document::open_stream(in)), expected));

  // A document moved elsewhere keeps working; the bytes it was opened from may go.
  std::string copy = bytes;
  Document moved = Document::open_memory(std::move(copy));
  // The pages are read through the second object only after the move, which shows that nothing
  // inside still depends on the first one.
  Document target = std::move(moved);
  EXPECT_TRUE(same_pages(read_all(target), expected));
}

TEST(Document, GeneratedFixturesNeedNoRepair) {
  // The fixture writer's cross-reference table is exact: MuPDF warns about nothing.
  VoucherSpec rotated = two_page_voucher();
  rotated.orientation = kav::testing::Orientation::rotated_page;
  VoucherSpec filled = two_page_voucher();
  filled.rules = kav::testing::RuleStyle::thin_filled;
  for (const VoucherSpec& layout : {two_page_voucher(), rotated, filled}) {
    const Document doc = Document::open_memory(make_voucher_pdf(layout));
    // The pages are thrown away, but reading them matters: warnings raised by page content would
    // not be counted after opening alone.
    read_all(doc);
    EXPECT_EQ(doc.warning_count(), 0u);
  }
}

struct BadInput {
  const char* name;
  std::string bytes;
  const char* message;  // part of the expected description
  // The default lets the entries that need no password leave it out.
  std::string password = {};
};

// The inputs run from no bytes at all to a well-formed file that is merely locked. The wrong
// password differs by one character from one that opens the file, so a near match must fail, with
// another message than a missing password gets.
std::vector<BadInput> bad_inputs() {
  const std::string good = make_voucher_pdf(two_page_voucher());
  std::mt19937 rng(7);
  std::string random(4096, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  return {
      {"zero bytes", "", "the PDF file is empty"},
      {"random bytes", random, "not a readable PDF"},
      {"plain text renamed", "Issue No: IV/1\nnot a pdf at all\n", "not a readable PDF"},
      {"only the header", good.substr(0, 20), "not a readable PDF"},
      {"a zip archive", std::string("PK\x03\x04", 4) + std::string(200, 'z'), "not a readable PDF"},
      {"password protected", kav::testing::read_file(fixture("reportlab_encrypted.pdf")),
       "the PDF is protected by a password"},
      {"the wrong password", kav::testing::read_file(fixture("reportlab_encrypted.pdf")),
       "the password does not open the PDF", "owner1"},
  };
}

TEST(Document, BadInputIsAReadableErrorAndPrintsNothing) {
  kav::testing::TempRunDir dir;
  for (const BadInput& bad : bad_inputs()) {
    SCOPED_TRACE(bad.name);
    kav::testing::write_file("bad.pdf", bad.bytes);
    // Each input is tried from memory first, then from disk, and must give the same description
    // both ways.
    for (int via_file = 0; via_file < 2; ++via_file) {
      ::testing::internal::CaptureStderr();
      // Stays empty when the file opens, and then the search for the expected text fails, so bad
      // input that opens without an Error is caught as well.
      std::string message;
      try {
        if (via_file)
          Document::open_file("bad.pdf", {}, bad.password);
        else
          Document::open_memory(bad.bytes, {}, bad.password);
      } catch (const Error& e) {
        message = e.what();
      }
      // Ends the capture begun in this round. GoogleTest allows one stderr capture at a time, so
      // it has to end before the next round starts another.
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(message.find(bad.message), std::string::npos) << "got: " << message;
      // Keeps the message to about one line, so no dump of file content or library output can slip
      // into it.
      EXPECT_LE(message.size(), 120u) << message;
      EXPECT_EQ(err, "");
    }
  }
}

TEST(Document, APasswordOpensAProtectedFile) {
  const Page plain = Document::open_file(fixture("reportlab_voucher.pdf")).read_page(0);
  // Without a table here, the comparisons below could pass on two empty results.
  ASSERT_FALSE(plain.tables.empty());
  // the user's password, the owner's, and one given to a file that needs none
  for (const auto& [file, password] :
       {std::pair{"reportlab_encrypted.pdf", "user"}, std::pair{"reportlab_encrypted.pdf", "owner"},
        std::pair{"reportlab_voucher.pdf", "user"}}) {
    SCOPED_TRACE(std::string(file) + " with " + password);
    const Page page = Document::open_file(fixture(file), {}, password).read_page(0);
    EXPECT_EQ(page.tables, plain.tables);
    EXPECT_EQ(page.text, plain.text);
  }
}

// The frame of a page: its displayed size after /Rotate, then the reader's own quarter turn.
TEST(Document, PageFrameTellsRotationAndTurn) {
  // The expected frame lists width, height, /Rotate and the reader's own quarter turns. Each
  // quarter turn swaps the sides: 595 x 842 with /Rotate 270 shows as 842 x 595, and so does an
  // upright page turned once by the reader. The file with /Rotate 90 that is turned back swaps
  // twice and ends as 595.3 x 841.9.
  struct Case {
    const char* name;
    std::string bytes;
    PageFrame want;
  };
  const PdfPage upright(595, 842, 0);
  PdfPage sideways(595, 842, 0);  // text running down an upright page
  // The matrix 0 -1 1 0 sends the text's x direction to minus y, so the line starts at (100, 700)
  // and runs down the page.
  sideways.raw("BT /F1 10 Tf 0 -1 1 0 100 700 Tm (Issue No: IV/9/2024 Issue Date: 10-01-2025) Tj ET");
  const Case cases[] = {
      {"upright", kav::testing::write_pdf({upright}), {595, 842, 0, 0}},
      {"/Rotate 90 over content drawn upright: turned back",
       kav::testing::read_file(fixture("reportlab_rotated.pdf")),
       {595.3, 841.9, 90, 1}},
      {"/Rotate 270, nothing on it", kav::testing::write_pdf({PdfPage(595, 842, 270)}), {842, 595, 270, 0}},
      {"text running down an upright page", kav::testing::write_pdf({sideways}), {842, 595, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageLayout layout;
    PageFrame frame;
    const Document doc = Document::open_memory(c.bytes);
    const Page page = doc.read_page(0, layout, frame);
    // The overload that also fills layout and frame must find the same tables as the plain one.
    EXPECT_EQ(page.tables, doc.read_page(0).tables);
    // The sizes are given to a tenth of a point, so a small tolerance absorbs the rounding.
    EXPECT_NEAR(frame.width, c.want.width, 0.05);
    EXPECT_NEAR(frame.height, c.want.height, 0.05);
    EXPECT_EQ(frame.rotate, c.want.rotate);
    EXPECT_EQ(frame.quarter_turns, c.want.quarter_turns);
    EXPECT_EQ(layout.tables.size(), page.tables.size());
  }
}

TEST(Document, MissingFilesAndFoldersAreReadableErrors) {
  kav::testing::TempRunDir dir;
  std::filesystem::create_directory("folder.pdf");
  // The messages carry the file name alone: the folder "nowhere" does not appear in the first one.
  const std::pair<const char*, const char*> cases[] = {{"nowhere/IV-117.pdf", "file not found: IV-117.pdf"},
                                                       {"folder.pdf", "not a file: folder.pdf"}};
  for (const auto& [path, expected] : cases) {
    try {
      Document::open_file(path);
      ADD_FAILURE() << path << " opened";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), expected);
    }
  }
}

TEST(Document, DamagedFilesNeverCrashOrPrint) {
  // Cut or corrupted at many places: either a readable Error or pages that read.
  const std::string good = make_voucher_pdf(two_page_voucher());
  std::mt19937 rng(11);
  ::testing::internal::CaptureStderr();
  int opened = 0, failed = 0;
  for (int i = 0; i < 60; ++i) {
    std::string bytes = good;
    if (i % 2 == 0) {
      // The remainder is at most size - 1, so at least one byte is lost; 0 is possible and gives
      // an empty file, which must fail with an Error too.
      bytes.resize(rng() % good.size());
    } else {
      // Overwrites up to 20 bytes, since a position can come up twice. The length stays the same,
      // so damage lands inside the structure and not only at its end.
      for (int k = 0; k < 20; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    try {
      const Document doc = Document::open_memory(bytes);
      // Corrupted bytes can change the declared page count, so the loop stops after five pages.
      for (int p = 0; p < doc.page_count() && p < 5; ++p) {
        // A page that fails does not make the document count as failed: the inner handler takes
        // its Error, and the document still adds to opened.
        try {
          doc.read_page(p);
        } catch (const Error& e) {
          EXPECT_GT(std::string(e.what()).size(), 0u);
        }
      }
      ++opened;
    } catch (const Error& e) {
      EXPECT_GT(std::string(e.what()).size(), 0u);
      ++failed;
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(opened + failed, 60);  // no other kind of exception escaped
}

// The file has two pages, so 2 is the first index past the end.
TEST(Document, PageIndexOutOfRangeIsAnError) {
  const Document doc = Document::open_memory(make_voucher_pdf(two_page_voucher()));
  EXPECT_THROW(doc.read_page(2), Error);
  EXPECT_THROW(doc.read_page(-1), Error);
  EXPECT_THROW(doc.read_geometry(2), Error);
}

// One page is blank and the other has a single rule, which neither counts as text nor makes a
// table.
TEST(Document, PagesWithoutTextOrRulesAreEmpty) {
  const Document doc =
      Document::open_memory(kav::testing::write_pdf({PdfPage(), PdfPage().line(10, 10, 100, 10)}));
  ASSERT_EQ(doc.page_count(), 2);
  for (int i = 0; i < 2; ++i) {
    const Page p = doc.read_page(i);
    EXPECT_EQ(p.text, "");
    EXPECT_TRUE(p.tables.empty());
  }
}

TEST(Document, ThousandPageDocumentReadsPageByPage) {
  VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(1000);
  // One row a page turns 1,000 rows into 1,000 pages. With the header repeated, each page's table
  // has two rows.
  layout.rows_per_page = 1;
  layout.repeat_header = true;
  const Document doc = Document::open_memory(make_voucher_pdf(layout));
  ASSERT_EQ(doc.page_count(), 1000);
  for (int i = 0; i < 1000; ++i) {
    const Page p = doc.read_page(i);
    ASSERT_EQ(p.tables.size(), 1u) << "page " << i + 1;
    ASSERT_EQ(p.tables[0].size(), 2u);
    // The first cell of the data row is the running number, so this shows that index i returned
    // its own page and not a neighbour's.
    ASSERT_EQ(p.tables[0][1][0], std::to_string(i + 1));
  }
}

TEST(Document, DensePagesStayReadable) {
  // A chart of 50,000 short strokes beside a small table, and a page of 20,000 characters.
  PdfPage chart;
  std::string strokes = "0.2 w\n";
  std::mt19937 rng(3);
  // Each stroke goes 2 across and 3 up, so it is neither horizontal nor vertical and must not be
  // taken for a table rule. All of them form one path, drawn by the single S appended below.
  for (int i = 0; i < 50000; ++i) {
    const int x = 50 + static_cast<int>(rng() % 450), y = 400 + static_cast<int>(rng() % 350);
    strokes += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 2) + " " +
               std::to_string(y + 3) + " l\n";
  }
  chart.raw(strokes + "S");
  // Three lines each way enclose a grid of two by two cells.
  for (double y : {100.0, 120.0, 140.0}) chart.line(50, y, 250, y);
  for (double x : {50.0, 150.0, 250.0}) chart.line(x, 100, x, 140);
  chart.text(55, 115, 9, "Item").text(155, 115, 9, "Qty").text(55, 135, 9, "Gloves").text(155, 135, 9, "12");
  PdfPage text;
  for (int i = 0; i < 200; ++i)
    text.text(20, 20 + i * 4, 3, std::string(100, static_cast<char>('a' + i % 26)));

  const Document doc = Document::open_memory(kav::testing::write_pdf({chart, text}));
  const Page p1 = doc.read_page(0);
  ASSERT_EQ(p1.tables.size(), 1u);
  EXPECT_EQ(p1.tables[0], (Table{{Cell("Item"), Cell("Qty")}, {Cell("Gloves"), Cell("12")}}));
  // 50,000 strokes, 3 horizontal lines and 3 vertical ones: not one may be dropped or merged.
  EXPECT_EQ(doc.read_geometry(0).segments.size(), 50006u);
  const Page p2 = doc.read_page(1);
  // 200 lines of 100 characters with a line break between them: 200 * 101 - 1 = 20,199.
  EXPECT_EQ(p2.text.size(), 200u * 101 - 1);
}

TEST(Document, ManyDocumentsOnManyThreadsReadAsOneAfterAnother) {
  std::vector<std::string> files;
  // The files differ in row count (30, 37, 44, 51) and rule style, so a page that strayed from one
  // document into another would not match.
  for (int k = 0; k < 4; ++k) {
    VoucherSpec layout;
    layout.rows = kav::testing::sample_item_rows(30 + 7 * k, 1 + 100 * k);
    layout.rules = static_cast<kav::testing::RuleStyle>(k);
    files.push_back(make_voucher_pdf(layout));
  }
  // Filled on this thread before the others start and only read afterwards, so the threads can
  // share it without a lock.
  std::vector<std::vector<Page>> expected;
  for (const auto& f : files) expected.push_back(read_all(Document::open_memory(f)));

  std::atomic<int> mismatches{0}, errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Eight threads over four files: in each round number two threads pick the same file.
        // Thread 0 and thread 4 both take 0, 1, 2.
        const size_t k = static_cast<size_t>(t + round) % files.size();
        try {
          if (!same_pages(read_all(Document::open_memory(files[k])), expected[k])) ++mismatches;
        } catch (...) {
          // An exception that left the thread function would end the whole process, so each one is
          // counted here instead.
          ++errors;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(errors.load(), 0);
}

}  // namespace
}  // namespace kav::pdf
