// The source-file actions and the dashboard page together, through the real application:
// what the page says before a delete or clear matches what the actions say after it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/routes/route_table.hpp"
#include "app/shell/messages.hpp"
#include "app/storage/db.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::routes {
namespace {

namespace fs = std::filesystem;
using kav::testing::AppServer;
using kav::testing::TempRunDir;

// Puts one row straight into pdf_records, so a test needs no readable PDF. The four arguments fill
// the question marks in order; page, fiscal year, quantity and amounts are fixed because nothing
// here looks at them.
void add_row(const std::string& file, const std::string& at, const std::string& name,
             const std::string& category) {
  storage::execute(
      "INSERT INTO pdf_records (source_file, source_page, ingested_at, medicine_name, category, "
      "fiscal_year, issue_qty, rate_per_unit, cost) VALUES (?, 1, ?, ?, ?, 'FY 2024-25', '1', '1', '1')",
      {file, at, name, category});
}

class SourceFileRoutes : public ::testing::Test {
 protected:
  // Runs after both members are built and before the test body, so the table exists by the time
  // add_row inserts into it.
  void SetUp() override { storage::init_dynamic_schema(); }

  TempRunDir run_;  // first: the server's run directory
  // current_path() is evaluated while this member is being built, so run_ has to be declared above
  // it. Destruction goes the other way round: the server ends before its directory.
  AppServer server_{make_application(kav::testing::source_dir(), fs::current_path())};
};

// Deleting data of files that still lie in the fixed folder says that the next page load
// reads them again; the page's confirmations say so beforehand.
TEST_F(SourceFileRoutes, DeletingDataOfFilesStillInTheFixedFolderSaysTheyAreReadAgain) {
  fs::create_directories("pdf_input");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // page is requested.
  std::ofstream("pdf_input/a.pdf") << "%PDF-1.4";
  // The upper-case extension has to count as a PDF too, or the totals of 2 below would be 1.
  std::ofstream("pdf_input/b.PDF") << "%PDF-1.4";
  add_row("a.pdf", "2025-01-01T10:00:00", "X", "DRUG");
  add_row("elsewhere.pdf", "2025-01-01T10:00:00", "Y", "DRUG");
  auto cli = server_.client();
  const std::string page = cli.Get("/")->body;
  // The searched text runs from the confirmation into the hidden field, which ties the wording to
  // the form of this very file.
  EXPECT_NE(
      page.find("data-confirm=\"Delete every row of this file? It is still in the fixed folder, so the next "
                "page load reads it again.\"><input type=\"hidden\" name=\"source_file\" value=\"a.pdf\""),
      std::string::npos);
  // The quote directly after "file?" shows that no sentence about the fixed folder follows.
  EXPECT_NE(
      page.find("data-confirm=\"Delete every row of this file?\"><input type=\"hidden\" name=\"source_file\" "
                "value=\"elsewhere.pdf\""),
      std::string::npos);
  EXPECT_NE(
      page.find(
          "The 2 PDF file(s) in the fixed folder <bdi>pdf_input</bdi> will be read again on the next page "
          "load."),
      std::string::npos);

  auto deleted = cli.Post("/data/delete-source", httplib::Params{{"source_file", "a.pdf"}});
  EXPECT_EQ(server_.messages(deleted),
            (std::vector<shell::Message>{
                {"Deleted 1 rows for file: a.pdf", "success"},
                {"a.pdf is still in the fixed folder pdf_input: it will be read again on the next page load.",
                 "warning"}}));
  // No such file lies in the folder, so the success message stands alone without a warning.
  deleted = cli.Post("/data/delete-source", httplib::Params{{"source_file", "elsewhere.pdf"}});
  EXPECT_EQ(server_.messages(deleted).size(), 1u);

  auto cleared =
      cli.Post("/data/clear", httplib::Params{{"confirm_clear", "CLEAR"}, {"confirm_understand", "yes"}});
  // The count is still 2 although the rows of a.pdf were deleted above: deleting removes rows, not
  // the PDF in the folder.
  EXPECT_EQ(server_.messages(cleared),
            (std::vector<shell::Message>{
                {"All ingested data has been cleared. You can start fresh.", "success"},
                {"The 2 PDF file(s) in the fixed folder pdf_input will be read again on the next page load.",
                 "warning"}}));
}

}  // namespace
}  // namespace kav::routes
