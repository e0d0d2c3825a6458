// Positioning a database's search path, and writing its pages back.
//
// Reading a damaged file must never crash or hang: every child pointer is
// checked against the file's pages in use and against the pages above it on
// the path before it is followed, the depth of a descent is bounded, and every
// page read passes CheckPage before its entries are used.
#include "index/search_path.h"

#include <cstdlib>

#include "index/descended_check.h"
#include "index/entry_list.h"
#include "pagestore/block_memory.h"
#include "pagestore/shadow.h"

namespace vrn {

namespace {

std::nullptr_t CorruptedNull(IndexOperation& op) {
  op.failure = Failure::kFileCorrupted;
  return nullptr;
}

int32_t PageOfPointer(int32_t c) { return c < 0 ? -c : c; }

// SearchPage with a key on a sound page: the entries after the first, one by
// one, while the key is greater.
uint8_t* WalkPage(IndexOperation& op, uint8_t* page, const FieldRef* key, int32_t mode, bool leaf);

// A child pointer can be followed when it names a node page in use that is not
// already on the path above.
bool IsFollowable(const PathNode* node, int32_t c) {
  if (c == 0 || c == INT32_MIN) return false;
  const int32_t page = PageOfPointer(c);
  if (page < 2 || page >= NextUnusedPage(node->database)) return false;
  for (const PathNode* up = node; up != nullptr; up = up->parent) {
    if (up->page != nullptr && PageNumberOf(up->page) == page) return false;
    if (PageOfPointer(up->page_number) == page) return false;
  }
  return true;
}

}  // namespace

PathNode* NewPathNode(PathNode* parent, int16_t db) {
  auto* node = static_cast<PathNode*>(AllocateZeroed(sizeof(PathNode)));
  if (node == nullptr) return nullptr;
  node->parent = parent;
  node->database = db;
  return node;
}

void FreePathChain(PathNode* node) {
  while (node != nullptr) {
    PathNode* child = node->child;
    FreeBlock(node);
    node = child;
  }
}

uint8_t* SearchPage(IndexOperation& op, PathNode* node, const FieldRef* key, int32_t mode) {
  uint8_t* page = node->page->image;
  if (EntryLength(page) <= 0) return CorruptedNull(op);
  if (key == nullptr) {
    if (mode == -1 || mode == -2) {
      *op.match_state = 1;
      uint8_t* last = page;
      for (uint8_t* e = NextEntry(page); EntryLength(e) != 0; e = NextEntry(e)) last = e;
      return last;
    }
    *op.match_state = -1;
    return page;
  }
  // A page is bisected by the entry list in its memo.
  const bool leaf = IsLeafPointer(node->page_number);
#if defined(VRN_CHECK_SEARCH)
  const int16_t state_before = *op.match_state;
  uint8_t* bisected = BisectListedPage(op, node->page, leaf, key, mode);
  VerifyEntryList(node->page);
  if (bisected == nullptr) return WalkPage(op, page, key, mode, leaf);
  const int16_t bisected_state = *op.match_state;
  *op.match_state = state_before;
  uint8_t* walked = WalkPage(op, page, key, mode, leaf);
  if (walked != bisected || *op.match_state != bisected_state) std::abort();
  return walked;
#else
  if (uint8_t* entry = BisectListedPage(op, node->page, leaf, key, mode); entry != nullptr) {
    return entry;
  }
#endif
  return WalkPage(op, page, key, mode, leaf);
}

namespace {

uint8_t* WalkPage(IndexOperation& op, uint8_t* page, const FieldRef* key, int32_t mode, bool leaf) {
  uint8_t* previous = page;
  for (uint8_t* e = NextEntry(page); EntryLength(e) != 0; e = NextEntry(e)) {
    const int16_t result = CompareKeys(op, key, EntryKey(e, leaf), EntryKeyLength(e, leaf));
    if (result > 0) {
      previous = e;
      continue;
    }
    if (result < 0) return previous;
    return mode == -2 ? previous : e;
  }
  return previous;
}

}  // namespace

int32_t DescendLevel(IndexOperation& op, PathNode* node, uint8_t* entry, Descent descent) {
  const auto offset = static_cast<uint16_t>(entry - node->page->image);
  PathNode* child = node->child;
  if (child == nullptr) {
    child = NewPathNode(node, node->database);
    if (child == nullptr) return -1;  // no cause: the caller names it
    node->child = child;
  } else if (child->page != nullptr) {
    if (node->entry_offset == offset) return 0;  // the path below is kept
    if (FlushPath(child, op.failure) < 0) return -1;
  }
  if (child->parent != node) return -1;
  // The child pointer must lie inside the run: the root page of a file being
  // opened is descended from before its own check.
  const int16_t length = EntryLength(entry);
  const int32_t pointer_at = offset + (length == kEdgeEntryLength ? 2 : length - 4);
  if (length < kEdgeEntryLength || pointer_at + 4 > kRunLimit) {
    return FailWith(op, Failure::kFileCorrupted);
  }

  node->entry_offset = offset;
  const int32_t c = GetChildPointer(node);
  child->page_number = c;
  if (!IsFollowable(node, c)) return FailWith(op, Failure::kFileCorrupted);
  child->page = c > 0 ? ReadBranchPage(node->database, c, op.failure)
                      : ReadLeafPage(node->database, -c, descent == Descent::kToChange, op.failure);
  if (child->page == nullptr) return -1;
  if (CheckDescendedPage(child->page, c, op.failure) < 0) {
    // A page that fails its check must not stay on the path, where the next
    // descent through the same entry would reuse it unchecked.
    ReleasePage(child->page);
    child->page = nullptr;
    return -1;
  }
  return 0;
}

PathNode* Position(IndexOperation& op, const FieldRef* key, int32_t mode, Descent descent) {
  *op.match_state = 1;
  PathNode* node = op.root;
  if (node == nullptr) return nullptr;
  int32_t depth = 1;
  do {
    uint8_t* entry =
        (*op.match_state != 0 || mode == -2) ? SearchPage(op, node, key, mode) : node->page->image;
    if (entry == nullptr) return nullptr;
    if (DescendLevel(op, node, entry, descent) < 0) return nullptr;
    node = node->child;
    if (++depth > kMaxTreeDepth) return CorruptedNull(op);
  } while (!IsLeafPointer(node->page_number));

  if (*op.match_state == 0 && mode != -2) {
    // An upper level met the key as a separator: the record is the first
    // entry of this leaf.
    node->entry_offset = 0;
    return node;
  }
  uint8_t* entry = SearchPage(op, node, key, mode);
  if (entry == nullptr) return nullptr;
  node->entry_offset = static_cast<uint16_t>(entry - node->page->image);
  return node;
}

PathNode* BuildEmptyTree(PathNode* root, Failure& failure) {
  PathNode* leaf = NewPathNode(root, root->database);
  if (leaf == nullptr) return nullptr;
  leaf->page_number = -1;
  root->child = leaf;
  leaf->page = AllocateNewPage(root->database, failure);
  if (leaf->page == nullptr) return nullptr;

  static const uint8_t kNoKeyBytes[1] = {0};
  const FieldRef no_key = {kNoKeyBytes, 0};

  uint8_t* root_image = root->page->image;
  const ChildPointerBytes placeholder(-1);
  uint8_t* end = BuildEntry(root_image, &no_key, &placeholder.ref, 0, 0);
  StoreLe16(end, 0);
  StoreLe16(root_image, static_cast<uint16_t>(kEdgeEntryLength));

  static const uint8_t kSentinelData[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const FieldRef sentinel_data = {kSentinelData, 4};
  uint8_t* leaf_image = leaf->page->image;
  end = BuildEntry(leaf_image, &no_key, &sentinel_data, -1, 0);
  StoreLe16(end, 0);
  StoreLe16(leaf_image + 2, static_cast<uint16_t>(kSentinelKeyLength));
  return leaf;
}

int32_t FlushPath(PathNode* node, Failure& failure) {
  if (node->page == nullptr) return 0;
  if (node->child != nullptr && FlushPath(node->child, failure) < 0) return -1;
  PathNode* parent = node->parent;
  if (parent == nullptr || parent->child != node || parent->page == nullptr) return -1;

  // The parent's pointer is brought up to date before the page is written: a
  // failed write then leaves the page on the path, dirty, under the number
  // its parent names, and the path stays whole.
  const int32_t n = PageNumberOf(node->page);
  const int32_t c = GetChildPointer(parent);
  const int32_t value = c < 0 ? -n : n;
  if (c != value) {
    const bool noted = HasEntryList(parent->page);
    if (MakeWritable(parent->page, failure) == nullptr) return -1;
    SetChildPointer(parent, value);
    if (noted) NoteUnmoved(parent->page);  // no entry and no key has moved
  }
  if (WriteAndRelease(node->page, failure) < 0) return -1;
  node->page = nullptr;
  return 0;
}

}  // namespace vrn
