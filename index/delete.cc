// Removing entries: closing the gap, freeing emptied pages up the path, and
// handing a page's new first key to the separator above it.
//
// The separator that replaces the removed first key is copied out of the page
// before anything else changes, and the page's new first entry gives up its
// key before the separator is rewritten: the rewrite may split the ancestor's
// page in a way that writes out the path below it, this page included.
#include "index/delete.h"

#include <cstring>

#include "index/entry_list.h"
#include "index/insert.h"
#include "pagestore/shadow.h"

namespace vrn {

namespace {

int32_t Corrupted(IndexOperation& op) { return FailWith(op, Failure::kFileCorrupted); }

// The page of `node` lost its first entry: its new first entry's key becomes
// the separator of the first ancestor whose cursor is not on a first entry.
int32_t HandKeyUp(IndexOperation& op, PathNode* node, uint8_t* end_of_run, bool noted) {
  uint8_t* const page = node->page->image;
  const bool leaf = IsLeafPointer(node->page_number);
  const int16_t key_length = EntryKeyLength(page, leaf);
  if (key_length < 0 || key_length > kMaxSeparator) return Corrupted(op);
  uint8_t key_bytes[kMaxSeparator];
  if (key_length > 0) std::memcpy(key_bytes, EntryKey(page, leaf), key_length);
  const FieldRef separator{key_bytes, key_length};

  int32_t child_pointer = node->page_number;
  PathNode* ancestor = node;
  while (ancestor->entry_offset == 0) {
    child_pointer = ancestor->page_number;
    PathNode* parent = ancestor->parent;
    if (parent == nullptr || parent->child != ancestor || parent->page == nullptr) {
      return Corrupted(op);  // no ancestor holds the removed key
    }
    ancestor = parent;
  }

  if (ShortenFirstEntry(page, end_of_run, &separator, node->page_number, op.failure) < 0) {
    return -1;
  }
  if (noted) NoteRelisting(node->page, leaf);
  // The raised count keeps the rewrite from choosing the split that writes
  // out the path below the ancestor before it has changed its own page.
  ++op.path_pins;
  const ChildPointerBytes pointer(child_pointer);
  return InsertEntry(op, 0, 0, ancestor, &separator, &pointer.ref);
}

}  // namespace

int32_t RemoveEntry(IndexOperation& op, PathNode* node) {
  // Each emptied page moves the removal one level up; the root never empties.
  for (int32_t level = 0; level < kMaxTreeDepth; ++level) {
    if (node->page == nullptr) return -1;
    const bool leaf = IsLeafPointer(node->page_number);
    const bool noted = HasEntryList(node->page);
    if (MakeWritable(node->page, op.failure) == nullptr) return -1;
    uint8_t* const page = node->page->image;
    uint8_t* const entry = page + node->entry_offset;
    if (EntryLength(entry) <= 0) return Corrupted(op);
    if (leaf && EntryKeyLength(entry, true) == kSentinelKeyLength) return Corrupted(op);

    uint8_t* const next = NextEntry(entry);
    const int32_t run = RunLength(next);
    std::memmove(entry, next, run);
    uint8_t* const end_of_run = entry + run;

    if (EntryLength(page) != 0) {
      if (node->entry_offset != 0) {
        if (noted) NoteRemoval(node->page, leaf, node->entry_offset);
        return 0;
      }
      return HandKeyUp(op, node, end_of_run, noted);
    }

    PageBuffer* emptied = node->page;
    node->page = nullptr;
    if (FreePage(emptied, op.failure) < 0) return -1;
    PathNode* parent = node->parent;
    if (parent == nullptr) return Corrupted(op);  // an emptied root
    if (parent->child != node) return -1;
    node = parent;
  }
  return Corrupted(op);
}

}  // namespace vrn
