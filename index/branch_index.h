// What the index keeps about a branch page image that the page store keeps
// (pagestore/kept_pages.h): that it passed CheckPage under the branch rules,
// and, in VRN32, where each of its entries after the first starts when their
// keys ascend, so that SearchPage can bisect instead of walking.
//
// Invariants: a note describes a buffer only while the buffer is clean and
// its kept entry unchanged (KeptEntryOf); a page whose keys do not strictly
// ascend is never bisected. The entry and the match state a bisection gives
// are the walk's: the walk's last comparison is made again with CompareKeys.
#ifndef INDEX_BRANCH_INDEX_H_
#define INDEX_BRANCH_INDEX_H_

#include <cstdint>

#include "index/node_page.h"
#include "index/operation.h"

namespace vrn {

// CheckPage(page->image, page_number) for a page read by a descent, worked
// out once for a kept branch image and remembered while it is unchanged, and
// once for a leaf shown in place in the file until the page is written
// (pagestore/checked_pages.h).
int32_t CheckDescendedPage(PageBuffer* page, int32_t page_number, Failure& failure);

// The entry SearchPage's walk would choose on a branch page with a key, and
// the match state it would leave, found by bisection; null when the page
// cannot be bisected (not kept, changed, keys not ascending, or a flavor
// whose order is not transitive), and then nothing has been compared.
uint8_t* BisectBranchPage(IndexOperation& op, PageBuffer* page, const FieldRef* key, int32_t mode);

}  // namespace vrn

#endif  // INDEX_BRANCH_INDEX_H_
