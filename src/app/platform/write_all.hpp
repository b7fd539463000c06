#pragma once
// Writing a whole buffer to a file descriptor.
#include <cstddef>
#include <system_error>

namespace kav::platform {

// Writes all `n` bytes at `data` to `fd`, going on after an interrupted or partial write.
// The error of the write that failed (EIO for a write that took nothing), or no error.
std::error_code write_all(int fd, const void* data, std::size_t n);

}  // namespace kav::platform
