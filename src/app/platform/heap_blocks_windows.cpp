/*
 * Asks the C runtime's heap for the block's size through _msize.
 */
#include "app/platform/heap_blocks.hpp"

#include <malloc.h>

namespace kav::platform {

std::size_t usable_size(void* p) noexcept { return ::_msize(p); }

}  // namespace kav::platform
