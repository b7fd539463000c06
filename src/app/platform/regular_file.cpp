/*
 * Opens a file first and judges it afterwards through the descriptor, so the name cannot be
 * switched between check and read. Reads then go by explicit offset, or the descriptor is turned
 * into a C stream.
 */
#include "app/platform/regular_file.hpp"

#include <system_error>
#include <utility>

#include "app/platform/files.hpp"

namespace kav::platform {

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path, Outcome& outcome) {
  std::error_code ec;
  // Without `never_wait`, a pipe with no writer would block here, before its kind could be
  // checked.
  UniqueFd fd = open_for_reading(path, ec, ReadOptions{.follow_links = true, .never_wait = true});
  if (!fd) {
    // A file used as a folder on the way, as in `file/below`, counts as missing too.
    outcome = (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
                  ? Outcome::kMissing
                  : Outcome::kRefused;
    return std::nullopt;
  }
  FileFacts facts;
  if (facts_of(fd.get(), facts)) {
    outcome = Outcome::kRefused;
    return std::nullopt;
  }
  if (!facts.regular) {
    outcome = Outcome::kNotFile;
    return std::nullopt;
  }
  outcome = Outcome::kOpened;
  return RegularFile(std::move(fd), facts.size);
}

std::size_t RegularFile::read_at(std::uintmax_t offset, char* buffer, std::size_t n) const {
  std::error_code ec;
  const std::size_t done = platform::read_at(fd_.get(), offset, buffer, n, ec);
  if (ec) throw std::system_error(ec, "cannot read the file");
  return done;
}

// Callable only on an rvalue, which makes the caller show that the object is given up.
std::shared_ptr<std::FILE> RegularFile::into_stream() && {
  std::error_code ec;
  std::FILE* stream = into_read_stream(fd_, ec);
  if (stream == nullptr) throw std::system_error(ec, "cannot read the file");
  return std::shared_ptr<std::FILE>(stream, [](std::FILE* f) { std::fclose(f); });
}

}  // namespace kav::platform
