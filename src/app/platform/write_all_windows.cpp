/*
 * Writes a buffer through the Windows handle behind a C runtime descriptor, in as many pieces as
 * it takes.
 */
#include "app/platform/write_all.hpp"

#include <algorithm>
#include <cerrno>

#include <io.h>
#include <windows.h>

#include "app/platform/user_access_windows.hpp"

namespace kav::platform {

std::error_code write_all(int fd, const void* data, std::size_t n) {
  if (n == 0) return {};
  // A negative number is sorted out first, as the runtime treats it as an invalid parameter.
  const HANDLE h = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return std::error_code(EBADF, std::generic_category());
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD written = 0;
    // WriteFile counts in 32 bits: 2.5 GiB are offered as 1, 1 and 0.5 GiB.
    if (!::WriteFile(h, p, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &written, nullptr))
      return windows::last_error();
    if (written == 0) return std::error_code(EIO, std::generic_category());
    p += written;
    n -= written;
  }
  return {};
}

}  // namespace kav::platform
