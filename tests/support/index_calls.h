// Index calls on a database opened through the exported calls, for tests
// that look below the frame: each builds the operation the frame would build
// for the call and records the failure's text as the frame does.
#ifndef TESTS_SUPPORT_INDEX_CALLS_H_
#define TESTS_SUPPORT_INDEX_CALLS_H_

#include "api/database.h"
#include "index/search_path.h"

namespace testing_support {

inline vrn::PathNode* PositionOn(int32_t db, const FieldRef* key, int32_t mode) {
  vrn::IndexOperation op = vrn::OperationOn(db);
  vrn::PathNode* node = vrn::Position(op, key, mode);
  if (node == nullptr) vrn::RecordFailure(op.failure);
  return node;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_INDEX_CALLS_H_
