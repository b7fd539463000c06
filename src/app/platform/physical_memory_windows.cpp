/*
 * Reads the total physical memory from one GlobalMemoryStatusEx call.
 */
#include "app/platform/physical_memory.hpp"

#include <windows.h>

namespace kav::platform {

std::optional<std::uint64_t> physical_memory_bytes() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is set beforehand.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
  return status.ullTotalPhys;
}

}  // namespace kav::platform
