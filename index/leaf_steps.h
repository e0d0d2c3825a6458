// Finding the entry before another one. Entries link only forward, by their
// lengths, so the plain answer walks the page from its start. A backward walk
// asks it of the leaf it stands on at every step, and of the branch page above
// at every change of leaf; an entry index of each (the offsets of the page's
// entries, from one such walk) answers without walking.
//
// Invariants: every answer is the one the plain walk of the page's current
// bytes gives. Two indexes are kept, one of a leaf and one of a branch page,
// each for one path node and the buffer it holds. An index is used only while
// nothing can have changed what the buffer holds: the node is the one it was
// built on (a new node carries no tag), it holds the same buffer under the
// same page number, the slot has read no page since (every refill of a buffer
// is a read or an allocation) and no page of the slot has changed (every
// change, allocation or free raises the slot's change count). A page whose
// entries do not end before the end of the run is not indexed; it is walked.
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

// EntryBefore and LastEntry on the page a path node holds, through the index
// of a leaf or the index of a branch page (built when the one kept is not the
// node's). Requires: the node holds its page.
uint8_t* LeafEntryBefore(PathNode* leaf, const uint8_t* target);
uint8_t* LeafLastEntry(PathNode* leaf);
uint8_t* BranchEntryBefore(PathNode* branch, const uint8_t* target);

// Called after a descent from `branch` that followed BranchEntryBefore on it:
// the pages read below it went to other buffers, so its index stays valid
// unless a page of the slot changed.
void KeepBranchIndexThroughDescent(const PathNode* branch);

}  // namespace vrn

#endif  // INDEX_LEAF_STEPS_H_
