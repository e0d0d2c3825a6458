// Read-only databases beside a writer (api/read_only.h): following the file
// to its newest committed state, and the walk's position kept by key.
//
// The kept position of each database lives from the start of one read-only
// walk to the end of the same call; a call that does not walk never reads it.
#include "api/read_only.h"

#include <cstring>

#include "api/database.h"
#include "api/record_fill.h"
#include "api/shared_state.h"
#include "index/leaf_steps.h"
#include "index/node_page.h"
#include "index/search_path.h"
#include "pagestore/shadow.h"

namespace vrn {

namespace {

enum class Kept : uint8_t {
  kNothing,        // no position: a walk starts at an end
  kSentinel,       // on the sentinel record, before every key
  kAfterSentinel,  // on the terminator that follows the sentinel
  kOnKey,          // on the record of `key`
  kAfterKey,       // on the terminator that follows the record of `key`
};

struct KeptPosition {
  Kept kept;
  int16_t length;
  uint8_t key[kPageSize];
};

KeptPosition g_kept_positions[kDatabaseCount];

bool IsLeafNode(const PathNode* node) {
  return node != nullptr && node->page != nullptr && IsLeafPointer(node->page_number);
}

// The key of a leaf entry of `node`'s page: its own bytes, or for a page's
// first entry the separator above it. Null when the path cannot say.
const uint8_t* KeyOfEntry(int32_t db, PathNode* node, const uint8_t* entry, int16_t* length) {
  if (entry == node->page->image) return KeyOfFirstEntry(db, node, length);
  *length = static_cast<int16_t>(LoadLe16(entry + 2));
  return entry + 4;
}

// Drops every page of db's path below the root.
void DropPathBelowRoot(PathNode* root) {
  for (PathNode* node = root->child; node != nullptr; node = node->child) {
    if (node->page != nullptr) ReleasePage(node->page);
    node->page = nullptr;
    node->entry_offset = 0;
  }
}

}  // namespace

int32_t FollowCurrentState(int32_t db, Failure& failure) {
  const int32_t now = CurrentGenerationOf(db, failure);
  if (now == kNoGeneration) return -1;
  if (now == HandleGeneration(db)) return 0;
  PageBuffer* root_page = nullptr;
  if (TakeCurrentState(db, &root_page, failure) < 0) return -1;
  if (!IsSoundRootPage(root_page)) {
    ReleasePage(root_page);
    failure = Failure::kFileCorrupted;
    return -1;
  }
  DatabaseSlot& slot = g_databases[db];
  PathNode* root = slot.root_node;
  DropPathBelowRoot(root);
  ReleasePage(root->page);
  root->page = root_page;
  root->entry_offset = 0;
  slot.current_position = nullptr;
  return 1;
}

int32_t StateAtCallEnd(int32_t db, Failure& failure) {
  const int32_t now = CurrentGenerationOf(db, failure);
  if (now == kNoGeneration) return -1;
  return now == HandleGeneration(db) ? 0 : 1;
}

void KeepPositionKey(int32_t db) {
  KeptPosition& kept = g_kept_positions[db];
  kept.kept = Kept::kNothing;
  PathNode* node = g_databases[db].current_position;
  if (!IsLeafNode(node)) return;
  const uint8_t* entry = CursorEntry(node);
  bool after = false;
  if (EntryLength(entry) == 0) {  // a terminator: the gap after the entry before it
    entry = LeafEntryBefore(node, entry);
    if (entry == nullptr) return;
    after = true;
  }
  if (static_cast<int16_t>(LoadLe16(entry + 2)) == kSentinelKeyLength) {
    kept.kept = after ? Kept::kAfterSentinel : Kept::kSentinel;
    return;
  }
  int16_t length = 0;
  const uint8_t* key = KeyOfEntry(db, node, entry, &length);
  if (key == nullptr || length < 0 || length > kMaxSeparator) return;
  std::memcpy(kept.key, key, static_cast<size_t>(length));
  kept.length = length;
  kept.kept = after ? Kept::kAfterKey : Kept::kOnKey;
}

bool PlaceAtKeptPosition(IndexOperation& op, bool forward) {
  const int32_t db = op.database;
  const KeptPosition& kept = g_kept_positions[db];
  g_databases[db].current_position = nullptr;
  if (kept.kept == Kept::kNothing) return true;
  const bool by_key = kept.kept == Kept::kOnKey || kept.kept == Kept::kAfterKey;
  const FieldRef key{kept.key, kept.length};
  // On the key itself when it is there, else on the last record before it
  // (the sentinel when there is none).
  PathNode* node = Position(op, by_key ? &key : nullptr, 2);
  if (node == nullptr) return false;
  const bool on_kept_entry =
      kept.kept == Kept::kSentinel || (kept.kept == Kept::kOnKey && *op.match_state == 0);
  if (!forward && !on_kept_entry) {
    // A step back from the gap after that record delivers the record itself.
    uint8_t* entry = CursorEntry(node);
    node->entry_offset = static_cast<uint16_t>(NextEntry(entry) - node->page->image);
  }
  g_databases[db].current_position = node;
  return true;
}

}  // namespace vrn
