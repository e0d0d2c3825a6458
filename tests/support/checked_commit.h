// Closing a database with commit in a test, followed by the consistency walk of
// the file it committed: every test that writes checks the tree it left.
#ifndef TESTS_SUPPORT_CHECKED_COMMIT_H_
#define TESTS_SUPPORT_CHECKED_COMMIT_H_

#include <gtest/gtest.h>

#include <string>

#include "api/exports.h"
#include "check/consistency.h"
#include "tests/support/library_order.h"

namespace testing_support {

// VrnClose(db, commit); when it succeeded, the file must pass the walk.
inline int32_t CommitAndWalk(int32_t db) {
  const char* name = VrnFname(db, 0);
  const std::string path = name != nullptr ? name : "";
  const int32_t result = VrnClose(db, VRNWEX_CLOSE_COMMIT);
  if (result == 0 && !path.empty()) {
    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(path.c_str(), nullptr, nullptr, testing_support::LibraryOrder());
    EXPECT_TRUE(report.ok) << path << ": " << report.problem;
  }
  return result;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CHECKED_COMMIT_H_
