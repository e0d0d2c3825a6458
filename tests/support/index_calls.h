// Index calls on a database opened through the exported calls, for tests
// that look below the frame: each builds the operation the frame would build
// for the call and records the failure's text as the frame does.
#ifndef TESTS_SUPPORT_INDEX_CALLS_H_
#define TESTS_SUPPORT_INDEX_CALLS_H_

#include "api/database.h"
#include "index/search_path.h"
#if defined(VRN_FLAVOR_WEX)
#include "collate/collation.h"
#endif

namespace testing_support {

inline vrn::PathNode* PositionOn(int32_t db, const FieldRef* key, int32_t mode) {
  vrn::IndexOperation op = vrn::OperationOn(db);
  vrn::PathNode* node = vrn::Position(op, key, mode);
  if (node == nullptr) vrn::RecordFailure(op.failure);
  return node;
}

// Whether the stored record with `key` is the last of its leaf page, as a
// delete would find it: the path is positioned on the key as the delete
// positions it (so the delete that follows descends no further), with a match
// state of its own. Requires: the key is stored, and db may keep its path
// (the active database, or at most 8 open).
inline bool EndsItsPage(int32_t db, const FieldRef* key) {
  FieldRef searched = *key;
#if defined(VRN_FLAVOR_WEX)
  vrn::ExpandKey(&searched);  // the collating delete searches the expanded key
#endif
  int16_t unseen_match_state = 0;
  vrn::IndexOperation op = vrn::OperationOn(db, &unseen_match_state);
  vrn::PathNode* node = vrn::Position(op, &searched, -1, vrn::Descent::kToChange);
  return node != nullptr && vrn::EntryLength(vrn::NextEntry(vrn::CursorEntry(node))) == 0;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_INDEX_CALLS_H_
