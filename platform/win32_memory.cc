// Zero-filled allocation from the system's local memory (LocalAlloc with
// LMEM_ZEROINIT, fixed blocks) through the replaceable memory table, and
// movable blocks of its global memory (GlobalAlloc, GlobalLock);
// AllocZeroed consults the fault plan first, so a test can make the n-th
// allocation fail. A null result always means failure: a request for 0 bytes
// still yields a distinct block.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/fault_internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

void* LocalAllocZeroed(size_t size) { return LocalAlloc(LPTR, size == 0 ? 1 : size); }

void LocalFreeMemory(void* block) { LocalFree(block); }

constexpr MemoryOps kLocalMemoryOps = {LocalAllocZeroed, LocalFreeMemory};

// Constant-initialised, so it is ready before any constructor runs.
MemoryOps g_memory_ops = kLocalMemoryOps;

}  // namespace

MemoryOps& CurrentMemoryOps() { return g_memory_ops; }
// The system's own versions, under the name the POSIX build gives them.
const MemoryOps& PosixMemoryOps() { return kLocalMemoryOps; }

void* AllocZeroed(size_t size) {
  if (fault_internal::CountCallAndCheck(kFaultAlloc)) return nullptr;
  return g_memory_ops.alloc_zeroed(size);
}

void FreeMemory(void* block) {
  if (block != nullptr) g_memory_ops.free_memory(block);
}

// Movable global memory: GlobalAlloc with GMEM_MOVEABLE, its bytes reached
// through GlobalLock while in use.
MovableBlock AllocMovable(size_t size) {
  if (fault_internal::CountCallAndCheck(kFaultAlloc)) return nullptr;
  return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size == 0 ? 1 : size);
}
void* LockMovable(MovableBlock block) {
  return block == nullptr ? nullptr : GlobalLock(static_cast<HGLOBAL>(block));
}
void UnlockMovable(MovableBlock block) {
  if (block != nullptr) GlobalUnlock(static_cast<HGLOBAL>(block));
}
void FreeMovable(MovableBlock block) {
  if (block != nullptr) GlobalFree(static_cast<HGLOBAL>(block));
}

}  // namespace platform
