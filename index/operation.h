// The context of one index operation. The frame builds one for each call and
// hands it down: the tree to work on, the key order, where the match state
// goes, the path pins and, on failure, its cause. Between calls the index
// keeps nothing of a database but what its path nodes hold.
//
// After the call the frame takes back `root` (a root split replaces it) and
// turns `failure` into the host's text.
#ifndef INDEX_OPERATION_H_
#define INDEX_OPERATION_H_

#include <cstdint>

#include "index/key_order.h"
#include "pagestore/failure.h"
#include "vrnwex_types.h"

namespace vrn {

struct PathNode;

struct IndexOperation {
  PathNode* root;        // the tree's root node
  int16_t database;      // its number, the file slot of its pages
  KeyOrder order;        // the library's key order
  int16_t* match_state;  // where positioning and key comparisons leave the match state
  // Raised whenever a level will still change its page, or walk up the path,
  // after a promotion it starts has returned. The split before the insertion
  // point, which writes out the path below it, is chosen only while it is 0.
  int32_t path_pins;
  Failure failure;  // kNone until a failure names its cause
};

// The index's key comparison: the operation's order, its value narrowed to
// 16 bits, left in the match state and returned. Called only on entries after
// a page's first, whose key length is 0 or more.
inline int16_t CompareKeys(IndexOperation& op, const FieldRef* key, const uint8_t* entry_key,
                           int16_t entry_key_length) {
  const auto state = static_cast<int16_t>(op.order(key, entry_key, entry_key_length));
  *op.match_state = state;
  return state;
}

// Records the cause and returns the value a failing function gives.
inline int32_t FailWith(IndexOperation& op, Failure failure) {
  op.failure = failure;
  return -1;
}

}  // namespace vrn

#endif  // INDEX_OPERATION_H_
