// The entry indexes of the pages a backward walk stands on, and the plain
// walks they stand in for.
//
// An index lists the offsets of the entries the plain walk meets, followed by
// the offset where it stopped (the terminator). Offsets ascend strictly, every
// length walked being positive, so the entry before an offset t is the last
// listed entry below t, which is exactly where the plain walk from the page's
// start stops short of t.
#include "index/leaf_steps.h"

#include "pagestore/file_slots.h"
#include "pagestore/shadow.h"

namespace vrn {

uint8_t* EntryBefore(uint8_t* page, const uint8_t* target) {
  uint8_t* before = nullptr;
  for (uint8_t* e = page; e < target && EntryLength(e) > 0; e = NextEntry(e)) before = e;
  return before;
}

uint8_t* LastEntry(uint8_t* page) {
  if (EntryLength(page) <= 0) return nullptr;
  uint8_t* last = page;
  for (uint8_t* e = NextEntry(page); EntryLength(e) > 0; e = NextEntry(e)) last = e;
  return last;
}

namespace {

// Every entry the walk meets takes 2 bytes or more and starts before the end
// of the run.
constexpr int32_t kMaxIndexedEntries = kRunLimit / 2;

struct EntryIndex {
  // What the index was built on; node null: no index.
  const PathNode* node;
  const PageBuffer* buffer;
  uint32_t tag;
  int32_t page_number;
  // The slot's counters as they stood, and where they are kept.
  int32_t read_count;
  uint32_t change_count;
  const int32_t* reads;
  const uint32_t* changes;
  int32_t count;  // entries listed; offsets[count] is the terminator
  int32_t hint;   // position of the entry handed out last, 0..count
  uint16_t offsets[kMaxIndexedEntries + 1];
};

EntryIndex g_leaf_index;
EntryIndex g_branch_index;
uint32_t g_last_tag;

// The index is of the node's page as it is, reads of the slot aside. (The
// node, told by its tag, keeps the slot it was built for.)
inline bool HoldsSameBuffer(const EntryIndex& x, const PathNode* node) {
  return x.node == node && x.tag == node->steps_tag && x.buffer == node->page &&
         x.page_number == PageNumberOf(node->page) && x.change_count == *x.changes;
}

inline bool IsCurrent(const EntryIndex& x, const PathNode* node) {
  return HoldsSameBuffer(x, node) && x.read_count == *x.reads;
}

// Walks the node's page once and lists its entries; false (and no index)
// when the walk does not stop before the end of the run.
bool Build(EntryIndex& x, PathNode* node) {
  x.node = nullptr;
  const uint8_t* page = node->page->image;
  int32_t count = 0;
  int32_t offset = 0;
  while (offset < kRunLimit) {
    const int16_t length = EntryLength(page + offset);
    if (length <= 0) break;
    x.offsets[count++] = static_cast<uint16_t>(offset);
    offset += (length + 1) & ~1;
  }
  if (offset >= kRunLimit) return false;
  x.offsets[count] = static_cast<uint16_t>(offset);
  x.count = count;
  x.hint = count;
  if (++g_last_tag == 0) g_last_tag = 1;
  node->steps_tag = g_last_tag;
  x.tag = g_last_tag;
  x.node = node;
  x.buffer = node->page;
  x.page_number = PageNumberOf(node->page);
  x.reads = PageReadCounter(node->database);
  x.changes = PageChangeCounter(node->database);
  x.read_count = *x.reads;
  x.change_count = *x.changes;
  return true;
}

// The entry at `position` of the index (null for -1), remembered as the one
// handed out last.
uint8_t* Answer(EntryIndex& x, PathNode* node, int32_t position) {
  if (position < 0) {
    x.hint = 0;
    return nullptr;
  }
  x.hint = position;
  return node->page->image + x.offsets[position];
}

}  // namespace

namespace {

uint8_t* EntryBeforeThrough(EntryIndex& x, PathNode* node, const uint8_t* target) {
  if (!IsCurrent(x, node) && !Build(x, node)) return EntryBefore(node->page->image, target);
  const int64_t t = target - node->page->image;
  // A backward walk asks for the entry before the one handed out last; a
  // forward step in between moves the cursor one entry on.
  if (x.offsets[x.hint] == t) return Answer(x, node, x.hint - 1);
  if (x.hint < x.count && x.offsets[x.hint + 1] == t) return Answer(x, node, x.hint);
  // The first listed entry at or after t, among the count entries.
  int32_t low = 0;
  int32_t high = x.count;
  while (low < high) {
    const int32_t middle = (low + high) / 2;
    if (x.offsets[middle] < t) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return Answer(x, node, low - 1);
}

}  // namespace

uint8_t* LeafEntryBefore(PathNode* leaf, const uint8_t* target) {
  return EntryBeforeThrough(g_leaf_index, leaf, target);
}

uint8_t* LeafLastEntry(PathNode* leaf) {
  EntryIndex& x = g_leaf_index;
  if (!IsCurrent(x, leaf) && !Build(x, leaf)) return LastEntry(leaf->page->image);
  return Answer(x, leaf, x.count - 1);
}

uint8_t* BranchEntryBefore(PathNode* branch, const uint8_t* target) {
  return EntryBeforeThrough(g_branch_index, branch, target);
}

void KeepBranchIndexThroughDescent(const PathNode* branch) {
  EntryIndex& x = g_branch_index;
  if (HoldsSameBuffer(x, branch)) x.read_count = *x.reads;
}

}  // namespace vrn
