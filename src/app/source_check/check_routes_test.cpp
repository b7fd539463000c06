/*
 * Drives the check page and page image handlers over HTTP, against a server whose run directory
 * holds one ingested single-page voucher. The fixture writes and ingests that PDF before each
 * test, and the tests then ask for it by its percent-encoded name. They cover escaping, the 404
 * answers, the dpi limits and a stored name whose PDF is unreadable.
 */
#include "app/source_check/check_routes.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/ingest/ingestion_runs.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/test_application.hpp"
#include "fixtures/voucher_writer.hpp"

namespace kav::source_check {
namespace {

namespace fs = std::filesystem;

// The check page writes the image path into its HTML, so the paths registered here must agree with
// the ones it writes.
void mount(shell::Application& app) {
  app.get("/source-file/check", source_file_check);
  app.get("/source-file/page.png", source_file_page_image);
}

class CheckRoutes : public ::testing::Test {
 protected:
  // The schema must exist before the ingest stores its rows, and the PDF must be in the folder
  // before the run reads it. A failed ingest ends the test here, since the requests need a stored
  // file name.
  void SetUp() override {
    storage::init_dynamic_schema();
    fs::create_directories("in");
    testing::VoucherSpec layout;
    layout.rows = testing::sample_item_rows(3);
    testing::write_file("in/" + name_, testing::make_voucher_pdf(layout));
    ASSERT_TRUE(ingest::ingest_pdf_folder("in").ok);
  }
  testing::TempRunDir run_;  // first: the server's run directory
  testing::AppServer server_{testing::make_test_application(fs::current_path(), mount)};
  // A name that must be escaped everywhere it is shown.
  const std::string name_ = "<b>IV & \"1\".pdf";
  // The percent-encoded form of name_, from < as %3C to the quote as %22. The two must be changed
  // together, or the requests ask for a file that was not ingested.
  const std::string query_ = "?source_file=%3Cb%3EIV%20%26%20%221%22.pdf";
};

TEST_F(CheckRoutes, CheckPageShowsTheFileEscaped) {
  auto cli = server_.client();
  auto res = cli.Get("/source-file/check" + query_);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string& html = res->body;
  EXPECT_EQ(html.find("<b>IV"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;IV &amp; &quot;1&quot;.pdf"), std::string::npos);
  // Inside the attribute only the ampersand between the parameters becomes &amp;; the one in the
  // name is already %26.
  EXPECT_NE(html.find("src=\"/source-file/page.png" + query_ + "&amp;page=1\""), std::string::npos);
  EXPECT_NE(html.find("<svg class=\"overlay\" viewBox=\"0 0 595.00 842.00\""), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos) << "the page needs no script";

  // No name at all and a name that is not stored get the same answer, from both routes.
  for (const char* path : {"/source-file/check", "/source-file/check?source_file=other.pdf",
                           "/source-file/page.png?source_file=other.pdf&page=1"}) {
    auto missing = cli.Get(path);
    ASSERT_TRUE(missing) << path;
    EXPECT_EQ(missing->status, 404) << path;
    EXPECT_NE(missing->body.find("PDF file could not be located for this source."), std::string::npos)
        << path;
  }
}

TEST_F(CheckRoutes, PageImagesAreDrawnWithinTheirLimits) {
  auto cli = server_.client();
  struct Case {
    const char* params;
    int status;
    int width;  // of the PNG, 0: not checked
  };
  // Width is points times dpi over 72: 595 * 110 / 72 is about 909, and 595 * 200 / 72 about 1653.
  const Case cases[] = {
      {"&page=1", 200, 909},            // 595 pt at 110 dpi
      {"&page=1&dpi=72", 200, 595},     //
      {"&page=1&dpi=5000", 200, 1653},  // at most 200 dpi
      {"&page=1&dpi=abc", 200, 909},    // an unreadable dpi is the default
      {"&page=1&dpi=-3", 200, 909},     //
      {"&page=2", 404, 0},              // the voucher has one page
      {"&page=0", 404, 0},              //
      {"&page=x", 404, 0},              //
      {"", 404, 0},                     //
  };
  for (const Case& c : cases) {
    auto res = cli.Get("/source-file/page.png" + query_ + c.params);
    ASSERT_TRUE(res) << c.params;
    EXPECT_EQ(res->status, c.status) << c.params;
    // The other answers are HTML error pages, with no PNG to measure.
    if (c.status != 200) continue;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png") << c.params;
    // Bytes 16 to 19 are read below, so a shorter body must end the test first.
    ASSERT_GE(res->body.size(), 24u) << c.params;
    EXPECT_EQ(res->body.substr(1, 3), "PNG") << c.params;
    // The IHDR chunk: width as a big-endian 32-bit number at offset 16.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(res->body[i]); };
    // A width of 909 is stored as the bytes 0, 0, 3, 141, and 3 * 256 + 141 gives 909.
    const int width = (byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19);
    EXPECT_NEAR(width, c.width, 1) << c.params;
  }
}

// A stored name whose file is no longer a readable PDF: the check page says why, the image
// answer names the failure.
TEST_F(CheckRoutes, AFileThatCannotBeReadIsShownAsSuch) {
  // The row goes straight into the table without an ingest, which makes the name a stored one
  // although its PDF never gave a row.
  storage::execute(
      "INSERT INTO pdf_records (source_file, source_page, ingested_at, s_no, medicine_name, cost) "
      "VALUES ('broken.pdf', 1, '2025-01-01T10:00:00', '1', 'Gauze', '5')");
  testing::write_file("archived_pdfs/broken.pdf", "%PDF-1.4 nothing more");
  auto cli = server_.client();
  auto page = cli.Get("/source-file/check?source_file=broken.pdf");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<span class=\"check-label\">Reading</span> stopped: <bdi>"), std::string::npos);
  EXPECT_NE(page->body.find("No page of the file could be read."), std::string::npos);
  EXPECT_NE(page->body.find("1 stored row is not given by a reading"), std::string::npos);
  auto image = cli.Get("/source-file/page.png?source_file=broken.pdf&page=1");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 422);
  EXPECT_NE(image->body.find("The page cannot be drawn: "), std::string::npos);
}

}  // namespace
}  // namespace kav::source_check
