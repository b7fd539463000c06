/*
 * Repeats write() from where the last one stopped until nothing is left.
 */
#include "app/platform/write_all.hpp"

#include <cerrno>

#include <unistd.h>

namespace kav::platform {

std::error_code write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t written = ::write(fd, p, n);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::error_code(errno, std::generic_category());
    // `n` is above 0 here, so going on after a write of nothing could loop without end.
    if (written == 0) return std::error_code(EIO, std::generic_category());
    p += written;
    n -= static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace kav::platform
