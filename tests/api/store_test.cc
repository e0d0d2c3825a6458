// Storing records through the exported store operation: the argument and
// length checks and which of them record a message, insertion against
// replacement, the records' survival of a commit, the ignored extra arguments,
// the last error message, and the active-database rule beyond 8 open
// databases. Records are read back through the search path.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "index/node_page.h"
#include "index/search_path.h"
#include "pagestore/file_slots.h"
#include "pagestore/shadow.h"
#include "platform/platform.h"
#include "tests/support/checked_commit.h"
#include "tests/support/index_calls.h"
#include "tests/support/library_order.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadWholeFile;
using testing_support::Ref;
using testing_support::StoreRecord;

constexpr int32_t kCreate = VRNWEX_OPEN_CREATE;
constexpr int32_t kRead = VRNWEX_OPEN_READ;
constexpr int32_t kUpdate = VRNWEX_OPEN_UPDATE;
constexpr int32_t kDiscard = VRNWEX_CLOSE_DISCARD;

// The data of the record with `key`, found through the search path; none when
// there is no such record.
std::optional<std::string> StoredData(int32_t db, const std::string& key) {
  const FieldRef k = Ref(key);
  vrn::PathNode* leaf = testing_support::PositionOn(db, &k, -1);
  // The search can stop on a neighbouring entry, so a leaf alone proves nothing; only match state
  // 0 means the entry under the cursor has exactly this key.
  if (leaf == nullptr || vrn::g_record_view.match_state != 0) return std::nullopt;
  const uint8_t* entry = vrn::CursorEntry(leaf);
  const int32_t key_length = vrn::EntryKeyLength(entry, true);
  // An entry is 4 bytes, then the key, then the data, and its length covers all three. For key
  // "key" with 19 bytes of data the entry is 26 long, and 26 - 4 - 3 gives back 19.
  const int32_t data_length = vrn::EntryLength(entry) - 4 - key_length;
  return std::string(reinterpret_cast<const char*>(entry + 4 + key_length), data_length);
}

// True when the database holds no record: its one leaf holds only the sentinel.
bool HoldsNoRecord(int32_t db) {
  vrn::PathNode* leaf = testing_support::PositionOn(db, nullptr, -1);
  return leaf != nullptr && leaf->entry_offset == 0 &&
         vrn::EntryKeyLength(leaf->page->image, true) == -1;
}

// The last node of the database's path, reached from the root through the child links. It reads
// the shared state directly and makes no library call, so looking does not load or write out a
// page; a null `page` in the result shows that the path has been written out. The database must be
// open, since the root node is dereferenced unchecked.
vrn::PathNode* LeafNode(int32_t db) {
  vrn::PathNode* node = vrn::g_databases[db].root_node;
  while (node->child != nullptr) node = node->child;
  return node;
}

class StoreTest : public testing_support::PageStoreTest {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // A new database in `mode`: created directly, or created, committed and
  // opened again.
  int32_t OpenEmpty(const std::string& name, int32_t mode) {
    const std::string path = Path(name);
    const int32_t db = VrnOpen(path.c_str(), kCreate, 0);
    if (mode == kCreate || db < 0) return db;
    if (testing_support::CommitAndWalk(db) != 0) return -1;
    return VrnOpen(path.c_str(), mode, 0);
  }
};

