#include "app/platform/regular_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav::platform {

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path, Outcome& outcome) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It has no
  // effect on the reads of a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    outcome = (errno == ENOENT || errno == ENOTDIR) ? Outcome::kMissing : Outcome::kRefused;
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    outcome = Outcome::kRefused;
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    outcome = Outcome::kNotFile;
    return std::nullopt;
  }
  outcome = Outcome::kOpened;
  return RegularFile(std::move(fd), static_cast<std::uintmax_t>(st.st_size));
}

std::size_t RegularFile::read_at(std::uintmax_t offset, char* buffer, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_.get(), buffer + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read the file");
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::shared_ptr<std::FILE> RegularFile::into_stream() && {
  std::FILE* stream = ::fdopen(fd_.get(), "rb");
  if (stream == nullptr) throw std::system_error(errno, std::generic_category(), "cannot read the file");
  fd_.release();  // the stream owns it now
  return std::shared_ptr<std::FILE>(stream, [](std::FILE* f) { std::fclose(f); });
}

}  // namespace kav::platform
