/*
 * Checks the PDF archive on the real file system, in a temporary run directory that the relative
 * paths are resolved against. The tests put source files or streams in place, call the archive
 * functions and inspect names, contents, modes and times in archived_pdfs. Several of them count
 * the entries of that folder, which catches a leftover temporary copy whatever it is called.
 */
#include "app/ingest/archive.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/pdf_folders/folders.hpp"
#include "fixtures/file_modes.hpp"
#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::ingest {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Follows links, as stat does. A failure is reported against the path, but the calling test goes
// on.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(ArchivePdfFromPath, CopiesOnceKeepingTimesReadableByTheUserOnly) {
  testing::TempRunDir dir;
  // Under this umask an ordinary new file would come out as 0644, so the 0600 expected below has
  // to be asked for by the archive code.
  testing::ScopedUmask umask(022);
  fs::create_directories("in/a");
  fs::create_directories("in/b");
  write_file("in/a/IV-1.pdf", "first");
  write_file("in/b/IV-1.pdf", "second");
  ::chmod("in/a/IV-1.pdf", 0644);  // others may read the original, never the copy
  // utimensat takes the access time first and the modification time second; two different values
  // make a swap show.
  const struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "in/a/IV-1.pdf", times, 0), 0);

  archive_pdf_from_path("in/a/IV-1.pdf", "in/a/IV-1.pdf");
  archive_pdf_from_path("in/b/IV-1.pdf", "IV-1.pdf");  // same name, other content

  const struct stat st = stat_of("archived_pdfs/IV-1.pdf");  // before reading it changes the access time
  EXPECT_EQ(read_file("archived_pdfs/IV-1.pdf"), "first");
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The access time is compared in whole seconds, the modification time down to the nanosecond.
  EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
}

TEST(ArchivePdfFromPath, NothingToDo) {
  testing::TempRunDir dir;
  fs::create_directories("archived_pdfs/taken.pdf");  // a folder under the target name blocks
  fs::create_directories("in/folder.pdf");
  write_file("in/taken.pdf", "x");
  archive_pdf_from_path("in/taken.pdf", "taken.pdf");
  archive_pdf_from_path("in/folder.pdf", "folder.pdf");
  archive_pdf_from_path("in/missing.pdf", "missing.pdf");
  archive_pdf_from_path("in/taken.pdf", "/");  // no base name
  EXPECT_TRUE(fs::is_directory("archived_pdfs/taken.pdf"));
  EXPECT_FALSE(fs::exists("archived_pdfs/folder.pdf"));
  EXPECT_FALSE(fs::exists("archived_pdfs/missing.pdf"));
  // The one entry is the taken.pdf folder made above, so none of the four calls added anything.
  EXPECT_EQ(std::distance(fs::directory_iterator("archived_pdfs"), fs::directory_iterator()), 1);
}

TEST(ArchivePdfFromUpload, WritesWholeContentAndRewinds) {
  testing::TempRunDir dir;
  testing::ScopedUmask umask(022);
  std::istringstream upload("%PDF-1.4 upload bytes");
  // Starting at offset 5 shows that the copy begins at the start of the stream, not at its current
  // position.
  upload.seekg(5);
  // Backslashes separate folders here too, so only scan.pdf is left of this path.
  archive_pdf_from_upload(upload, "C:\\Users\\me\\..\\scan.pdf");
  EXPECT_EQ(read_file("archived_pdfs/scan.pdf"), "%PDF-1.4 upload bytes");
  EXPECT_EQ(testing::mode_of("archived_pdfs/scan.pdf"), 0600);
  EXPECT_EQ(upload.tellg(), 0);

  std::istringstream other("other");
  other.seekg(2);
  // The name is taken, so the function returns before it touches the stream.
  archive_pdf_from_upload(other, "scan.pdf");
  EXPECT_EQ(read_file("archived_pdfs/scan.pdf"), "%PDF-1.4 upload bytes");
  EXPECT_EQ(other.tellg(), 2);  // not moved when nothing is written
}

TEST(Archive, EveryWriteStaysInTheFolderAndFailuresLeaveNoPartialFile) {
  testing::TempRunDir dir;
  std::istringstream a("a");
  // The ".." parts go with the rest of the folders, and escape.pdf lands inside the archive.
  archive_pdf_from_upload(a, "../../escape.pdf");
  EXPECT_TRUE(fs::exists("archived_pdfs/escape.pdf"));
  EXPECT_FALSE(fs::exists("escape.pdf"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.pdf"));

  std::istringstream b("b");
  // The name has 304 characters, more than the 255 bytes common file systems allow. The existence
  // check then throws a std::system_error, which is a std::runtime_error.
  EXPECT_THROW(archive_pdf_from_upload(b, std::string(300, 'n') + ".pdf"), std::runtime_error);
  std::istringstream c("c");
  // The explicit length 8 keeps the NUL and the ".pdf" after it in the view; without it the
  // literal would end at "cut".
  EXPECT_THROW(archive_pdf_from_upload(c, std::string_view("cut\0.pdf", 8)), std::runtime_error);
  EXPECT_FALSE(fs::exists("archived_pdfs/cut"));
  EXPECT_EQ(std::distance(fs::directory_iterator("archived_pdfs"), fs::directory_iterator()), 1);
}

// A process killed mid-copy must not leave a truncated file under the archived name: it
// would stand for the file forever, since an archived copy is never replaced.
TEST(Archive, ACopyShowsUnderItsNameOnlyWhenComplete) {
  testing::TempRunDir dir;
  // 48 MiB takes at least 48 rounds of the 1 MiB copy buffer, which gives the watcher time to look
  // in the middle of a copy.
  const std::string big(48u << 20, 'p');
  write_file("big.pdf", big);
  std::atomic<bool> done{false};
  // -1 stands for "nothing partial seen"; 0 would not do, as an empty file under the final name is
  // a partial copy too.
  std::atomic<long long> partial_seen{-1};
  std::thread watcher([&] {
    while (!done) {
      struct stat st {};
      // A missing name makes lstat fail and is fine; only a name that exists with another size is
      // recorded.
      if (::lstat("archived_pdfs/big.pdf", &st) == 0 && st.st_size != static_cast<off_t>(big.size()))
        partial_seen = st.st_size;
    }
  });
  archive_pdf_from_path("big.pdf", "big.pdf");
  std::ifstream upload("big.pdf", std::ios::binary);
  // The watcher looks at big.pdf alone, so this copy is checked by its final size and the entry
  // count.
  archive_pdf_from_upload(upload, "big-upload.pdf");
  done = true;
  watcher.join();
  EXPECT_EQ(partial_seen.load(), -1) << "a partial copy was visible under the archived name";
  EXPECT_EQ(fs::file_size("archived_pdfs/big.pdf"), big.size());
  EXPECT_EQ(fs::file_size("archived_pdfs/big-upload.pdf"), big.size());
  EXPECT_EQ(std::distance(fs::directory_iterator("archived_pdfs"), fs::directory_iterator()),
            2);  // no temporaries
}

TEST(Archive, PlainFileInPlaceOfTheFolderFails) {
  testing::TempRunDir dir;
  write_file("archived_pdfs", "not a folder");
  write_file("x.pdf", "x");
  EXPECT_THROW(pdf_folders::get_archived_pdf_folder(), fs::filesystem_error);
  // The folder error must pass through the archive call unchanged, not be taken for "nothing to
  // do".
  EXPECT_THROW(archive_pdf_from_path("x.pdf", "x.pdf"), fs::filesystem_error);
}

}  // namespace
}  // namespace kav::ingest
