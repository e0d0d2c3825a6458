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
// The byte-order library's fill and exports are here; the collating library's
// lie beside its collation.
#include "api/database.h"
#include "api/exports.h"
#include "api/record_frame.h"
#include "api/shared_state.h"
#include "filter/record_filter.h"
#include "index/leaf_steps.h"
#include "index/search_path.h"
#include "pagestore/shadow.h"

namespace vrn {

namespace {

std::nullptr_t NotFound() {
  RecordFailure(kRecordNotFound);
  return nullptr;
}

std::nullptr_t Corrupted() {
  RecordFailure(kVrnFileCorrupted);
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

// The parent of a node that is not the root, when the link agrees both ways;
// null with "Vrn file corrupted" otherwise.
PathNode* CheckedParent(PathNode* node, int32_t db) {
  PathNode* parent = node->parent;
  if (parent == nullptr || parent->child != node || parent->database != db ||
      parent->page == nullptr) {
    return Corrupted();
  }
  return parent;
}

// Descends from `node` through `entry` to the child page; the child node, or
// null. The child must belong to the same database.
PathNode* DescendTo(PathNode* node, uint8_t* entry, int32_t db) {
  if (DescendLevel(node, entry) < 0) return nullptr;
  PathNode* child = node->child;
  if (child->database != db) return Corrupted();
  return child;
}

}  // namespace

RecordView* FillCommonFields(int32_t db, PathNode* node, uint8_t* entry) {
  g_databases[db].current_position = node;
  const auto key_length = static_cast<int16_t>(LoadLe16(entry + 2));
  if (key_length == kSentinelKeyLength) return NotFound();

  g_record_view.data.bytes = entry + 4 + key_length;
  g_record_view.data.length = static_cast<int16_t>(EntryLength(entry) - key_length - 4);
  g_record_view.record_date = 0;
  g_record_view.reserved = 0;

  const auto offset = static_cast<uint16_t>(entry - node->page->image);
  node->entry_offset = offset;
  if (offset != 0) {
    g_record_view.key.bytes = entry + 4;
    g_record_view.key.length = key_length;
    return &g_record_view;
  }
  // A first entry stores no key: it is the separator of the first ancestor
  // whose cursor is not on a first entry.
  PathNode* up = node;
  do {
    up = CheckedParent(up, db);
    if (up == nullptr) return nullptr;
  } while (up->entry_offset == 0);
  const uint8_t* separator = CursorEntry(up);
  g_record_view.key.bytes = separator + 2;
  g_record_view.key.length = static_cast<int16_t>(EntryLength(separator) - 6);
  return &g_record_view;
}

#if defined(VRN_FLAVOR_VRN)
// Byte order delivers the record as it is stored; the host's key is not read.
RecordView* DeliverRecord(int32_t db, PathNode* node, uint8_t* entry, const FieldRef* /*key*/) {
  if (FillCommonFields(db, node, entry) == nullptr) return nullptr;
  ClearFailure();
  return &g_record_view;
}
#endif

namespace {

// The walk off the end of a leaf: climbs to the first ancestor with a further
// entry and descends along first entries to the next leaf, whose node then has
// its cursor on its first entry. The leaf node reached; null at the end of the
// tree ("Record not found", the cursor left on the last terminator) or on a
// failure.
PathNode* EnterFollowingLeaf(int32_t db, PathNode* node) {
  PathNode* const root = g_databases[db].root_node;
  uint8_t* entry = nullptr;
  int32_t climbed = 0;
  do {
    if (node == root) return NotFound();
    node = CheckedParent(node, db);
    if (node == nullptr || ++climbed > kMaxTreeDepth) return Corrupted();
    entry = NextEntry(CursorEntry(node));
  } while (EntryLength(entry) == 0);
  do {
    node = DescendTo(node, entry, db);
    if (node == nullptr) return nullptr;
    entry = node->page->image;
    if (--climbed < 0) return Corrupted();  // deeper than the path came up
  } while (!IsLeafPointer(node->page_number));
  // The cursor moves to the page reached even when its first entry cannot
  // be delivered (a damaged page may begin with a sentinel): an offset left
  // over from the page before would not lie on an entry of this one.
  node->entry_offset = 0;
  return node;
}

RecordView* StepForward(int32_t db, const FieldRef* key) {
  PathNode* node = g_databases[db].current_position;
  if (!IsValidPosition(node)) {
    node = Position(db, nullptr, 2);
    if (node == nullptr) return nullptr;
  }
  while (true) {
    g_record_view.match_state = -1;
    uint8_t* entry = NextEntry(CursorEntry(node));
    node->entry_offset = static_cast<uint16_t>(entry - node->page->image);
    if (EntryLength(entry) == 0) {
      node = EnterFollowingLeaf(db, node);
      if (node == nullptr) return nullptr;
      entry = node->page->image;
    }
    if (DeliverRecord(db, node, entry, key) == nullptr) return nullptr;
    if (!FilterRejects(db)) return &g_record_view;
  }
}

RecordView* StepBack(int32_t db, const FieldRef* key) {
  g_record_view.match_state = 1;
  PathNode* node = g_databases[db].current_position;
  if (!IsValidPosition(node)) {
    // Without a position the walk starts at the last record, delivered
    // whether or not it passes the filter.
    node = Position(db, nullptr, -2);
    if (node == nullptr) return nullptr;
    return DeliverRecord(db, node, CursorEntry(node), key);
  }
  PathNode* const root = g_databases[db].root_node;
  uint8_t* target = CursorEntry(node);
  while (true) {
    uint8_t* entry = LeafEntryBefore(node, target);
    if (entry == nullptr) {
      int32_t climbed = 0;
      do {
        if (node == root) return NotFound();
        node = CheckedParent(node, db);
        if (node == nullptr || ++climbed > kMaxTreeDepth) return Corrupted();
        entry = BranchEntryBefore(node, CursorEntry(node));
      } while (entry == nullptr);
      PathNode* const top = node;
      do {
        node = DescendTo(node, entry, db);
        if (node == nullptr) return nullptr;
        entry =
            IsLeafPointer(node->page_number) ? LeafLastEntry(node) : LastEntry(node->page->image);
        if (entry == nullptr || --climbed < 0) return Corrupted();
      } while (!IsLeafPointer(node->page_number));
      KeepBranchIndexThroughDescent(top);
    }
    if (DeliverRecord(db, node, entry, key) == nullptr) return nullptr;
    if (!FilterRejects(db)) return &g_record_view;
    target = entry;
  }
}

RecordView* GetOnPath(int32_t db, const FieldRef* search_key, const FieldRef* host_key,
                      int32_t mode) {
  if (mode == 10 || mode == 11) mode = 0;
  if (!MakeActiveDatabase(db)) return nullptr;
  if (search_key == nullptr && (mode == 0 || mode == 1)) mode = 2;

  PathNode* node = Position(db, search_key, mode);
  if (node == nullptr) return nullptr;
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
    return StepForward(db, host_key);
  }