// Each case runs on an empty database opened in create and in update mode.
TEST_F(StoreTest, LengthLimits) {
  struct Case {
    int32_t key_length;
    int32_t data_length;
    int32_t result;
  };
  // Accepted keys end at 3054 bytes and accepted data at 3062, each limit on its own: both maxima
  // together are accepted, and one byte more on either side is refused whatever the other length
  // is. Negative lengths are refused too.
  const Case kCases[] = {
      {0, 0, 1},      {3054, 3062, 1}, {3054, 0, 1},     {1, 3062, 1},  {3055, 0, -1},
      {3056, 0, -1},  {3057, 0, -1},   {3058, 0, -1},    {3059, 0, -1}, {3058, 3062, -1},
      {20000, 0, -1}, {0, 3063, -1},   {0, 20000, -1},   {0, -1, -1},   {0, INT16_MIN, -1},
      {-1, 0, -1},    {-1, -1, -1},    {3054, 3063, -1},
  };
  int n = 0;
  for (const int32_t mode : {kCreate, kUpdate}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message()
                   << "mode " << mode << ", key " << c.key_length << ", data " << c.data_length);
      // Each case gets its own file, 18 cases in two modes making limits0.db to limits35.db, so no
      // case finds records left by another.
      const std::string name = "limits" + std::to_string(n++) + ".db";
      const int32_t db = OpenEmpty(name, mode);
      ASSERT_GE(db, 0);
      // A negative length cannot size a string, so the buffer is empty then, and only the field
      // below carries the negative number. Its pointer is still not null, so the length check is
      // what refuses it.
      const std::string key(c.key_length > 0 ? c.key_length : 0, 'k');
      const std::string data(c.data_length > 0 ? c.data_length : 0, 'd');
      const FieldRef k = {key.data(), static_cast<int16_t>(c.key_length)};
      const FieldRef d = {data.data(), static_cast<int16_t>(c.data_length)};
      vrn::ClearFailure();
      // Opening has already touched the active database, so it is reset here; otherwise the check
      // after the store could pass without the store having set it.
      vrn::g_shared.active_database = -1;
      EXPECT_EQ(VrnStore(db, &k, &d, nullptr, 0), c.result);
      EXPECT_EQ(vrn::g_shared.active_database, db);  // also when refused
      if (c.result < 0) {
        // This compares pointers, not text: the library must hand back the very message constant.
        EXPECT_EQ(vrn::LastFailure(), vrn::kInvalidLengthOrMode);
        EXPECT_TRUE(HoldsNoRecord(db));
        EXPECT_EQ(VrnClose(db, kDiscard), 0);
        continue;
      }
      EXPECT_EQ(vrn::LastFailure(), nullptr);
      EXPECT_EQ(StoredData(db, key), data);
      // A further record still fits beside it, and both survive the commit.
      EXPECT_EQ(StoreRecord(db, "z", "after"), 1);
      ASSERT_EQ(testing_support::CommitAndWalk(db), 0);
      const vrn::ConsistencyReport report = vrn::WalkDatabaseFile(
          Path(name).c_str(), nullptr, nullptr, testing_support::LibraryOrder());
      EXPECT_TRUE(report.ok) << report.problem;
      EXPECT_EQ(report.records, 2);
      const int32_t again = VrnOpen(Path(name).c_str(), kRead, 0);
      ASSERT_GE(again, 0);
      EXPECT_EQ(StoredData(again, key), data);
      EXPECT_EQ(StoredData(again, "z"), "after");
      EXPECT_EQ(VrnClose(again, kDiscard), 0);
    }
  }
}

// Refusals of arguments the store cannot use record nothing and leave the
// active database as it was.
TEST_F(StoreTest, UnusableArgumentsAreRefusedWithoutMessage) {
  const int32_t db = OpenEmpty("a.db", kCreate);
  // Opened last, so this one is the active database. Most cases below name `db`, and a store that
  // switched too early would show as a change away from `other`.
  const int32_t other = OpenEmpty("b.db", kCreate);
  ASSERT_EQ(db, 0);
  ASSERT_EQ(other, 1);
  const std::string bytes = "abc";
  const FieldRef good = Ref(bytes);
  const FieldRef null_bytes = {nullptr, 3};
  // Wrong in two ways at once, to fix the order of the checks: the null pointer is refused first
  // and silently, whereas a bad length with real bytes would record a message.
  const FieldRef null_negative = {nullptr, -1};
  struct Case {
    const char* name;
    int32_t db;
    const FieldRef* key;
    const FieldRef* data;
  };
  const Case kCases[] = {
      {"number -1", -1, &good, &good},
      {"number 16", 16, &good, &good},
      {"number not open", 5, &good, &good},
      {"null key", db, nullptr, &good},
      {"null data", db, &good, nullptr},
      {"key bytes null", db, &null_bytes, &good},
      {"data bytes null", db, &good, &null_bytes},
      {"key bytes null, length -1", db, &null_negative, &good},
      {"data bytes null, length -1", db, &good, &null_negative},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A message the store does not produce serves as a marker: if a refusal recorded or cleared
    // anything, the marker would be gone.
    vrn::RecordFailure(vrn::kRecordNotFound);
    EXPECT_EQ(VrnStore(c.db, c.key, c.data, nullptr, 0), -1);
    EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
    EXPECT_EQ(vrn::g_shared.active_database, other);
  }
  EXPECT_TRUE(HoldsNoRecord(db));

  // With length 0 no byte is read, so a null pointer is fine.
  const FieldRef empty = {nullptr, 0};
  EXPECT_EQ(VrnStore(db, &empty, &empty, nullptr, 0), 1);
  EXPECT_EQ(StoredData(db, ""), "");
}

