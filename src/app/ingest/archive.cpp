#include "app/ingest/archive.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/pdf_folders/base_name.hpp"
#include "app/pdf_folders/folders.hpp"
#include "app/platform/private_files.hpp"
#include "app/platform/unique_fd.hpp"
#include "app/platform/write_all.hpp"

namespace kav::ingest {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t PIECE = 1'048'576;

// Keeps the errno, so that a full disk is told apart from a fault of the file.
std::system_error archive_error(const char* what, int err) {
  return std::system_error(err, std::generic_category(), what);
}

// The archive name of `source_name`, or nothing when it has no base name.
std::optional<std::string> archive_name(std::string_view source_name) {
  std::optional<std::string> name = pdf_folders::base_name(source_name);
  // A NUL would cut the name short at the system call: refuse it rather than write
  // under a name other than the one that is stored.
  if (name && name->find('\0') != std::string::npos)
    throw std::runtime_error("the file name holds a NUL character");
  return name;
}

// True when anything (a file, folder or link) lies at `p`; a name the system refuses
// (too long, for instance) is a failure, not an existing copy.
bool entry_exists(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  throw archive_error("cannot create the archive copy", errno);
}

// Copies are written under a temporary name in the archive folder and appear under their
// own name only when complete, so that a crash mid-copy never leaves a truncated file
// where the archived copy belongs (it would block the complete copy for good).
constexpr const char* PARTIAL_PREFIX = ".partial-";

// A new temporary file in `folder`, readable by the user only; its path is stored in `path`.
platform::UniqueFd create_partial(const fs::path& folder, std::string& path) {
  try {
    return platform::create_private_temp_file(folder, PARTIAL_PREFIX, path);
  } catch (const std::system_error& e) {
    throw archive_error("cannot create the archive copy", e.code().value());
  }
}

// Gives the complete copy at `partial` its name `target`, never replacing anything there.
// False when something took the name meanwhile.
bool publish(const std::string& partial, const fs::path& target) {
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    throw archive_error("cannot create the archive copy", errno);
  // A file system without an atomic no-replace rename: a hard link does the same.
  if (::link(partial.c_str(), target.c_str()) == 0) {
    ::unlink(partial.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  throw archive_error("cannot create the archive copy", errno);
}

// Removes a temporary copy that was not published.
class PartialFile {
 public:
  explicit PartialFile(std::string p) : path_(std::move(p)) {}
  ~PartialFile() {
    if (!done_) ::unlink(path_.c_str());
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // Publishes the copy under `target` (see publish); the temporary name is gone afterwards.
  // True when the copy now stands under `target` (false when something was there first).
  bool publish_as(const fs::path& target) {
    if (publish(path_, target)) done_ = true;
    return done_;
  }

 private:
  std::string path_;
  bool done_ = false;
};

}  // namespace

std::optional<fs::path> archive_pdf_from_path(const fs::path& pdf_path, std::string_view source_name) {
  struct stat src_stat;
  if (::stat(pdf_path.c_str(), &src_stat) != 0 || !S_ISREG(src_stat.st_mode)) return std::nullopt;
  const std::optional<std::string> name = archive_name(source_name);
  if (!name) return std::nullopt;
  const fs::path folder = pdf_folders::get_archived_pdf_folder();
  const fs::path target = folder / *name;
  if (entry_exists(target)) return std::nullopt;

  platform::UniqueFd src(::open(pdf_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (src.get() < 0) throw archive_error("cannot open the file", errno);
  std::string partial_path;
  platform::UniqueFd dst = create_partial(folder, partial_path);
  PartialFile partial(partial_path);

  std::vector<char> piece(PIECE);
  for (;;) {
    const ssize_t n = ::read(src.get(), piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw archive_error("cannot read the file", errno);
    }
    if (n == 0) break;
    if (const std::error_code e = platform::write_all(dst.get(), piece.data(), static_cast<std::size_t>(n)))
      throw archive_error("cannot write the archive copy", e.value());
  }
  const struct timespec times[2] = {src_stat.st_atim, src_stat.st_mtim};
  if (::futimens(dst.get(), times) != 0) throw archive_error("cannot set the archive copy's times", errno);
  if (dst.reset() != 0) throw archive_error("cannot write the archive copy", errno);
  if (!partial.publish_as(target)) return std::nullopt;
  return target;
}

void archive_pdf_from_upload(std::istream& file_storage, std::string_view source_name) {
  const std::optional<std::string> name = archive_name(source_name);
  if (!name) return;
  const fs::path folder = pdf_folders::get_archived_pdf_folder();
  const fs::path target = folder / *name;
  if (entry_exists(target)) return;
  std::string partial_path;
  platform::UniqueFd dst = create_partial(folder, partial_path);
  PartialFile partial(partial_path);

  file_storage.clear();
  file_storage.seekg(0);
  std::vector<char> piece(PIECE);
  while (file_storage) {
    file_storage.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::streamsize n = file_storage.gcount();
    if (n <= 0) break;
    if (const std::error_code e = platform::write_all(dst.get(), piece.data(), static_cast<std::size_t>(n)))
      throw archive_error("cannot write the archive copy", e.value());
  }
  const bool bad = file_storage.bad();
  file_storage.clear();
  file_storage.seekg(0);
  if (bad) throw std::runtime_error("cannot read the uploaded file");
  if (dst.reset() != 0) throw archive_error("cannot write the archive copy", errno);
  partial.publish_as(target);
}

}  // namespace kav::ingest
