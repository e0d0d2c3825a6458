// Zero-filled allocation and its release through the replaceable memory
// table; AllocZeroed consults the fault plan first, so a test can make the
// n-th allocation fail. A null result always means failure: a request for 0
// bytes still yields a distinct block.
#include <cstdlib>

#include "platform/fault_internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

void* PosixAllocZeroed(size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

void PosixFreeMemory(void* block) { std::free(block); }

constexpr MemoryOps kPosixMemoryOps = {PosixAllocZeroed, PosixFreeMemory};

// Constant-initialised, so it is ready before any constructor runs.
MemoryOps g_memory_ops = kPosixMemoryOps;

}  // namespace

MemoryOps& CurrentMemoryOps() { return g_memory_ops; }
const MemoryOps& PosixMemoryOps() { return kPosixMemoryOps; }

void* AllocZeroed(size_t size) {
  if (fault_internal::CountCallAndCheck(kFaultAlloc)) return nullptr;
  return g_memory_ops.alloc_zeroed(size);
}

void FreeMemory(void* block) {
  if (block != nullptr) g_memory_ops.free_memory(block);
}

// Nothing moves memory here: a movable block is a plain block, locked as it is.
MovableBlock AllocMovable(size_t size) { return AllocZeroed(size); }
void* LockMovable(MovableBlock block) { return block; }
void UnlockMovable(MovableBlock) {}
void FreeMovable(MovableBlock block) { FreeMemory(block); }

}  // namespace platform
