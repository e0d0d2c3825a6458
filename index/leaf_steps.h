// Finding the entry before another one. Entries link only forward, by their
// lengths, so the plain answer walks the page from its start. For the leaf a
// backward walk stands on, an entry index (the offsets of the leaf's entries,
// from one such walk) answers in constant time instead.
//
// Invariants: every answer is the one the plain walk of the page's current
// bytes gives. One index is kept, for one leaf node and the buffer it holds;
// it is used only while nothing can have changed what the buffer holds: the
// node is the one it was built on (a new node carries no tag), it holds the
// same buffer under the same page number, the slot has read no page since
// (every refill of a buffer is a read or an allocation) and no page of the
// slot has changed (every change, allocation or free raises the slot's change
// count). A page whose entries do not end before the end of the run is not
// indexed; it is walked.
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

// EntryBefore and LastEntry on the page of a leaf node, through the entry
// index (built when the one kept is not the leaf's). Requires: the node holds
// its page.
uint8_t* LeafEntryBefore(PathNode* leaf, const uint8_t* target);
uint8_t* LeafLastEntry(PathNode* leaf);

}  // namespace vrn

#endif  // INDEX_LEAF_STEPS_H_
