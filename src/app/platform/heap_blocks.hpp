#pragma once
// The size the C library's allocator really gave a block, for memory accounting.
#include <cstddef>

namespace kav::platform {

// The usable size of a block from malloc/realloc (at least what was asked for); `p` not null.
std::size_t usable_size(void* p) noexcept;

}  // namespace kav::platform