  if (DeliverRecord(db, node, entry, host_key) == nullptr) return nullptr;
  if (g_databases[db].filter_on == 0 || PassesFilter(db) == 1 || mode == 0) return &g_record_view;
  return mode == 1 ? StepForward(db, host_key) : StepBack(db, host_key);
}

// A failed retrieval may have met a failed flush of a path.
RecordView* NoteIfFailed(RecordView* view) {
  if (view == nullptr) NoteFailedCycles();
  return view;
}

}  // namespace

namespace {

// What a host sees of a store or delete (the match state and the last error
// message) is kept while the position is rebuilt under it; a failure's
// message is left in place.
struct KeptView {
  int16_t match_state = g_record_view.match_state;
  const char* message = LastFailure();
  bool Restore(bool placed) const {
    g_record_view.match_state = match_state;
    if (placed) g_shared.last_error = message;
    return placed;
  }
};

}  // namespace

bool RepositionAfterStore(int32_t db, const FieldRef* key, int32_t mode) {
  const KeptView kept;
  PathNode* node = Position(db, key, mode);
  if (node != nullptr) g_databases[db].current_position = node;
  return kept.Restore(node != nullptr);
}

bool PlaceOnFollowingEntry(int32_t db, const FieldRef* deleted_key) {
  const KeptView kept;
  PathNode* node = g_databases[db].current_position;
  if (node == nullptr || node->page == nullptr) {
    // The leaf was freed or written out: the entry that followed the deleted
    // one is the one after the last record before its key.
    node = Position(db, deleted_key, -1);
    if (node == nullptr) return kept.Restore(false);
    g_databases[db].current_position = node;
    node->entry_offset = static_cast<uint16_t>(NextEntry(CursorEntry(node)) - node->page->image);
  }
  if (EntryLength(CursorEntry(node)) != 0) return kept.Restore(true);
  // On a terminator the following entry begins the next leaf; at the end of
  // the tree the cursor stays on the last terminator.
  PathNode* next = EnterFollowingLeaf(db, node);
  if (next != nullptr) g_databases[db].current_position = next;
  return kept.Restore(next != nullptr || LastFailure() == kRecordNotFound);
}

namespace {

// RefuseFailedCycle, asked only when it can refuse: a cycle neither failed nor
// damaged is never refused and nothing is recorded for it.
bool RefusesWalk(int32_t db) {
  if (g_databases[db].cycle_failure == nullptr && !g_shadow[db].damaged) return false;
  return RefuseFailedCycle(db);
}

}  // namespace

RecordView* NextRecord(int32_t db, const FieldRef* key) {
  if (!MayWalk(db)) return nullptr;
  if (RefusesWalk(db)) return nullptr;
  return NoteIfFailed(StepForward(db, key));
}

RecordView* PrevRecord(int32_t db, const FieldRef* key) {
  if (!MayWalk(db)) return nullptr;
  if (RefusesWalk(db)) return nullptr;
  return NoteIfFailed(StepBack(db, key));
}

RecordView* GetRecord(int32_t db, const FieldRef* search_key, const FieldRef* host_key,
                      int32_t mode) {
  if (RefuseFailedCycle(db)) return nullptr;
  return NoteIfFailed(GetOnPath(db, search_key, host_key, mode));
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