TEST_F(StoreTest, ReadOnlyDatabaseIsRefusedWithoutMessage) {
  const std::string path = Path("a.db");
  const int32_t created = VrnOpen(path.c_str(), kCreate, 0);
  ASSERT_EQ(StoreRecord(created, "k", "v"), 1);
  ASSERT_EQ(testing_support::CommitAndWalk(created), 0);
  const std::string before = ReadWholeFile(path);

  const int32_t db = VrnOpen(path.c_str(), kRead, 0);
  ASSERT_GE(db, 0);
  // Opening a second database makes it the active one, so the refused stores below can be seen not
  // to switch to `db`.
  const int32_t other = OpenEmpty("b.db", kCreate);
  vrn::RecordFailure(vrn::kRecordNotFound);
  // One attempt would replace a record and the other insert one; both must be refused.
  EXPECT_EQ(StoreRecord(db, "k", "new"), -1);
  EXPECT_EQ(StoreRecord(db, "x", "new"), -1);
  EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
  EXPECT_EQ(vrn::g_shared.active_database, other);
  EXPECT_EQ(StoredData(db, "k"), "v");
  // Closing a read-only database with commit succeeds, yet must leave the file byte for byte as it
  // was.
  EXPECT_EQ(testing_support::CommitAndWalk(db), 0);
  EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(StoreTest, NewKeyIsInsertedAndAnEqualKeyReplaced) {
  for (const int32_t mode : {kCreate, kUpdate}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    const std::string name = 'm' + std::to_string(mode) + ".db";
    const int32_t db = OpenEmpty(name, mode);
    ASSERT_GE(db, 0);
    EXPECT_EQ(StoreRecord(db, "key", "first"), 1);
    // The result tells the cases apart: 1 for a new key, 0 for a replacement. The data grows from
    // 5 to 19 bytes, so the entry cannot simply be overwritten in place.
    EXPECT_EQ(StoreRecord(db, "key", "second, longer data"), 0);
    EXPECT_EQ(StoreRecord(db, "ke", "prefix"), 1);
    EXPECT_EQ(StoreRecord(db, "", "empty key"), 1);
    EXPECT_EQ(StoreRecord(db, "", "empty key again"), 0);
    EXPECT_EQ(StoreRecord(db, "no data", ""), 1);
    EXPECT_EQ(StoredData(db, "key"), "second, longer data");
    EXPECT_EQ(StoredData(db, "ke"), "prefix");
    EXPECT_EQ(StoredData(db, ""), "empty key again");
    EXPECT_EQ(StoredData(db, "no data"), "");
    // "k" begins two stored keys but was never stored, so a search that matched on prefixes would
    // fail here.
    EXPECT_EQ(StoredData(db, "k"), std::nullopt);

    ASSERT_EQ(testing_support::CommitAndWalk(db), 0);
    const int32_t again = VrnOpen(Path(name).c_str(), kUpdate, 0);
    ASSERT_GE(again, 0);
    EXPECT_EQ(StoredData(again, "key"), "second, longer data");
    EXPECT_EQ(StoredData(again, ""), "empty key again");
    // This replaces a record that came from the committed file, not one stored in the same cycle.
    EXPECT_EQ(StoreRecord(again, "key", "third"), 0);
    EXPECT_EQ(StoredData(again, "key"), "third");
    EXPECT_EQ(VrnClose(again, kDiscard), 0);
  }
}

// Enough records for several levels of pages, stored out of order, replaced,
// committed and read back.
TEST_F(StoreTest, ManyRecordsSurviveCommitAndReopen) {
  for (const int32_t mode : {kCreate, kUpdate}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    const std::string name = "many" + std::to_string(mode) + ".db";
    const int32_t db = OpenEmpty(name, mode);
    ASSERT_GE(db, 0);
    std::map<std::string, std::string> expected;
    // A fixed seed and unsigned wraparound give the same sequence on each run, so a failing index
    // can be reproduced.
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
      seed = seed * 1103515245u + 12345u;
      // With 2000 stores over 1500 possible ids, at least 500 are replacements.
      const uint32_t id = seed % 1500;
      const std::string key = "key" + std::to_string(id) + std::string(id % 120, '-');
      // Because 300 divides 1500, the data length equals id % 300: id 245 gives "key245" with 5
      // dashes and 245 bytes of data. A replacement therefore keeps its length and can differ only
      // in the letter.
      const std::string data(seed % 300, static_cast<char>('a' + i % 26));
      const int32_t result = StoreRecord(db, key, data);
      // The map is consulted before it is updated, so it still says whether the key was there
      // before this store.
      ASSERT_EQ(result, expected.count(key) != 0 ? 0 : 1) << i;
      expected[key] = data;
    }
    ASSERT_EQ(testing_support::CommitAndWalk(db), 0);
    const vrn::ConsistencyReport report = vrn::WalkDatabaseFile(
        Path(name).c_str(), nullptr, nullptr, testing_support::LibraryOrder());
    EXPECT_TRUE(report.ok) << report.problem;
    EXPECT_EQ(report.records, static_cast<int64_t>(expected.size()));
    // Guards the test's own premise: with a lower tree the records would not exercise several
    // levels.
    EXPECT_GT(report.height, 2);
    const int32_t again = VrnOpen(Path(name).c_str(), kRead, 0);
    ASSERT_GE(again, 0);
    for (const auto& [key, data] : expected) EXPECT_EQ(StoredData(again, key), data) << key;
    EXPECT_EQ(VrnClose(again, kDiscard), 0);
  }
}

