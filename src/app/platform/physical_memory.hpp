#pragma once
// The machine's memory, for budgets that scale with it.
#include <cstdint>
#include <optional>

namespace kav::platform {

// The machine's physical memory in bytes; nothing when the system does not tell.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace kav::platform
