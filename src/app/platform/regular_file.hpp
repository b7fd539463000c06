#pragma once
// A regular file opened for reading: what was checked (its kind, size, first bytes) is
// what is read, since every check and read goes through the one descriptor. Opening never
// waits on a pipe or device that lies under the name. Not shared between threads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/platform/unique_fd.hpp"

namespace kav::platform {

class RegularFile {
 public:
  enum class Outcome {
    kOpened,   // a regular file, open for reading
    kMissing,  // nothing (or no folder on the way) under the name
    kNotFile,  // a folder, pipe, device or socket
    kRefused,  // it exists but cannot be opened (permissions, too many open files, ...)
  };

  // Opens `path` (links followed) and sets `outcome`; a file only when it is kOpened.
  static std::optional<RegularFile> open(const std::filesystem::path& path, Outcome& outcome);

  // The size when the file was opened.
  std::uintmax_t size() const { return size_; }
  // Up to `n` bytes from `offset` into `buffer`; fewer only at the end of the file. Throws
  // std::system_error when the read fails.
  std::size_t read_at(std::uintmax_t offset, char* buffer, std::size_t n) const;
  // The same open file as a C stream for reading (closed with the last owner); this object
  // holds no file afterwards. Throws std::system_error when the stream cannot be made.
  std::shared_ptr<std::FILE> into_stream() &&;

 private:
  RegularFile(UniqueFd fd, std::uintmax_t size) : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  std::uintmax_t size_ = 0;
};

}  // namespace kav::platform
