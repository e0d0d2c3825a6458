// The entry index of the leaf a backward walk stands on, and the plain walks
// it stands in for.
//
// The index lists the offsets of the entries the plain walk meets, followed
// by the offset where it stopped (the terminator). Offsets ascend strictly,
// every length walked being positive, so the entry before an offset t is the
// last listed entry below t, which is exactly where the plain walk from the
// page's start stops short of t.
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
  int32_t read_count;
  uint32_t change_count;
  int32_t count;  // entries listed; offsets[count] is the terminator
  int32_t hint;   // position of the entry handed out last, 0..count
  uint16_t offsets[kMaxIndexedEntries + 1];
};

EntryIndex g_index;
uint32_t g_last_tag;

bool IsCurrent(const PathNode* leaf) {
  const EntryIndex& x = g_index;
  return x.node == leaf && x.tag == leaf->steps_tag && x.buffer == leaf->page &&
         x.page_number == PageNumberOf(leaf->page) &&
         x.read_count == g_file_slots[leaf->database].counters.read_count &&
         x.change_count == g_shadow[leaf->database].change_count;
}

// Walks the leaf's page once and lists its entries; false (and no index) when
// the walk does not stop before the end of the run.
bool Build(PathNode* leaf) {
  EntryIndex& x = g_index;
  x.node = nullptr;
  const uint8_t* page = leaf->page->image;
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
  leaf->steps_tag = g_last_tag;
  x.tag = g_last_tag;
  x.node = leaf;
  x.buffer = leaf->page;
  x.page_number = PageNumberOf(leaf->page);
  x.read_count = g_file_slots[leaf->database].counters.read_count;
  x.change_count = g_shadow[leaf->database].change_count;
  return true;
}

// The entry at `position` of the index (null for -1), remembered as the one
// handed out last.
uint8_t* Answer(PathNode* leaf, int32_t position) {
  if (position < 0) {
    g_index.hint = 0;
    return nullptr;
  }
  g_index.hint = position;
  return leaf->page->image + g_index.offsets[position];
}

}  // namespace

uint8_t* LeafEntryBefore(PathNode* leaf, const uint8_t* target) {
  if (!IsCurrent(leaf) && !Build(leaf)) return EntryBefore(leaf->page->image, target);
  const EntryIndex& x = g_index;
  const int64_t t = target - leaf->page->image;
  // A backward walk asks for the entry before the one handed out last; a
  // forward step in between moves the cursor one entry on.
  if (x.offsets[x.hint] == t) return Answer(leaf, x.hint - 1);
  if (x.hint < x.count && x.offsets[x.hint + 1] == t) return Answer(leaf, x.hint);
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
  return Answer(leaf, low - 1);
}

uint8_t* LeafLastEntry(PathNode* leaf) {
  if (!IsCurrent(leaf) && !Build(leaf)) return LastEntry(leaf->page->image);
  return Answer(leaf, g_index.count - 1);
}

}  // namespace vrn
