// Replaces the C allocation functions with counting wrappers around the C
// library's own allocator, so a block's size is always malloc_usable_size of
// it, whichever function made it. glibc allows this replacement as long as
// malloc, free, calloc, realloc and the aligned variants are all provided;
// its internal allocations go through them too. Counts are atomic because
// some peers allocate from background threads. Under AddressSanitizer, whose
// runtime owns the allocator, nothing is replaced and the counts stay 0.
//
// Only the store's allocations count: a thread may switch its own counting
// off (BenchHeapCountThisThread), which the driver does for its own work
// (record orders, paths, reports) and undoes for the length of each store
// call. Threads a store starts always count. A block must be made and freed
// on the same side of the switch, or the live count drifts by its size.
#include "bench/heap_hook.h"

#include <errno.h>
#include <malloc.h>
#include <stddef.h>
#include <stdint.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

#ifndef BENCH_NO_HEAP_HOOK
static int64_t g_current;
static int64_t g_peak;
// Nonzero: this thread's allocations are not counted. Static TLS of the
// program itself, so reading it never allocates.
static __thread int g_uncounted;

static void Count(void* block, int sign) {
  if (block == NULL || g_uncounted) return;
  const int64_t size = (int64_t)malloc_usable_size(block) * sign;
  const int64_t now = __atomic_add_fetch(&g_current, size, __ATOMIC_RELAXED);
  int64_t peak = __atomic_load_n(&g_peak, __ATOMIC_RELAXED);
  while (now > peak &&
         !__atomic_compare_exchange_n(&g_peak, &peak, now, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
}

void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  Count(block, 1);
  return block;
}

void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  Count(block, 1);
  return block;
}

void* realloc(void* block, size_t size) {
  if (block == NULL) return malloc(size);
  const int64_t before = (int64_t)malloc_usable_size(block);
  void* moved = __libc_realloc(block, size);
  if (moved == NULL && size != 0) return NULL;  // the old block is still there
  if (!g_uncounted) __atomic_sub_fetch(&g_current, before, __ATOMIC_RELAXED);
  Count(moved, 1);
  return moved;
}

void free(void* block) {
  Count(block, -1);
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
  void* block = __libc_memalign(alignment, size);
  Count(block, 1);
  return block;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(size_t size) { return memalign(4096, size); }

void* pvalloc(size_t size) { return memalign(4096, (size + 4095) & ~(size_t)4095); }

void BenchHeapCountThisThread(int on) { g_uncounted = !on; }

#else
static int64_t g_current;
static int64_t g_peak;

void BenchHeapCountThisThread(int on) { (void)on; }
#endif

int64_t BenchHeapCurrent(void) { return __atomic_load_n(&g_current, __ATOMIC_RELAXED); }

int64_t BenchHeapPeak(void) { return __atomic_load_n(&g_peak, __ATOMIC_RELAXED); }

void BenchHeapResetPeak(void) { __atomic_store_n(&g_peak, BenchHeapCurrent(), __ATOMIC_RELAXED); }
