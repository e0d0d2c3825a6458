// Checking a page a descent reads, once for each memo of its bytes: CheckPage
// runs when the page's memo (pagestore/page_memo.h) does not already hold that
// the bytes are sound. A leaf shown in place in the file is marked sound in
// the memo of the file's bytes, so the next descent to it is not checked again
// until the page is written.
#ifndef INDEX_DESCENDED_CHECK_H_
#define INDEX_DESCENDED_CHECK_H_

#include <cstdint>

#include "index/node_page.h"

namespace vrn {

// The code a memo holds for bytes that passed CheckPage under the rules
// `page_number` selects: 1 leaf, 2 branch, 3 root.
inline int32_t SoundRulesOf(int32_t page_number) {
  return page_number < 0 ? 1 : page_number > 0 ? 2 : 3;
}

// CheckPage(page->image, page_number, failure) for a page read by a descent
// (or the root read at open), skipped when its memo holds that it passed
// under the same rules.
int32_t CheckDescendedPage(PageBuffer* page, int32_t page_number, Failure& failure);

}  // namespace vrn

#endif  // INDEX_DESCENDED_CHECK_H_
