// The page store's allocator for the small blocks the layers above keep
// beside their pages (the index's path nodes): zero-filled blocks from the
// platform's memory service, counted and failed by the fault plan like every
// other allocation. Nothing above the page store allocates from platform/
// itself.
#ifndef PAGESTORE_BLOCK_MEMORY_H_
#define PAGESTORE_BLOCK_MEMORY_H_

#include <cstddef>

#include "platform/platform.h"

namespace vrn {

// A zero-filled block of `size` bytes, or null when the allocation failed.
inline void* AllocateZeroed(size_t size) { return platform::AllocZeroed(size); }

// Releases a block from AllocateZeroed; null is accepted.
inline void FreeBlock(void* block) { platform::FreeMemory(block); }

}  // namespace vrn

#endif  // PAGESTORE_BLOCK_MEMORY_H_
