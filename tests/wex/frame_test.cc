// The collating library's frame: the same open, close and store steps under
// the Wex names, with the two differences of its own (WexOpen's second ignored
// argument, WexClose's -1 for a number out of range).
#include <gtest/gtest.h>

#include <string>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "tests/support/library_order.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"

namespace {

using testing_support::Ref;

class WexFrameTest : public testing_support::PageStoreTest {};

TEST_F(WexFrameTest, CloseRefusesNumbersOutOfRange) {
  for (int32_t db : {-1, 16, 1000}) EXPECT_EQ(WexClose(db, 0x22), -1) << db;
  EXPECT_EQ(WexClose(3, 0x22), 0);  // in range but free
}

TEST_F(WexFrameTest, StoredRecordsSurviveTheCommit) {
  const std::string path = dir_.File("wex.db");
  const int32_t db = WexOpen(path.c_str(), 0x1020, 7, 9);
  ASSERT_GE(db, 0);
  for (const char* key : {"b", "a", "c"}) {
    const std::string data = std::string("data of ") + key;
    const FieldRef k = Ref(key);
    const FieldRef d = Ref(data);
    EXPECT_EQ(WexStore(db, &k, &d, nullptr, 0), 1);
  }
  ASSERT_EQ(WexClose(db, 0x22), 0);
  const vrn::ConsistencyReport report =
      vrn::WalkDatabaseFile(path.c_str(), nullptr, nullptr, testing_support::LibraryOrder());
  ASSERT_TRUE(report.ok) << report.problem;
  EXPECT_EQ(report.records, 3);
  const int32_t again = WexOpen(path.c_str(), 0x40, 0, 0);
  EXPECT_GE(again, 0);
  EXPECT_EQ(WexClose(again, 0x42), 0);
}

}  // namespace
