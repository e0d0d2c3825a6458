// The record operations' frame that both libraries share, below their own
// argument checks: store, delete and the retrieval walks. The byte-order
// library exports them almost directly; the collating library expands keys
// first and delivers records with their attributes and match lengths.
#ifndef API_RECORD_FRAME_H_
#define API_RECORD_FRAME_H_

#include <cstdint>

#include "api/flavour.h"
#include "index/node_page.h"

namespace vrn {

// Store and delete from the active-database rule on. Requires: db open and
// not read-only, key and data non-null with bytes behind their lengths.
int32_t StoreRecord(int32_t db, const FieldRef* key, const FieldRef* data);
int32_t DeleteRecord(int32_t db, const FieldRef* key);

// Retrieval from the mode mapping on: `search_key` (null: none) is the key
// positioning compares, `host_key` the caller's key handed to the delivery
// and to the walks. Requires: db open.
RecordView* GetRecord(int32_t db, const FieldRef* search_key, const FieldRef* host_key,
                      int32_t mode);
// Rebuild the position a store or delete leaves when a split moved the
// cursor's entry away or the path below was written out, so that a walk goes
// on as if the pages had not changed. The match state and the last error
// message stay as they were; false, with the cause in `failure`, when a
// positioning failed.
//
// After a store: the path positioned on the key again with `mode` (-2: on the
// record before a new one, or the sentinel; -1: on the replaced record).
bool RepositionAfterStore(int32_t db, const FieldRef* key, int32_t mode, Failure& failure);
// After a delete: the cursor on the entry that followed the deleted one in
// key order, in whatever page it lies, or on the last terminator when none
// did. When the deleted record ended its page, the delete then marks the walk
// as standing before that entry (DatabaseSlot::before_cursor_record), as it
// would on the terminator of the deleted record's page.
bool PlaceOnFollowingEntry(int32_t db, const FieldRef* deleted_key, Failure& failure);

// The walks. Requires nothing of db.
RecordView* NextRecord(int32_t db, const FieldRef* host_key);
RecordView* PrevRecord(int32_t db, const FieldRef* host_key);

}  // namespace vrn

#endif  // API_RECORD_FRAME_H_
