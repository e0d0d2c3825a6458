// Read-only databases beside a writer in another process. The writer never
// changes a page of a committed state before its second commit after that
// state (pagestore/shadow.h), so a read-only call answers from one committed
// state: the one current at the call's start, which it first moves to when
// the file has moved on, provided that state is still current at the call's
// end. When it is not, the call is made again in the newest state, and what
// the discarded attempt delivered or recorded goes with it.
//
// A walk goes on from where it stood, by key: its position is kept as the key
// under the cursor (or the sentinel, or the gap after a key) at the call's
// start, and placed again by that key in a newer state. So a walk never
// repeats a record, never goes back, and skips none that every state held.
#ifndef API_READ_ONLY_H_
#define API_READ_ONLY_H_

#include <cstdint>

#include "index/operation.h"
#include "pagestore/failure.h"

namespace vrn {

// At a read-only call's start: when the file's current state is no longer the
// one db reads, db's path is dropped, the new state's root taken and its
// position forgotten (the walks place it again by the kept key). 0 when the
// state is the same, 1 when db moved to a newer one, -1 (with the cause) when
// the current state cannot be read.
int32_t FollowCurrentState(int32_t db, Failure& failure);

// At a read-only call's end: 0 when the state db read is still current, 1
// when the file has moved on, -1 when that cannot be read (no cause).
int32_t StateAtCallEnd(int32_t db);

// Keeps db's position by key, before a walk moves it.
void KeepPositionKey(int32_t db);

// Places db's cursor at the kept position for a step forward or back: on the
// key kept when it is still there, else on the record before the gap it left
// (going back, just after that record). The leaf node, or null with the
// cause in the operation; with no position kept, the position is cleared and
// the step starts as without one.
bool PlaceAtKeptPosition(IndexOperation& op, bool forward);

}  // namespace vrn

#endif  // API_READ_ONLY_H_
