// Heap accounting of the benchmark process: the allocation functions are
// replaced (heap_hook.c) by ones that count the usable bytes of every live
// block, for every library in the process, and keep the high-water mark. The
// driver's own thread is counted only inside store calls.
#ifndef BENCH_HEAP_HOOK_H_
#define BENCH_HEAP_HOOK_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t BenchHeapCurrent(void);
int64_t BenchHeapPeak(void);
// Starts a new high-water mark from the bytes live now.
void BenchHeapResetPeak(void);
// Counts (on != 0) or leaves out the calling thread's allocations and frees
// from now on; every thread starts counted.
void BenchHeapCountThisThread(int on);

#ifdef __cplusplus
}
#endif

#endif  // BENCH_HEAP_HOOK_H_
