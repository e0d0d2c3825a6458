// The plain walks a backward walk stands on, and the answers of the entry
// list in their place.
#include "index/leaf_steps.h"

#include <cstdlib>

#include "index/entry_list.h"

namespace vrn {

// Finds the entry before a given address, or the last entry of a page, in two ways: by stepping
// forward over the entry lengths from the page start, and by asking the page's entry list. The
// path-node functions return the list's answer; with VRN_CHECK_SEARCH defined they also run the
// walk and abort when the two pointers differ.
uint8_t* EntryBefore(uint8_t* page, const uint8_t* target) {
  uint8_t* before = nullptr;
  // With entries at 0, 8 and 20 and a target at 20, `before` ends at 8.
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

uint8_t* NodeEntryBefore(PathNode* node, const uint8_t* target) {
  uint8_t* entry = ListedEntryBefore(node->page, target);
#if defined(VRN_CHECK_SEARCH)
  if (entry != EntryBefore(node->page->image, target)) std::abort();
#endif
  return entry;
}

}  // namespace

uint8_t* LeafEntryBefore(PathNode* leaf, const uint8_t* target) {
  return NodeEntryBefore(leaf, target);
}

uint8_t* LeafLastEntry(PathNode* leaf) {
  uint8_t* entry = ListedLastEntry(leaf->page);
#if defined(VRN_CHECK_SEARCH)
  if (entry != LastEntry(leaf->page->image)) std::abort();
#endif
  return entry;
}

uint8_t* BranchEntryBefore(PathNode* branch, const uint8_t* target) {
  return NodeEntryBefore(branch, target);
}

}  // namespace vrn