TEST_F(StoreTest, ExtraArgumentsHaveNoInfluence) {
  struct Extras {
    const char* text;
    int32_t number;
  };
  const Extras kExtras[] = {{nullptr, 0}, {"Meier", 1234567}, {"", -1}};
  std::string first_file;
  int n = 0;
  for (const Extras& extras : kExtras) {
    SCOPED_TRACE(testing::Message() << "number " << extras.number);
    const std::string path = Path('x' + std::to_string(n++) + ".db");
    const int32_t db = VrnOpen(path.c_str(), kCreate, 0);
    ASSERT_GE(db, 0);
    for (int i = 0; i < 200; ++i) {
      // Stores 0 to 149 insert, and 150 to 199 replace k0 to k49 with data of another length: k0
      // goes from 0 bytes to 150 % 40 = 30.
      const std::string key = 'k' + std::to_string(i % 150);
      const std::string data(i % 40, 'd');
      const FieldRef k = Ref(key);
      const FieldRef d = Ref(data);
      ASSERT_EQ(VrnStore(db, &k, &d, extras.text, extras.number), i < 150 ? 1 : 0);
    }
    ASSERT_EQ(testing_support::CommitAndWalk(db), 0);
    const std::string file = ReadWholeFile(path);
    // The first round's file becomes the reference, and the later ones must equal it byte for
    // byte, so any trace of the extra arguments in the file would show.
    if (first_file.empty()) {
      first_file = file;
    } else {
      EXPECT_EQ(file, first_file);
    }
  }
}

TEST_F(StoreTest, SuccessfulStoreKeepsTheLastErrorMessage) {
  const int32_t db = OpenEmpty("a.db", kCreate);
  ASSERT_GE(db, 0);
  vrn::RecordFailure(vrn::kRecordNotFound);
  EXPECT_EQ(StoreRecord(db, "a", "1"), 1);
  EXPECT_EQ(StoreRecord(db, "a", "2"), 0);
  EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);

  const std::string too_long(3059, 'k');
  EXPECT_EQ(StoreRecord(db, too_long, ""), -1);
  // A success after a failure does not clear the message either; it stays until something replaces
  // or clears it.
  EXPECT_EQ(StoreRecord(db, "b", "3"), 1);
  EXPECT_EQ(vrn::LastFailure(), vrn::kInvalidLengthOrMode);
}

