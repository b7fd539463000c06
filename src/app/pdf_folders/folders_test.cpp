#include "app/pdf_folders/folders.hpp"

#include <gtest/gtest.h>

#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::pdf_folders {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

TEST(ResolveSourceFilePath, ArchiveThenFixedFolderThenInputFolderOnly) {
  testing::TempRunDir dir;
  fs::create_directories("archived_pdfs");
  fs::create_directories("fixed");
  fs::create_directories("pdf_input/sub");
  write_file("archived_pdfs/a.pdf", "archive");
  write_file("fixed/a.pdf", "fixed");
  write_file("fixed/b.pdf", "fixed");
  write_file("pdf_input/b.pdf", "input");
  write_file("pdf_input/c.pdf", "input");
  write_file("secret.pdf", "outside");
  fs::create_directories("pdf_input/d.pdf");

  EXPECT_EQ(resolve_source_file_path("a.pdf", "fixed"), fs::path("archived_pdfs/a.pdf"));
  EXPECT_EQ(resolve_source_file_path("x/y/b.pdf", "fixed"), fs::path("fixed/b.pdf"));
  EXPECT_EQ(resolve_source_file_path("b.pdf", ""), fs::path("pdf_input/b.pdf"));
  EXPECT_EQ(resolve_source_file_path("..\\..\\c.pdf", "fixed"), fs::path("pdf_input/c.pdf"));
  EXPECT_EQ(resolve_source_file_path("../secret.pdf", "fixed"), std::nullopt);
  EXPECT_EQ(resolve_source_file_path(dir.path().string() + "/secret.pdf", "fixed"), std::nullopt);
  EXPECT_EQ(resolve_source_file_path("d.pdf", "fixed"), std::nullopt);  // a folder is no source
  EXPECT_EQ(resolve_source_file_path("sub/..", "pdf_input"), std::nullopt);
  for (const char* none : {"", ".", "/"}) EXPECT_EQ(resolve_source_file_path(none, "fixed"), std::nullopt);
}

// The search goes through the archive folder: it is there afterwards, and a file in its
// place makes the search fail instead of quietly skipping the archive.
TEST(ResolveSourceFilePath, CreatesTheArchiveFolderAndFailsWhenItCannot) {
  testing::TempRunDir dir;
  fs::create_directories("pdf_input");
  write_file("pdf_input/a.pdf", "input");
  EXPECT_EQ(resolve_source_file_path("a.pdf"), fs::path("pdf_input/a.pdf"));
  EXPECT_TRUE(fs::is_directory("archived_pdfs"));

  fs::remove("archived_pdfs");
  write_file("archived_pdfs", "not a folder");
  EXPECT_THROW(resolve_source_file_path("a.pdf"), fs::filesystem_error);
  EXPECT_EQ(resolve_source_file_path("/"), std::nullopt);  // no base name: no search
  EXPECT_THROW(get_archived_pdf_folder(), fs::filesystem_error);
}

// The file that the search finds is opened once and shown only when it is a PDF.
TEST(OpenSourcePdf, TheFileFoundMustStartAsAPdf) {
  testing::TempRunDir dir;
  fs::create_directories("archived_pdfs/folder.pdf");  // a folder is passed over
  fs::create_directories("fixed");
  fs::create_directories("pdf_input");
  write_file("fixed/folder.pdf", "%PDF-1.4 fixed");
  write_file("archived_pdfs/text.pdf", "plain text");  // found first, so the PDF below is not
  write_file("pdf_input/text.pdf", "%PDF-1.4 input");
  write_file("pdf_input/short.pdf", "%PDF");
  write_file("pdf_input/late.pdf", " %PDF-1.4 after a blank");

  const auto folder = open_source_pdf("x/folder.pdf", "fixed");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->file_name, "folder.pdf");
  char head[14];
  ASSERT_EQ(folder->file.read_at(0, head, sizeof head), sizeof head);
  EXPECT_EQ(std::string(head, sizeof head), "%PDF-1.4 fixed");
  for (const char* refused : {"text.pdf", "short.pdf", "late.pdf", "missing.pdf", "", "/"})
    EXPECT_FALSE(open_source_pdf(refused, "fixed")) << refused;
}

}  // namespace
}  // namespace kav::pdf_folders
