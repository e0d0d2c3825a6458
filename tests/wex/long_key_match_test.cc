// Match lengths of the longest search key a host can give (32,767 bytes) when
// its trailing bytes 31 are consumed to its end: one byte more than the key is
// counted, and the delivered second match length must be capped at the key's
// length, not wrapped to a negative 16-bit number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/exports.h"
#include "api/shared_state.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"

namespace {

using testing_support::DataOfView;
using testing_support::KeyOfView;
using testing_support::StoreRecord;

class WexLongKeyMatchTest : public testing_support::PageStoreTest {};

TEST_F(WexLongKeyMatchTest, SecondMatchLengthIsCappedAtTheHostKey) {
  // "a" and 32,766 bytes 31: against "a" and byte 31 an equal key; against
  // "a " a smaller one. In both the whole search key is consumed.
  std::string search(INT16_MAX, '\x1F');
  search[0] = 'a';
  enum Op { kGet, kNext };
  struct Case {
    const char* name;
    std::string stored;
    Op op;
    int32_t mode;
    int16_t state;
  };
  const Case cases[] = {
      {"get mode 0 of an equal key", "a\x1F", kGet, 0, 0},
      {"get mode 1 of an equal key", "a\x1F", kGet, 1, 0},
      {"get mode -1 of an equal key", "a\x1F", kGet, -1, 0},
      {"get mode 1 of a greater key", "a ", kGet, 1, -1},
      {"next from the start", "a ", kNext, 0, -1},
      {"next from the start to an equal key", "a\x1F", kNext, 0, 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File("long" + std::to_string(index++) + ".db");
    const int32_t db = WexOpen(path.c_str(), VRNWEX_OPEN_CREATE, 0, 0);
    ASSERT_GE(db, 0);
    ASSERT_EQ(StoreRecord(db, c.stored, "of a"), 1);
    ASSERT_EQ(WexClose(db, VRNWEX_CLOSE_COMMIT), 0);
    const int32_t again = WexOpen(path.c_str(), VRNWEX_OPEN_READ, 0, 0);
    ASSERT_GE(again, 0);

    const FieldRef key{search.data(), INT16_MAX};
    const RecordView* view = c.op == kGet ? WexGet(again, &key, c.mode) : WexNext(again, &key);
    ASSERT_NE(view, nullptr) << vrn::LastFailure();
    EXPECT_EQ(KeyOfView(view), c.stored);
    EXPECT_EQ(DataOfView(view), "of a");
    EXPECT_EQ(view->match_state, c.state);
    EXPECT_EQ(view->first_match_length, 2) << "at most the delivered key";
    EXPECT_GE(view->second_match_length, 0);
    EXPECT_EQ(view->second_match_length, INT16_MAX) << "at most the host's key";
    EXPECT_EQ(key.bytes, search.data());
    EXPECT_EQ(key.length, INT16_MAX);
    EXPECT_EQ(WexClose(again, VRNWEX_CLOSE_DISCARD), 0);
  }
}

}  // namespace
