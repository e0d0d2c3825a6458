// The store operation: adds a record to an open database, or replaces the data
// of the record with the same key. The path is positioned on the key and the
// record handed to the insertion, which changes the pages by copy-on-write;
// nothing is committed here.
//
// Refusals that the frame cannot use (a number not open, a null FieldRef, a
// null byte pointer with a non-zero length, a read-only database) record no
// message and leave the active database alone; every later step runs with db
// as the active database. A successful store keeps the last error message. A
// store that fails once the insertion has begun to change pages fails the
// update cycle (api/database.h).
//
// What a store leaves in the RecordView: the match state that its positioning
// left (0 when the key was there and its record was replaced, else the last
// comparison's value); nothing else of the RecordView changes. A position
// rebuilt after a split does not touch the match state.
//
// StoreRecord is the part both libraries share; the byte-order library's
// export is here, the collating library's beside its collation.

#include "api/database.h"
#include "api/exports.h"
#include "api/record_frame.h"
#include "api/shared_state.h"
#include "index/insert.h"
#include "index/node_page.h"
#include "index/search_path.h"
#include "pagestore/shadow.h"

namespace vrn {

int32_t StoreRecord(int32_t db, const FieldRef* key, const FieldRef* data) {
  DatabaseSlot& slot = g_databases[db];
  if (RefuseFailedCycle(db)) return -1;
  if (!MakeActiveDatabase(db)) {
    NoteFailedCycles(Failure::kMemoryAllocation);
    return -1;
  }

  // Keys longer than the largest separator are refused too: once promoted, such
  // a key would fit beside no branch page's first entry.
  if (key->length < 0 || data->length < 0 || key->length + 4 > kMaxDataLength ||
      key->length > kMaxSeparator || data->length > kMaxDataLength) {
    RecordFailure(kInvalidLengthOrMode);
    return -1;
  }

  IndexOperation op = OperationOn(db);
  slot.before_cursor_record = 0;  // the positioning moves the cursor
  PathNode* leaf = Position(op, key, -1, Descent::kToChange);
  if (leaf == nullptr) {
    RecordFailure(op.failure);
    NoteDamageMet(db, op.failure);
    NoteFailedCycles(op.failure);
    return -1;
  }
  slot.current_position = leaf;

  // Position leaves match state 0 exactly when the key is there already.
  const int32_t insert = g_record_view.match_state != 0 ? 1 : 0;
  const int32_t create = slot.open_mode == kOpenModeCreate ? 1 : 0;
  const uint32_t changes_before = PageChangeCount(db);
  const uint32_t splits_before = g_split_count;
  const int32_t inserted = InsertEntry(op, insert, create, leaf, key, data);
  slot.root_node = op.root;  // a root split made a new root
  if (inserted < 0) {
    RecordFailure(op.failure);
    if (PageChangeCount(db) != changes_before) FailCycle(db, op.failure);
    NoteDamageMet(db, op.failure);
    NoteFailedCycles(op.failure);
    return -1;
  }
  // A walk goes on as if no page had split: from the record before a new one,
  // or from the replaced one.
  Failure failure = Failure::kNone;
  if ((g_split_count != splits_before || leaf->page == nullptr) &&
      !RepositionAfterStore(db, key, insert ? -2 : -1, failure)) {
    // The change is made but the path could not be placed again: the cycle
    // is failed rather than the failure left unreported.
    FailCycle(db, failure);
    return -1;
  }
  return insert;
}

}  // namespace vrn

#if defined(VRN_FLAVOR_VRN)
namespace {

// A length that is not 0 needs bytes behind it.
bool HasBytes(const FieldRef* field) { return field->bytes != nullptr || field->length == 0; }

}  // namespace

VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Store)(int32_t db, const FieldRef* key,
                                                      const FieldRef* data,
                                                      const char* /*extra_text*/,
                                                      int32_t /*extra_number*/) {
  using namespace vrn;
  if (!IsOpenDatabase(db) || key == nullptr || data == nullptr) return -1;
  if (!HasBytes(key) || !HasBytes(data)) return -1;
  if (g_databases[db].open_mode == kOpenModeReadOnly) return -1;
  return StoreRecord(db, key, data);
}
#endif
