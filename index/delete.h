// Deletion of one entry from a node page of the search path. Pages are never
// merged or rebalanced and the tree never becomes lower: a page that becomes
// empty is freed and the parent's entry that led to it is removed in turn; a
// page that loses its first entry hands the next entry's key up to the
// ancestor separator that held the removed key.
#ifndef INDEX_DELETE_H_
#define INDEX_DELETE_H_

#include <cstdint>

#include "index/node_page.h"
#include "index/operation.h"

namespace vrn {

// Removes the entry under the node's cursor; 0 or -1. The cursor then
// designates the entry that followed it (or the terminator); a freed page
// leaves its node without a page and the parent's cursor on the entry after
// the removed one. Requires: the cursor on an entry other than the sentinel
// record.
int32_t RemoveEntry(IndexOperation& op, PathNode* node);

}  // namespace vrn

#endif  // INDEX_DELETE_H_
