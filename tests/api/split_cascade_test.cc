// Splits that cascade through every level in one store, through the exported
// calls only: a separator promoted from a leaf must keep its bytes while the
// levels above split, write out the path below them and take buffers from the
// pool for new pages (a new root included). Every record must then be found by
// key with its own key bytes and data, a walk both ways must deliver all of
// them in order, and the committed file must pass the consistency walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "api/exports.h"
#include "tests/support/checked_commit.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"

namespace {

using testing_support::DataOfView;
using testing_support::KeyOfView;
using testing_support::Ref;
using testing_support::StoreRecord;

struct Record {
  const char* prefix;  // two letters, then 'x' up to the key length
  int32_t key_length;
  int32_t data_length;  // that many 'd' bytes
};

using Records = std::map<std::string, std::string>;

std::string KeyOf(const Record& r) {
  std::string key(r.prefix);
  key.resize(static_cast<size_t>(r.key_length), 'x');
  return key;
}

// Up to 24 bytes of a key, for failure messages.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 24; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "...(" + std::to_string(bytes.size()) + ")";
}

std::string Listed(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) out += Shown(key) + " ";
  return out;
}

class SplitCascadeTest : public testing_support::PageStoreTest {
 protected:
  // An empty database, committed, opened again for update.
  int32_t OpenCommittedEmpty() {
    path_ = dir_.File("cascade.db");
    const int32_t created = VrnOpen(path_.c_str(), VRNWEX_OPEN_CREATE, 0);
    EXPECT_GE(created, 0);
    EXPECT_EQ(VrnClose(created, VRNWEX_CLOSE_COMMIT), 0);
    const int32_t db = VrnOpen(path_.c_str(), VRNWEX_OPEN_UPDATE, 0);
    EXPECT_GE(db, 0);
    return db;
  }

  // Every record by key, then the walks both ways.
  void ExpectRecords(int32_t db, const Records& records) {
    for (const auto& [key, data] : records) {
      const FieldRef k = Ref(key);
      const RecordView* view = VrnGet(db, &k, VRNWEX_GET_EXACT);
      if (view == nullptr) {
        ADD_FAILURE() << "not found: " << Shown(key);
        continue;
      }
      EXPECT_EQ(KeyOfView(view), key) << Shown(KeyOfView(view));
      EXPECT_EQ(DataOfView(view), data) << "data of " << Shown(key);
    }
    std::vector<std::string> forward;
    for (const RecordView* view = VrnGet(db, nullptr, VRNWEX_GET_NEXT); view != nullptr;
         view = VrnNext(db, nullptr)) {
      forward.push_back(KeyOfView(view));
      const auto it = records.find(forward.back());
      if (it == records.end()) {
        ADD_FAILURE() << "the walk delivered " << Shown(forward.back());
      } else {
        EXPECT_EQ(DataOfView(view), it->second) << "data of " << Shown(forward.back());
      }
      ASSERT_LE(forward.size(), records.size());
    }
    std::vector<std::string> backward;
    for (const RecordView* view = VrnGet(db, nullptr, VRNWEX_GET_PREV); view != nullptr;
         view = VrnPrev(db, nullptr)) {
      backward.insert(backward.begin(), KeyOfView(view));
      ASSERT_LE(backward.size(), records.size());
    }
    std::vector<std::string> expected;
    for (const auto& entry : records) expected.push_back(entry.first);
    EXPECT_TRUE(forward == expected) << "forward walk: " << Listed(forward);
    EXPECT_TRUE(backward == expected) << "backward walk: " << Listed(backward);
  }

  std::string path_;
};

// Leaf, parent and root all split before or at the insertion point in one
// store; the root's three-page split takes the buffers the flushes released.
TEST_F(SplitCascadeTest, SeparatorFromASplitLeafSurvivesTheSplitsAbove) {
  const Record kSequence[] = {
      {"Be", 1530, 2500}, {"Ar", 1530, 100}, {"Al", 1800, 1858}, {"Bf", 3054, 2500},
      {"Xt", 1300, 9},    {"Ge", 3054, 0},   {"Cd", 5, 400},     {"Cw", 5, 1858},
  };
  const int32_t db = OpenCommittedEmpty();
  ASSERT_GE(db, 0);
  Records records;
  for (const Record& r : kSequence) {
    const std::string key = KeyOf(r);
    const std::string data(static_cast<size_t>(r.data_length), 'd');
    ASSERT_EQ(StoreRecord(db, key, data), 1) << Shown(key);
    records[key] = data;
  }
  ExpectRecords(db, records);
  ASSERT_EQ(testing_support::CommitAndWalk(db), 0);

  // The committed file delivers the same records.
  const int32_t again = VrnOpen(path_.c_str(), VRNWEX_OPEN_READ, 0);
  ASSERT_GE(again, 0);
  ExpectRecords(again, records);
  EXPECT_EQ(VrnClose(again, VRNWEX_CLOSE_DISCARD), 0);
}

}  // namespace
