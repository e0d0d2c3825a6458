// The consistency walk: reads a committed database file on its own (without
// the library's tables or any open database) and checks the tree invariants
// and the page accounting: every page below the next unused page is in the
// tree or on the free list (entries and list pages), exactly once.
//
// It lives in a static library of its own (vrn_check), apart from the shared
// libraries: it holds no process-wide state and reads the file with the
// standard library's calls, so tools, tests and fuzzers link it beside
// whichever key order they need.
#ifndef CHECK_CONSISTENCY_H_
#define CHECK_CONSISTENCY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "index/key_order.h"
#include "vrnwex_types.h"

namespace vrn {

struct ConsistencyReport {
  bool ok = false;
  std::string problem;        // empty when ok; else what is wrong and on which page
  int32_t problem_page = -1;  // the page named first in `problem`; -1 when ok
  int32_t generation = 0;
  int32_t root_page = 0;
  int32_t next_unused_page = 0;
  int32_t height = 0;                    // levels, the root included
  std::vector<int32_t> pages_per_level;  // from the root down
  int64_t records = 0;                   // the sentinel not counted
  int64_t key_bytes = 0;                 // the records' key lengths, carried keys included
  int64_t data_bytes = 0;                // the records' data lengths
  int64_t free_pages = 0;                // free entries plus free-list pages
  int64_t free_list_pages = 0;           // of those, the pages that hold the list
  int64_t leaf_used_bytes = 0;           // sum of used sizes of leaf pages
  int64_t branch_used_bytes = 0;
};

// Called for every record in key order, the sentinel excluded.
using RecordVisitor = void (*)(void* context, const uint8_t* key, int16_t key_length,
                               const uint8_t* data, int16_t data_length);

// Walks the file at `path`, checking that the keys ascend in `order` (the byte
// order CompareBytes or the collation CollateKeys), and stops at the first
// problem. The visitor may be null; it sees the records up to the problem.
// `problem_page` names the page that holds the fault: the page whose child
// pointer, list entry or list link leads out of range or back to a page met
// before; the page storing the later key of two that do not ascend; a page
// claimed twice as free or in two ways; the lowest page that is neither in the
// tree nor free; else the page that cannot be read whole or whose contents
// break a rule (0 or 1 for the header).
ConsistencyReport WalkDatabaseFile(const char* path, RecordVisitor visitor, void* context,
                                   KeyOrder order);

}  // namespace vrn

#endif  // CHECK_CONSISTENCY_H_
