// The delete operation: removes the record with exactly the given key from an
// open database. The path is positioned on the key as for storing and the leaf
// entry handed to the index's removal; nothing is committed here.
//
// Refusals that the frame cannot use (a number not open, a null FieldRef, a
// null byte pointer with a non-zero length, a read-only database) record no
// message and leave the active database alone. A successful delete keeps the
// last error message and leaves the RecordView as it was. A delete that fails
// once the removal has begun to change pages fails the update cycle
// (api/database.h). DeleteRecord is the part both libraries share.
#include "index/delete.h"

#include "api/database.h"
#include "api/exports.h"
#include "api/record_frame.h"
#include "api/shared_state.h"
#include "index/insert.h"
#include "index/search_path.h"
#include "pagestore/shadow.h"

namespace vrn {

int32_t DeleteRecord(int32_t db, const FieldRef* key) {
  if (RefuseFailedCycle(db)) return -1;
  if (!MakeActiveDatabase(db)) {
    NoteFailedCycles(Failure::kMemoryAllocation);
    return -1;
  }

  // No upper limit: a key longer than any stored one is simply not found.
  if (key->length < 0) {
    RecordFailure(kInvalidLengthOrMode);
    return -1;
  }

  IndexOperation op = OperationOn(db);
  g_databases[db].before_cursor_record = 0;  // the positioning moves the cursor
  PathNode* leaf = Position(op, key, -1, Descent::kToChange);
  if (leaf == nullptr) {
    RecordFailure(op.failure);
    NoteDamageMet(db, op.failure);
    NoteFailedCycles(op.failure);
    return -1;
  }
  g_databases[db].current_position = leaf;
  if (g_record_view.match_state != 0) {
    RecordFailure(kRecordNotFound);
    return -1;
  }
  // A record after the deleted one in its page takes its place under the
  // cursor, and Next steps past it. When none does, the cursor stands on the
  // page's terminator: Next delivers the first record of the following page.
  const bool ends_page = EntryLength(NextEntry(CursorEntry(leaf))) == 0;
  const uint32_t changes_before = PageChangeCount(db);
  const int32_t removed = RemoveEntry(op, leaf);
  g_databases[db].root_node = op.root;  // a separator handed up may split the root
  if (removed < 0) {
    RecordFailure(op.failure);
    if (PageChangeCount(db) != changes_before) FailCycle(db, op.failure);
    NoteDamageMet(db, op.failure);
    NoteFailedCycles(op.failure);
    return -1;
  }
  // The path goes on to the entry that followed the deleted one, also when it
  // lies in another page or the leaf was freed or written out. When the
  // deleted record ended its page, that entry is the first of the following
  // page, and the walk stands before it, as on the terminator.
  Failure failure = Failure::kNone;
  if (!PlaceOnFollowingEntry(db, key, failure)) {
    // The change is made but the path could not be placed again: the cycle
    // is failed rather than the failure left unreported.
    FailCycle(db, failure);
    return -1;
  }
  g_databases[db].before_cursor_record = ends_page ? 1 : 0;
  return 0;
}

}  // namespace vrn

#if defined(VRN_FLAVOR_VRN)
VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Delete)(int32_t db, const FieldRef* key) {
  using namespace vrn;
  if (!IsOpenDatabase(db) || key == nullptr) return -1;
  if (key->bytes == nullptr && key->length != 0) return -1;
  if (g_databases[db].open_mode == kOpenModeReadOnly) return -1;
  return DeleteRecord(db, key);
}
#endif
