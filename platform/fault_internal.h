// The fault plan as the public wrappers consult it: each wrapper counts its
// call here first and learns whether to fail, go ahead, or (for writes and
// syncs once the simulated power is gone) pretend to have done the work.
// With no plan armed a call is only counted (an atomic increment, no lock);
// while a plan is armed counting and deciding happen under one lock.
#ifndef PLATFORM_FAULT_INTERNAL_H_
#define PLATFORM_FAULT_INTERNAL_H_

#include <climits>
#include <cstdint>

#include "platform/platform.h"

namespace platform::fault_internal {

// The error code an open that the plan fails leaves in the record (the
// system's code for an I/O failure; defined by the system's file layer).
extern const uint16_t kInjectedOpenError;

// The arguments a positioned read or write accepts.
inline bool ValidTransfer(FileHandle file, int64_t offset, const void* buffer, int32_t count) {
  return file >= 0 && offset >= 0 && count >= 0 && (count == 0 || buffer != nullptr) &&
         offset <= INT64_MAX - count;
}

// Whether a fault plan is armed.
bool FaultsArmed();

// Counts one open, read or allocation; true when the armed plan makes this
// call fail.
bool CountCallAndCheck(FaultKind kind);

enum class WriteAction {
  kPerform,  // write as asked
  kFail,     // report failure, write nothing
  kDrop,     // write nothing, report the whole count as written
  kTear,     // write only the first `stored_bytes`, report the whole count
};
struct WriteDecision {
  WriteAction action;
  int32_t stored_bytes;  // for kTear: 0 to count
};
WriteDecision CountWrite(int32_t count);

enum class SyncAction {
  kPerform,  // flush as asked
  kFail,     // report failure
  kSkip,     // the simulated power is gone: report success, flush nothing
};
SyncAction CountSync();

}  // namespace platform::fault_internal

#endif  // PLATFORM_FAULT_INTERNAL_H_
