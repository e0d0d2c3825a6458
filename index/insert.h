// Insertion and node split. InsertEntry puts one entry into the page of a path
// node, after the cursor entry or in its place; when the page overflows it
// splits by bytes, writes the new page at once and promotes a separator into
// the parent, up to a new root. In create mode pages are packed full instead of
// halved.
#ifndef INDEX_INSERT_H_
#define INDEX_INSERT_H_

#include <cstdint>

#include "index/node_page.h"
#include "index/operation.h"

namespace vrn {

// Raised by every page split: a caller compares two readings to learn whether
// the cursor's entry may have moved.
extern uint32_t g_split_count;

// How often each way of splitting was taken, for leaf pages ([0]) and branch
// pages ([1]), since the process started. Only tests and statistics read it.
enum SplitWay : int32_t {
  kSplitKeep,
  kSplitMove,
  kSplitThreePages,
  kSplitBeforeInsertionPoint,
  kSplitInsideRun,
  kSplitWayCount
};
extern int64_t g_split_counts[2][kSplitWayCount];

// 0 or -1. insert != 0: after the cursor entry; 0: in its place. A root split
// puts the new root node in op.root.
int32_t InsertEntry(IndexOperation& op, int32_t insert, int32_t create, PathNode* node,
                    const FieldRef* key, const FieldRef* data);

// Shortens Q's first entry, writes Q and inserts the separator into the
// node's parent (making a new root when the node is the root); 0 or -1. The
// separator may lie in any page buffer: it is copied before anything changes,
// and the copy is what the levels above receive.
int32_t PromoteSeparator(IndexOperation& op, PathNode* node, PageBuffer* q, uint8_t* end,
                         const FieldRef* separator, int32_t create);

}  // namespace vrn

#endif  // INDEX_INSERT_H_
