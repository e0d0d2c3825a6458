// Read-only databases beside a writer in another process. The writer never
// changes a page of a committed state before its second commit after that
// state (pagestore/shadow.h), so whatever a read-only handle read of its
// state, in this call or an earlier one, is that state's as long as the state
// is current. A call therefore looks at the header stamps once, at its end:
// when the state the handle reads is still current, the answer comes from a
// state current during the call. When it is not, the handle moves to the
// newest state and the call is made again there; what the discarded attempt
// delivered or recorded goes with it (it may have read pages a writer was
// reusing).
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

// When the file's current state is no longer the one db reads: db's path is
// dropped, the new state's root taken and its position forgotten (the walks
// place it again by the kept key). 0 when the state is the same, 1 when db
// moved to a newer one, -1 (with the cause) when the current state cannot be
// read.
int32_t FollowCurrentState(int32_t db, Failure& failure);

// At a read-only call's end: 0 when the state db read is still current, 1
// when the file has moved on, -1 when that cannot be read (with the cause,
// when the read names one).
int32_t StateAtCallEnd(int32_t db, Failure& failure);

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
