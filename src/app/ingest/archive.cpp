#include "app/ingest/archive.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/pdf_folders/base_name.hpp"
#include "app/pdf_folders/folders.hpp"
#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "app/platform/private_files.hpp"
#include "app/platform/unique_fd.hpp"
#include "app/platform/write_all.hpp"

namespace kav::ingest {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t PIECE = 1'048'576;

// Keeps the error, so that a full disk is told apart from a fault of the file.
std::system_error archive_error(const char* what, std::error_code ec) { return std::system_error(ec, what); }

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
  std::error_code ec;
  const bool exists = platform::entry_exists(p, ec);
  if (ec) throw archive_error("cannot create the archive copy", ec);
  return exists;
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
    throw archive_error("cannot create the archive copy", e.code());
  }
}

// Gives the complete copy at `partial` its name `target`, never replacing anything there.
// False when something took the name meanwhile.
bool publish(const std::string& partial, const fs::path& target) {
  const std::error_code ec = platform::rename_no_replace(platform::path_from_utf8(partial), target);
  if (!ec) return true;
  if (ec == std::errc::file_exists) return false;
  throw archive_error("cannot create the archive copy", ec);
}

// Removes a temporary copy that was not published.
class PartialFile {
 public:
  explicit PartialFile(std::string p) : path_(std::move(p)) {}
  ~PartialFile() {
    if (!done_) platform::remove_file(platform::path_from_utf8(path_));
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
  platform::FileFacts source;
  if (platform::facts_of(pdf_path, source) || !source.regular) return std::nullopt;
  const std::optional<std::string> name = archive_name(source_name);
  if (!name) return std::nullopt;
  const fs::path folder = pdf_folders::get_archived_pdf_folder();
  const fs::path target = folder / platform::path_from_utf8(*name);
  if (entry_exists(target)) return std::nullopt;

  std::error_code ec;
  platform::UniqueFd src = platform::open_for_reading(pdf_path, ec);
  if (!src) throw archive_error("cannot open the file", ec);
  std::string partial_path;
  platform::UniqueFd dst = create_partial(folder, partial_path);
  PartialFile partial(partial_path);

  std::vector<char> piece(PIECE);
  for (;;) {
    const std::size_t n = platform::read_some(src.get(), piece.data(), piece.size(), ec);
    if (ec) throw archive_error("cannot read the file", ec);
    if (n == 0) break;
    if (const std::error_code e = platform::write_all(dst.get(), piece.data(), n))
      throw archive_error("cannot write the archive copy", e);
  }
  if (const std::error_code e = platform::set_times(dst.get(), source.times))
    throw archive_error("cannot set the archive copy's times", e);
  if (dst.reset() != 0)
    throw archive_error("cannot write the archive copy", std::error_code(errno, std::generic_category()));
  if (!partial.publish_as(target)) return std::nullopt;
  return target;
}

void archive_pdf_from_upload(std::istream& file_storage, std::string_view source_name) {
  const std::optional<std::string> name = archive_name(source_name);
  if (!name) return;
  const fs::path folder = pdf_folders::get_archived_pdf_folder();
  const fs::path target = folder / platform::path_from_utf8(*name);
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
      throw archive_error("cannot write the archive copy", e);
  }
  const bool bad = file_storage.bad();
  file_storage.clear();
  file_storage.seekg(0);
  if (bad) throw std::runtime_error("cannot read the uploaded file");
  if (dst.reset() != 0)
    throw archive_error("cannot write the archive copy", std::error_code(errno, std::generic_category()));
  partial.publish_as(target);
}

}  // namespace kav::ingest
