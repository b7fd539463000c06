/*
 * Compares both digest functions with known SHA-256 values and with each other, and checks failing
 * files and the stream position afterwards.
 */
#include "app/ingest/file_digest.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::ingest {
namespace {

// Digest of zero bytes, a valid result and no error.
constexpr const char* EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256ForFilePath, KnownDigestsIncludingEmptyAndMultiPieceFiles) {
  testing::TempRunDir dir;
  testing::write_file("empty.pdf", "");
  testing::write_file("abc.pdf", "abc");
  EXPECT_EQ(sha256_for_file_path("empty.pdf"), EMPTY);
  EXPECT_EQ(sha256_for_file_path("abc.pdf"), ABC);

  // Over two pieces: the file digest must equal the digest of the same bytes as a stream.
  std::string big(2 * DIGEST_PIECE_BYTES + 17, '\0');
  // The size, 2 * 1048576 + 17 bytes, leaves a last piece of 17 bytes after two full ones.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  testing::write_file("big.pdf", big);
  std::istringstream in(big);
  const std::string digest = sha256_for_file_path("big.pdf");
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest, sha256_for_stream(in));
  EXPECT_NE(digest, sha256_for_file_path("abc.pdf"));
}

TEST(Sha256ForFilePath, UnreadableFileFails) {
  testing::TempRunDir dir;
  EXPECT_THROW(sha256_for_file_path("missing.pdf"), std::runtime_error);
  // POSIX lets a directory be opened for reading, so the failure may come only with the first
  // read.
  std::filesystem::create_directory("folder.pdf");
  EXPECT_THROW(sha256_for_file_path("folder.pdf"), std::runtime_error);
  if (::geteuid() != 0) {  // root reads files without permission
    testing::write_file("locked.pdf", "abc");
    ::chmod("locked.pdf", 0);
    EXPECT_THROW(sha256_for_file_path("locked.pdf"), std::runtime_error);
  }
}

// One character is taken first, so the digest must rewind to cover "abc" and then return to offset
// 1.
TEST(Sha256ForStream, WholeStreamAndPositionKept) {
  std::istringstream in("abc");
  char c = 0;
  in.get(c);
  EXPECT_EQ(sha256_for_stream(in), ABC);
  in.get(c);
  EXPECT_EQ(c, 'b');  // reading goes on where it stood

  // Takes 'c'; the next get() fails, and the digest must clear that state before it can rewind.
  in.get(c);
  in.get(c);  // at the end: eof set
  EXPECT_EQ(sha256_for_stream(in), ABC);

  std::istringstream empty("");
  EXPECT_EQ(sha256_for_stream(empty), EMPTY);
}

}  // namespace
}  // namespace kav::ingest
