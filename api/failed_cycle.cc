// Failed update cycles: which failures break a cycle, and the refusals that
// follow. The page store tells when its lists no longer account for every
// page (IsCycleDamaged); the record operations tell when a change they had
// begun stopped half-way. The text kept is the one of the failure's cause (an
// I/O, memory or damage failure), or "Memory allocation error" for any other
// cause or none.
#include "api/database.h"
#include "api/shared_state.h"
#include "pagestore/shadow.h"

namespace vrn {

namespace {

bool HasUpdateCycle(int32_t db) {
  return IsOpenDatabase(db) && g_databases[db].open_mode != kOpenModeReadOnly;
}

}  // namespace

void FailCycle(int32_t db, Failure cause) {
  DatabaseSlot& slot = g_databases[db];
  if (!HasUpdateCycle(db) || slot.cycle_failure != nullptr) return;
  const bool names_failure = cause == Failure::kOpenFile || cause == Failure::kMemoryAllocation ||
                             cause == Failure::kFileCorrupted;
  slot.cycle_failure = TextOf(names_failure ? cause : Failure::kMemoryAllocation);
  RecordFailure(slot.cycle_failure);
}

void NoteFailedCycles(Failure cause) {
  for (int32_t db = 0; db < kDatabaseCount; ++db) {
    if (HasUpdateCycle(db) && IsCycleDamaged(db)) FailCycle(db, cause);
  }
}

void NoteDamageMet(int32_t db, Failure cause) {
  if (cause == Failure::kFileCorrupted && HasUpdateCycle(db) && PageChangeCount(db) != 0) {
    FailCycle(db, cause);
  }
}

bool RefuseFailedCycle(int32_t db) {
  if (!HasUpdateCycle(db)) return false;
  // Damage is noted by the call that caused it; one not noted has no cause.
  if (IsCycleDamaged(db)) FailCycle(db, Failure::kNone);
  const char* failure = g_databases[db].cycle_failure;
  if (failure == nullptr) return false;
  RecordFailure(failure);
  return true;
}

}  // namespace vrn
