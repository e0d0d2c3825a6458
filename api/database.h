// Opening and closing databases, and the memory bound the record operations
// share: while more than 8 databases are open only the active one keeps its
// search path below the root in memory.
#ifndef API_DATABASE_H_
#define API_DATABASE_H_

#include <cstdint>

#include "api/key_order.h"
#include "api/shared_state.h"
#include "index/operation.h"
#include "pagestore/file_slots.h"

namespace vrn {

inline constexpr int32_t kResidentPathLimit = 8;

// The index operation on db's tree for one call: the library's key order, the
// match state in the RecordView (or at `match_state` for a call whose match
// state the host must not see).
inline IndexOperation OperationOn(int32_t db, int16_t* match_state = &g_record_view.match_state) {
  return IndexOperation{g_databases[db].root_node,
                        static_cast<int16_t>(db),
                        kLibraryKeyOrder,
                        match_state,
                        0,
                        Failure::kNone};
}

// Whether a root page is sound and begins with the edge entry of a branch
// page.
bool IsSoundRootPage(PageBuffer* page);

// Writes out the active database's path below the root and makes no database
// active: 1 when none was active, 0 on success, -1 with "Memory allocation
// error" when the flush failed.
int32_t FlushActiveDatabase();

// The active-database rule of Get, Store and Delete: when db is not the active
// database and more than 8 are open, the active one is flushed first. Then db
// becomes the active database. false when the flush failed.
bool MakeActiveDatabase(int32_t db);

// A failed update cycle. A store or delete that fails after it has begun to
// change pages, or a page-store operation that fails after it has renumbered
// a page or changed a list, leaves a tree or lists that must never be
// committed. From then on every store, delete and retrieval on that database
// is refused with the text of the failure that broke the cycle, and a close
// with commit discards instead and fails. Failures that changed nothing
// (refused arguments, "Record not found", a read or an allocation that failed
// before the first page was touched) leave the cycle usable.

// True, with the failure's text recorded, when db's cycle has failed.
bool RefuseFailedCycle(int32_t db);

// After a failed call: marks the cycle of every open database whose page
// store reports a half-done change as failed, with `cause`.
void NoteFailedCycles(Failure cause);

// After a failed call on db: damage met by a cycle that has changed pages
// fails it, whatever the call was. Its changes may rest on pages that are not
// what they seem, and a commit must not build on them.
void NoteDamageMet(int32_t db, Failure cause);

// Marks db's cycle as failed with `cause` (an I/O, memory or damage failure;
// any other, or none, counts as "Memory allocation error") and records its
// text.
void FailCycle(int32_t db, Failure cause);

}  // namespace vrn

#endif  // API_DATABASE_H_
