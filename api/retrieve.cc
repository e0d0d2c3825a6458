// Retrieval: get by key in five positioning modes, and the forward and
// backward walks from a database's position.
//
// The position is the leaf node of the database's search path; it can be
// stepped from while that node holds its page. Entries link only forward, by
// their lengths; a backward step finds the entry before the cursor through the
// entry indexes of index/leaf_steps.h. A walk that leaves a page climbs to the
// first ancestor with a further entry and descends from there. While the
// filter is on, the walks step past every record that fails it; an exact
// lookup (mode 0) is never filtered.
//
// Refusals of a database number that is not open, and the walks refused by
// the memory bound (more than 8 open, db not the active one), record nothing.
// A database whose update cycle has failed delivers nothing: its tree may
// hold a change that stopped half-way (api/database.h).
// The byte-order library's exports are here, the collating library's beside
// its collation; each library's record fill is its own (api/flavour.h).
#include "api/database.h"
#include "api/exports.h"
#include "api/flavour.h"
#include "api/read_only.h"
#include "api/record_fill.h"
#include "api/record_frame.h"
#include "api/shared_state.h"
#include "index/leaf_steps.h"
#include "index/search_path.h"
#include "pagestore/shadow.h"

namespace vrn {

namespace {

std::nullptr_t NotFound() {
  RecordFailure(kRecordNotFound);
  return nullptr;
}

// The end of a walk, or a failure below: its cause goes up in the operation.
std::nullptr_t FailWithNull(IndexOperation& op, Failure failure) {
  op.failure = failure;
  return nullptr;
}

// A failure of a lower layer reaches the host: its cause becomes the text.
std::nullptr_t Failed(const IndexOperation& op) {
  RecordFailure(op.failure);
  return nullptr;
}

// A walk that failed on a damaged tree whose leaves lie at different depths
// can leave the position's node holding a branch page; it is no position then.
bool IsValidPosition(const PathNode* leaf) {
  return leaf != nullptr && leaf->page != nullptr && IsLeafPointer(leaf->page_number);
}

bool FilterRejects(int32_t db) { return g_databases[db].filter_on != 0 && PassesFilter(db) == 0; }

// The walks run only on the active database while more than 8 are open.
bool MayWalk(int32_t db) {
  if (!IsOpenDatabase(db)) return false;
  return db == g_shared.active_database || g_shared.open_count <= kResidentPathLimit;
}

}  // namespace

const uint8_t* KeyOfFirstEntry(int32_t db, PathNode* node, int16_t* length) {
  // A first entry stores no key: it is the separator of the first ancestor
  // whose cursor is not on a first entry.
  PathNode* up = node;
  do {
    up = CheckedParent(up, db);
    if (up == nullptr) return nullptr;
  } while (up->entry_offset == 0);
  const uint8_t* separator = CursorEntry(up);
  *length = static_cast<int16_t>(EntryLength(separator) - 6);
  return separator + 2;
}

RecordView* FillKeyOfFirstEntry(int32_t db, PathNode* node) {
  int16_t length = 0;
  const uint8_t* key = KeyOfFirstEntry(db, node, &length);
  if (key == nullptr) {
    RecordFailure(kVrnFileCorrupted);
    NoteDamageMet(db, Failure::kFileCorrupted);
    return nullptr;
  }
  g_record_view.key.bytes = key;
  g_record_view.key.length = length;
  return &g_record_view;
}

namespace {

enum class Direction { kForward, kBack };

// The walk off one end of a leaf: climbs to the first ancestor with a further
// entry in the walk's direction and descends from there to the next leaf,
// along first entries going forward and last entries going back. The leaf
// node reached, with the entry to deliver in *entry; going forward its cursor
// is on its first entry. Null at the end of the tree (kRecordNotFound, the
// cursor left where it was) or on a failure (its cause in the operation).
PathNode* EnterNextLeaf(IndexOperation& op, PathNode* node, Direction direction, uint8_t** entry) {
  const bool forward = direction == Direction::kForward;
  const int32_t db = op.database;
  uint8_t* next = nullptr;
  int32_t climbed = 0;
  do {
    if (node == op.root) return FailWithNull(op, Failure::kRecordNotFound);
    node = CheckedParent(node, db);
    if (node == nullptr || ++climbed > kMaxTreeDepth) {
      return FailWithNull(op, Failure::kFileCorrupted);
    }
    if (forward) {
      next = NextEntry(CursorEntry(node));
      if (EntryLength(next) == 0) next = nullptr;
    } else {
      next = BranchEntryBefore(node, CursorEntry(node));
    }
  } while (next == nullptr);
  do {
    if (DescendLevel(op, node, next) < 0) return nullptr;
    node = node->child;
    if (node->database != db) return FailWithNull(op, Failure::kFileCorrupted);
    if (forward) {
      next = node->page->image;
    } else {
      next = IsLeafPointer(node->page_number) ? LeafLastEntry(node) : LastEntry(node->page->image);
    }
    // Deeper than the path came up.
    if (next == nullptr || --climbed < 0) return FailWithNull(op, Failure::kFileCorrupted);
  } while (!IsLeafPointer(node->page_number));
  if (forward) {
    // The cursor moves to the page reached even when its first entry cannot
    // be delivered (a damaged page may begin with a sentinel): an offset left
    // over from the page before would not lie on an entry of this one.
    node->entry_offset = 0;
  }
  *entry = next;
  return node;
}

// One walk, forward or back, from the database's position: the next record
// in that direction that passes the filter. Going forward the match state is
// -1 before each record is delivered; going back it is 1 before the first.
RecordView* Step(IndexOperation& op, const FieldRef* key, Direction direction) {
  const bool forward = direction == Direction::kForward;
  const int32_t db = op.database;
  if (!forward) *op.match_state = 1;
  PathNode* node = g_databases[db].current_position;
  // A delete that left the walk before the cursor's record: Next delivers it.
  bool deliver_cursor_record = forward && g_databases[db].before_cursor_record != 0;
  g_databases[db].before_cursor_record = 0;
  if (!IsValidPosition(node)) {
    deliver_cursor_record = false;
    node = Position(op, nullptr, forward ? 2 : -2);
    if (node == nullptr) return Failed(op);
    // Without a position a walk back starts at the last record, delivered
    // whether or not it passes the filter.
    if (!forward) return DeliverRecord(db, node, CursorEntry(node), key);
  }
  uint8_t* from = CursorEntry(node);
  deliver_cursor_record = deliver_cursor_record && EntryLength(from) != 0;
  while (true) {
    uint8_t* entry;
    if (deliver_cursor_record) {
      *op.match_state = -1;
      entry = from;
      deliver_cursor_record = false;
    } else if (forward) {
      *op.match_state = -1;
      entry = NextEntry(from);
      node->entry_offset = static_cast<uint16_t>(entry - node->page->image);
      if (EntryLength(entry) == 0) entry = nullptr;
    } else {
      entry = LeafEntryBefore(node, from);
    }
    if (entry == nullptr) {
      node = EnterNextLeaf(op, node, direction, &entry);
      if (node == nullptr) return Failed(op);
    }
    if (DeliverRecord(db, node, entry, key) == nullptr) return nullptr;
    if (!FilterRejects(db)) return &g_record_view;
    from = entry;
  }
}

RecordView* GetOnPath(IndexOperation& op, const FieldRef* search_key, const FieldRef* host_key,
                      int32_t mode) {
  const int32_t db = op.database;
  if (mode == 10 || mode == 11) mode = 0;
  if (!MakeActiveDatabase(db)) return FailWithNull(op, Failure::kMemoryAllocation);
  if (search_key == nullptr && (mode == 0 || mode == 1)) mode = 2;

  g_databases[db].before_cursor_record = 0;  // the positioning moves the cursor
  PathNode* node = Position(op, search_key, mode);
  if (node == nullptr) return Failed(op);
  if (node->database != db) return nullptr;
  if (mode < -2 || mode > 2) {
    RecordFailure(kInvalidLengthOrMode);
    return nullptr;
  }

  uint8_t* entry = CursorEntry(node);
  const bool sentinel = static_cast<int16_t>(LoadLe16(entry + 2)) == kSentinelKeyLength;
  if (mode == 0 && (g_record_view.match_state != 0 || sentinel)) return NotFound();
  if ((mode == -1 || mode == -2) && sentinel) return NotFound();
  if (mode == 2 || (mode == 1 && g_record_view.match_state != 0)) {
    // Positioning left the cursor on the equal key or the last smaller one (the
    // sentinel record when there is none); the step forward lands on the first
    // greater key.
    g_databases[db].current_position = node;
    return Step(op, host_key, Direction::kForward);
  }

  if (DeliverRecord(db, node, entry, host_key) == nullptr) return nullptr;
  if (g_databases[db].filter_on == 0 || PassesFilter(db) == 1 || mode == 0) return &g_record_view;
  return Step(op, host_key, mode == 1 ? Direction::kForward : Direction::kBack);
}

// A failed retrieval may have met a failed flush of a path, or damage.
RecordView* NoteIfFailed(RecordView* view, const IndexOperation& op) {
  if (view != nullptr) return view;
  NoteDamageMet(op.database, op.failure);
  NoteFailedCycles(op.failure);
  return nullptr;
}

}  // namespace

// The position is rebuilt in an operation of its own whose match state the
// host does not see; nothing is recorded unless a positioning fails.
bool RepositionAfterStore(int32_t db, const FieldRef* key, int32_t mode, Failure& failure) {
  int16_t unseen_match_state = 0;
  IndexOperation op = OperationOn(db, &unseen_match_state);
  PathNode* node = Position(op, key, mode);
  if (node == nullptr) {
    failure = op.failure;
    return false;
  }
  g_databases[db].current_position = node;
  return true;
}

bool PlaceOnFollowingEntry(int32_t db, const FieldRef* deleted_key, Failure& failure) {
  int16_t unseen_match_state = 0;
  IndexOperation op = OperationOn(db, &unseen_match_state);
  PathNode* node = g_databases[db].current_position;
  if (node == nullptr || node->page == nullptr) {
    // The leaf was freed or written out: the entry that followed the deleted
    // one is the one after the last record before its key.
    node = Position(op, deleted_key, -1);
    if (node == nullptr) {
      failure = op.failure;
      return false;
    }
    g_databases[db].current_position = node;
    node->entry_offset = static_cast<uint16_t>(NextEntry(CursorEntry(node)) - node->page->image);
  }
  if (EntryLength(CursorEntry(node)) != 0) return true;
  // On a terminator the following entry begins the next leaf; at the end of
  // the tree the cursor stays on the last terminator.
  uint8_t* entry = nullptr;
  PathNode* next = EnterNextLeaf(op, node, Direction::kForward, &entry);
  if (next != nullptr) g_databases[db].current_position = next;
  if (next != nullptr || op.failure == Failure::kRecordNotFound) return true;
  failure = op.failure;
  return false;
}

namespace {

// RefuseFailedCycle, asked only when it can refuse: a cycle neither failed nor
// damaged is never refused and nothing is recorded for it.
bool RefusesWalk(int32_t db) {
  if (g_databases[db].cycle_failure == nullptr && !IsCycleDamaged(db)) return false;
  return RefuseFailedCycle(db);
}

bool IsReadOnly(int32_t db) { return g_databases[db].open_mode == kOpenModeReadOnly; }

// A read-only database's retrieval in one committed state (api/read_only.h).
// `attempt(from_kept)` makes the call; from_kept says that the walk must first
// place its cursor by the position kept at the call's start.
template <typename Attempt>
RecordView* InOneCommittedState(int32_t db, Attempt attempt) {
  const char* const message = LastFailure();
  bool from_kept = false;
  for (int32_t attempts = 0; attempts < kStateAttempts; ++attempts) {
    RecordView* view = attempt(from_kept);
    // One look at the stamps, at the end, vouches for everything the call
    // read, also what earlier calls left in the path: the pages of the
    // handle's state change only after the state has stopped being current.
    Failure failure = Failure::kNone;
    const int32_t at_end = StateAtCallEnd(db, failure);
    if (at_end == 0) return view;
    RecordFailure(message);  // what the discarded attempt recorded goes with it
    if (at_end < 0) {        // what was read cannot be vouched for
      RecordFailure(failure);
      return nullptr;
    }
    if (FollowCurrentState(db, failure) < 0) {
      RecordFailure(failure);
      return nullptr;
    }
    from_kept = true;
  }
  // A writer that committed again during every attempt: nothing read can be
  // vouched for, and the file is not to blame.
  RecordFailure(message);
  return nullptr;
}

RecordView* StepRecord(int32_t db, const FieldRef* key, Direction direction) {
  if (!MayWalk(db)) return nullptr;
  if (RefusesWalk(db)) return nullptr;
  if (IsReadOnly(db)) {
    KeepPositionKey(db);
    return InOneCommittedState(db, [&](bool from_kept) -> RecordView* {
      IndexOperation op = OperationOn(db);
      if (from_kept && !PlaceAtKeptPosition(op, direction == Direction::kForward)) {
        return NoteIfFailed(Failed(op), op);
      }
      return NoteIfFailed(Step(op, key, direction), op);
    });
  }
  IndexOperation op = OperationOn(db);
  return NoteIfFailed(Step(op, key, direction), op);
}

}  // namespace

RecordView* NextRecord(int32_t db, const FieldRef* key) {
  return StepRecord(db, key, Direction::kForward);
}

RecordView* PrevRecord(int32_t db, const FieldRef* key) {
  return StepRecord(db, key, Direction::kBack);
}

RecordView* GetRecord(int32_t db, const FieldRef* search_key, const FieldRef* host_key,
                      int32_t mode) {
  if (RefuseFailedCycle(db)) return nullptr;
  if (IsReadOnly(db)) {
    return InOneCommittedState(db, [&](bool) -> RecordView* {
      IndexOperation op = OperationOn(db);
      return NoteIfFailed(GetOnPath(op, search_key, host_key, mode), op);
    });
  }
  IndexOperation op = OperationOn(db);
  return NoteIfFailed(GetOnPath(op, search_key, host_key, mode), op);
}

}  // namespace vrn

#if defined(VRN_FLAVOR_VRN)
VRN_EXPORT RecordView* VRNWEX_CALL VRN_EXPORT_NAME(Get)(int32_t db, const FieldRef* key,
                                                        int32_t mode) {
  if (!vrn::IsOpenDatabase(db)) return nullptr;
  // A key without bytes behind a non-zero length would be read during
  // positioning; it is refused like a number that is not open.
  if (key != nullptr && key->bytes == nullptr && key->length != 0) return nullptr;
  return vrn::GetRecord(db, key, key, mode);
}

VRN_EXPORT RecordView* VRNWEX_CALL VRN_EXPORT_NAME(Next)(int32_t db, const FieldRef* key) {
  return vrn::NextRecord(db, key);
}

VRN_EXPORT RecordView* VRNWEX_CALL VRN_EXPORT_NAME(Prev)(int32_t db, const FieldRef* key) {
  return vrn::PrevRecord(db, key);
}
#endif