// Up to 8 open databases keep their paths; beyond 8, storing into another
// database first writes out the active one's path.
TEST_F(StoreTest, ActiveDatabaseRule) {
  // The exact numbers are asserted because the steps below address databases by literal number.
  for (int32_t i = 0; i < 2; ++i) ASSERT_EQ(OpenEmpty("db" + std::to_string(i), kCreate), i);
  EXPECT_EQ(StoreRecord(0, "a", "1"), 1);
  EXPECT_EQ(StoreRecord(1, "a", "1"), 1);
  EXPECT_EQ(vrn::g_shared.active_database, 1);
  EXPECT_NE(LeafNode(0)->page, nullptr);  // 2 open: nothing written out

  // The last round opens the ninth database, which takes the count past 8 and puts the rule into
  // force.
  for (int32_t i = 2; i < 9; ++i) ASSERT_EQ(OpenEmpty("db" + std::to_string(i), kCreate), i);
  EXPECT_EQ(vrn::g_shared.active_database, 8);
  EXPECT_NE(LeafNode(8)->page, nullptr);

  // The active database changes from 8 to 3, so 8's path is written out and its leaf loses its
  // page, while 3's is loaded.
  EXPECT_EQ(StoreRecord(3, "b", "2"), 1);
  EXPECT_EQ(vrn::g_shared.active_database, 3);
  EXPECT_EQ(LeafNode(8)->page, nullptr);
  EXPECT_NE(LeafNode(3)->page, nullptr);

  EXPECT_EQ(StoreRecord(3, "c", "3"), 1);  // the active one keeps its path
  EXPECT_NE(LeafNode(3)->page, nullptr);

  EXPECT_EQ(StoreRecord(0, "b", "4"), 1);
  EXPECT_EQ(LeafNode(3)->page, nullptr);
  EXPECT_EQ(StoredData(0, "a"), "1");
  EXPECT_EQ(StoredData(0, "b"), "4");

  // A refused length still makes the database the active one.
  const FieldRef bad = {"x", -1};
  EXPECT_EQ(VrnStore(5, &bad, &bad, nullptr, 0), -1);
  EXPECT_EQ(vrn::g_shared.active_database, 5);
  EXPECT_EQ(LeafNode(0)->page, nullptr);

  for (int32_t db = 0; db < 9; ++db) ASSERT_EQ(testing_support::CommitAndWalk(db), 0) << db;
  // Only these two received a record "b", with different data, so a page written to the wrong
  // database's file would show.
  for (int32_t db : {0, 3}) {
    const int32_t again = VrnOpen(Path("db" + std::to_string(db)).c_str(), kRead, 0);
    ASSERT_GE(again, 0);
    EXPECT_EQ(StoredData(again, "b"), db == 0 ? "4" : "2");
    VrnClose(again, kDiscard);
  }
}

TEST_F(StoreTest, FailedFlushOfTheActiveDatabaseRefusesTheStore) {
  for (int32_t i = 0; i < 9; ++i) ASSERT_EQ(OpenEmpty("db" + std::to_string(i), kCreate), i);
  // Leaves database 8 active with a changed leaf, so that with nine open, a store into another one
  // has to write first.
  ASSERT_EQ(StoreRecord(8, "a", "1"), 1);
  platform::FaultPlan plan;
  plan.fail_at[platform::kFaultWrite] = 1;
  plan.persistent[platform::kFaultWrite] = true;
  platform::ArmFaults(plan);
  vrn::ClearFailure();
  EXPECT_EQ(StoreRecord(0, "a", "1"), -1);
  // Disarmed before the checks, because looking into database 0 below may itself need to write.
  platform::DisarmFaults();
  EXPECT_EQ(vrn::LastFailure(), vrn::kMemoryAllocationError);
  // The switch happens only once the old path is written, so after the failure 8 is still active
  // and 0 has received nothing.
  EXPECT_EQ(vrn::g_shared.active_database, 8);
  EXPECT_TRUE(HoldsNoRecord(0));
}

}  // namespace
