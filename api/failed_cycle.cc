// Failed update cycles: which failures break a cycle, and the refusals that
// follow. The page store tells when its lists no longer account for every
// page (ShadowState::damaged); the record operations tell when a change they
// had begun stopped half-way. The text kept is the one the failure recorded
// (an I/O, memory or damage text), or "Memory allocation error" when it
// recorded none.
#include "api/database.h"
#include "api/shared_state.h"
#include "pagestore/shadow.h"

namespace vrn {

namespace {

bool HasUpdateCycle(int32_t db) {
  return IsOpenDatabase(db) && g_databases[db].open_mode != kOpenModeReadOnly;
}

}  // namespace

void FailCycle(int32_t db) {
  DatabaseSlot& slot = g_databases[db];
  if (!HasUpdateCycle(db) || slot.cycle_failure != nullptr) return;
  // A failure that records no text of its own leaves an older message, which
  // may say something else entirely.
  const char* text = LastFailure();
  const bool names_failure =
      text == kOpenFileError || text == kMemoryAllocationError || text == kVrnFileCorrupted;
  slot.cycle_failure = names_failure ? text : kMemoryAllocationError;
  RecordFailure(slot.cycle_failure);
}

void NoteFailedCycles() {
  for (int32_t db = 0; db < kDatabaseCount; ++db) {
    if (HasUpdateCycle(db) && g_shadow[db].damaged) FailCycle(db);
  }
}

bool RefuseFailedCycle(int32_t db) {
  if (!HasUpdateCycle(db)) return false;
  if (g_shadow[db].damaged) FailCycle(db);
  const char* failure = g_databases[db].cycle_failure;
  if (failure == nullptr) return false;
  RecordFailure(failure);
  return true;
}

}  // namespace vrn
