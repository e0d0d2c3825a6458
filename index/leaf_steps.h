// Finding the entry before another one. Entries link only forward, by their
// lengths, so the plain answer walks the page from its start. A backward walk
// asks it of the leaf it stands on at every step, and of the branch page above
// at every change of leaf; the page's entry list (index/entry_list.h, kept in
// its memo) answers without walking.
//
// Invariant: every answer is the one the plain walk of the page's current
// bytes gives (checked builds compare the two at every call).
#ifndef INDEX_LEAF_STEPS_H_
#define INDEX_LEAF_STEPS_H_

#include <cstdint>

#include "index/node_page.h"

namespace vrn {

// The entry of `page` that starts last before `target`, or null when target
// is the page's first entry. The walk stops at the first length of 0 or less.
uint8_t* EntryBefore(uint8_t* page, const uint8_t* target);

// The last entry of a page, or null when the page holds none.
uint8_t* LastEntry(uint8_t* page);

// EntryBefore and LastEntry on the page a path node holds, through its entry
// list. Requires: the node holds its page.
uint8_t* LeafEntryBefore(PathNode* leaf, const uint8_t* target);
uint8_t* LeafLastEntry(PathNode* leaf);
uint8_t* BranchEntryBefore(PathNode* branch, const uint8_t* target);

}  // namespace vrn

#endif  // INDEX_LEAF_STEPS_H_
