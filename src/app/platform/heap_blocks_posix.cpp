/*
 * Asks the allocator itself, so its rounding up is counted.
 */
#include "app/platform/heap_blocks.hpp"

#include <malloc.h>

namespace kav::platform {

std::size_t usable_size(void* p) noexcept { return ::malloc_usable_size(p); }

}  // namespace kav::platform
