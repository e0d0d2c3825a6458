// The frame's process-wide state: the 16 database slots, the one RecordView
// through which records are delivered, and the bookkeeping every exported
// operation shares (open count, active database, last error message, module
// handle, message buffer). Only the frame and the flavour parts above it
// (collate/, export/, filter/) include it; the filter reaches its settings and
// the delivered record through the calls below, not the tables. The index and
// the page store get what they need of it with each operation
// (index/operation.h).
//
// Invariants: a slot is free exactly when its root node is null; the active
// database is -1 or an open database; the last error message is null or one of
// the six failure texts (api/failure_text.h).
#ifndef API_SHARED_STATE_H_
#define API_SHARED_STATE_H_

#include <cstdint>

#include "api/failure_text.h"
#include "platform/platform.h"
#include "vrnwex_types.h"

namespace vrn {

struct PathNode;  // one level of a search path, owned by the index

inline constexpr int kDatabaseCount = 16;
inline constexpr int kAuthorSize = 24;  // 20 characters, a NUL and padding
inline constexpr int kMessageBufferSize = 512;

// The record filter's settings of one database. The frame keeps them with
// the slot; the filter (filter/) reaches them through FilterFieldsOf.
struct RecordFilterFields {
  char author[kAuthorSize];      // empty: any author
  int32_t since;                 // lower date bound (inclusive), 0: none
  int32_t before;                // upper date bound (inclusive), 0: none
  uint16_t accept_without_data;  // non-zero: records without a date pass
  int16_t filter_on;             // non-zero: retrieval applies the filter
};

// One database slot: its record filter's settings and the frame's own fields.
struct DatabaseSlot : RecordFilterFields {
  PathNode* root_node;         // null: the slot is free
  int16_t open_mode;           // 0x1020 create, 0x40 read-only, else update
  PathNode* current_position;  // leaf node from which Next and Prev continue
  // 1 when a delete left the cursor before the record under it (the deleted
  // record ended its page, and the walk stands on that page's terminator):
  // the next Next delivers that record itself. Any call that moves the
  // position clears it.
  int16_t before_cursor_record;
  // Null while the update cycle is sound; else the text of the failure that
  // stopped a change half-way. Such a cycle can only be discarded.
  const char* cycle_failure;
};

struct SharedState {
  int32_t open_count;
  int32_t active_database;  // -1 for none
  const char* last_error;   // null after a successful retrieval
  platform::ModuleHandle module;
  char message_buffer[kMessageBufferSize];
};

extern DatabaseSlot g_databases[kDatabaseCount];
extern RecordView g_record_view;
extern SharedState g_shared;

inline void RecordFailure(const char* text) { g_shared.last_error = text; }
// Records the failure's text; a failure without a cause leaves the message as
// it was.
inline void RecordFailure(Failure failure) {
  if (failure != Failure::kNone) g_shared.last_error = TextOf(failure);
}
inline void ClearFailure() { g_shared.last_error = nullptr; }
inline const char* LastFailure() { return g_shared.last_error; }

// True when db names a slot (0 to 15) whose database is open.
inline bool IsOpenDatabase(int32_t db) {
  return db >= 0 && db < kDatabaseCount && g_databases[db].root_node != nullptr;
}

// The frame's calls for the parts above it that need a piece of this state
// and no more. The record filter's settings of slot db (0 to 15, open or not):
inline RecordFilterFields& FilterFieldsOf(int32_t db) { return g_databases[db]; }
// The record the last fill delivered, as the filter tests it:
inline const RecordView& DeliveredRecord() { return g_record_view; }
// The library's own module, where its dialog resource is found:
inline platform::ModuleHandle LibraryModule() { return g_shared.module; }

// Load-time initialisation: on the first attach all slots are marked free and
// the module handle is kept; later attaches only count. Detaching writes
// nothing and closes nothing; the last one drops the mappings kept of closed
// files (platform::ForgetKeptMappings).
void OnProcessAttach(platform::ModuleHandle module);
void OnProcessDetach();

// Puts the whole frame back to its state right after loading (for tests that
// run several scenarios in one process).
void ResetSharedStateForTesting();

}  // namespace vrn

#endif  // API_SHARED_STATE_H_
