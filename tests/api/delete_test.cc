// Deleting records through the exported delete operation and the index's
// removal of entries: the refusals and which of them record a message,
// exactness of the key, where the position is left, closing the gap in a page,
// handing a page's new first key to the separator above (also when the longer
// key splits the branch page that holds it), freeing emptied pages up the
// tree, and deleting everything.
//
// Trees of a known shape are built in create mode from records in ascending
// key order: a record that does not fit goes alone to a new page, so padding
// the last record of each leaf to fill the page decides which records share a
// leaf, and long keys decide how many separators share a branch page. Every
// test that commits walks the file, which also checks that every page is in
// the tree, free or pending exactly once.
#include "index/delete.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "index/insert.h"
#include "index/node_page.h"
#include "index/search_path.h"
#include "tests/support/checked_commit.h"
#include "tests/support/index_calls.h"
#include "tests/support/library_order.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_layout.h"

namespace {

using testing_support::CommitAndWalk;
using testing_support::DataForKey;
using testing_support::LayoutPage;
using testing_support::ReadTreeLayout;
using testing_support::ReadWholeFile;
using testing_support::Ref;
using testing_support::StoreRecord;
using testing_support::TreeLayout;

constexpr int32_t kCreate = VRNWEX_OPEN_CREATE;
constexpr int32_t kRead = VRNWEX_OPEN_READ;
constexpr int32_t kUpdate = VRNWEX_OPEN_UPDATE;
constexpr int32_t kDiscard = VRNWEX_CLOSE_DISCARD;

struct Rec {
  std::string key;
  int32_t data_length;
};

int32_t RoundUpEven(int32_t n) { return (n + 1) & ~1; }

// Record i of a constructed tree: "k", two digits, then `fill` up to `length`
// bytes. Keys with one number share their prefix: the shorter one, or the one
// filled with the smaller byte, sorts first.
std::string Key(int i, int32_t length, char fill) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "k%02d", i);
  return prefix + std::string(static_cast<size_t>(length) - 3, fill);
}

// A key as failure messages show it: short keys whole, long ones by their
// first bytes and length.
std::string Label(const std::string& key) {
  if (key.size() <= 12) return key;
  return key.substr(0, 4) + "(" + std::to_string(key.size()) + ")";
}

// The records of a tree built in create mode in ascending order, leaf by leaf.
// Every record but the last of a leaf has `data` bytes; the last one fills the
// page to 3068 bytes, so that the next record starts the next leaf. A first
// record of a leaf other than the leftmost stores no key.
std::vector<Rec> Packed(const std::vector<std::vector<std::string>>& leaves, int32_t data) {
  std::vector<Rec> records;
  for (size_t l = 0; l < leaves.size(); ++l) {
    int32_t used = 2 + (l == 0 ? 8 : 0);
    for (size_t j = 0; j < leaves[l].size(); ++j) {
      const int32_t stored_key = l > 0 && j == 0 ? 0 : static_cast<int32_t>(leaves[l][j].size());
      int32_t length = data;
      if (j + 1 == leaves[l].size()) length = 3068 - used - 4 - stored_key;
      EXPECT_GE(length, 0);
      EXPECT_LE(length, 3062);
      used += RoundUpEven(4 + stored_key + length);
      records.push_back({leaves[l][j], length});
    }
  }
  return records;
}

// Leaf 0 holds S0; leaf i holds A_i (`first` bytes) and S_i (`second` bytes),
// S_i sorting after A_i.
std::vector<std::vector<std::string>> PairLeaves(int count, int32_t first, int32_t second) {
  std::vector<std::vector<std::string>> leaves = {{Key(0, second, 'y')}};
  for (int i = 1; i < count; ++i) leaves.push_back({Key(i, first, 'x'), Key(i, second, 'y')});
  return leaves;
}

// The keys of the pages of each level, root first.
std::vector<std::vector<std::vector<std::string>>> LevelKeys(const TreeLayout& layout) {
  std::vector<std::vector<std::vector<std::string>>> levels;
  for (const auto& level : layout.levels) {
    levels.emplace_back();
    for (const LayoutPage& page : level) {
      std::vector<std::string> keys;
      for (const std::string& key : page.keys) keys.push_back(Label(key));
      levels.back().push_back(keys);
    }
  }
  return levels;
}

size_t BranchPages(const TreeLayout& layout) {
  size_t pages = 0;
  for (size_t l = 0; l + 1 < layout.levels.size(); ++l) pages += layout.levels[l].size();
  return pages;
}

// How often `key` stands in the tree: as a separator (a branch entry other
// than a page's first) and as a record in a leaf.
int SeparatorCount(const TreeLayout& layout, const std::string& key) {
  int count = 0;
  for (size_t l = 0; l + 1 < layout.levels.size(); ++l) {
    for (const LayoutPage& page : layout.levels[l]) {
      count += static_cast<int>(std::count(page.keys.begin() + 1, page.keys.end(), key));
    }
  }
  return count;
}

int LeafCount(const TreeLayout& layout, const std::string& key) {
  int count = 0;
  for (const LayoutPage& page : layout.leaves()) {
    count += static_cast<int>(std::count(page.keys.begin(), page.keys.end(), key));
  }
  return count;
}

class DeleteTest : public testing_support::PageStoreTest {
 protected:
  int32_t Store(int32_t db, const std::string& key, int32_t data_length) {
    const std::string data = DataForKey(key, data_length);
    const int32_t result = StoreRecord(db, key, data);
    if (result >= 0) records_[key] = data;
    return result;
  }

  int32_t Delete(int32_t db, const std::string& key) {
    const FieldRef k = Ref(key);
    const int32_t result = VrnDelete(db, &k);
    if (result == 0) records_.erase(key);
    return result;
  }

  // A new database in create mode; records_ starts empty.
  int32_t Create(const std::string& name) {
    path_ = dir_.File(name);
    records_.clear();
    const int32_t db = VrnOpen(path_.c_str(), kCreate, 0);
    EXPECT_GE(db, 0);
    return db;
  }

  // Commits (the walk must pass and count the records expected) and opens the
  // file again in `mode`.
  int32_t Reopen(int32_t db, int32_t mode = kUpdate) {
    EXPECT_EQ(CommitAndWalk(db), 0);
    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(path_.c_str(), nullptr, nullptr, testing_support::LibraryOrder());
    EXPECT_EQ(report.records, static_cast<int64_t>(records_.size()));
    const int32_t again = VrnOpen(path_.c_str(), mode, 0);
    EXPECT_GE(again, 0);
    return again;
  }

  // The records stored, in create mode and ascending order, committed (the
  // layout returned) and opened again for update.
  int32_t BuildInOrder(const std::string& name, const std::vector<Rec>& records,
                       TreeLayout* layout) {
    int32_t db = Create(name);
    for (const Rec& r : records) EXPECT_EQ(Store(db, r.key, r.data_length), 1) << Label(r.key);
    db = Reopen(db);
    *layout = ReadTreeLayout(path_);
    EXPECT_EQ(layout->error, "");
    return db;
  }

  // What one delivered record looks like in the comparisons below: its key,
  // and "!" when its data is not the data stored.
  std::string Seen(const RecordView* view) {
    const std::string key(static_cast<const char*>(view->key.bytes),
                          static_cast<size_t>(std::max<int16_t>(view->key.length, 0)));
    const std::string data(static_cast<const char*>(view->data.bytes),
                           static_cast<size_t>(std::max<int16_t>(view->data.length, 0)));
    const auto it = records_.find(key);
    return Label(key) + (it != records_.end() && it->second == data ? "" : "!");
  }

  std::vector<std::string> Expected() const {
    std::vector<std::string> labels;
    for (const auto& entry : records_) labels.push_back(Label(entry.first));
    return labels;
  }

  // Records seen by a walk with `step` until it returns null (bounded).
  std::vector<std::string> WalkOn(int32_t db, decltype(&VrnNext) step) {
    std::vector<std::string> seen;
    for (size_t i = 0; i <= records_.size() + 2; ++i) {
      const RecordView* view = step(db, nullptr);
      if (view == nullptr) break;
      seen.push_back(Seen(view));
    }
    EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
    return seen;
  }

  // The database holds exactly records_: both full walks and an exact get of
  // every key deliver them with their data.
  void ExpectContents(int32_t db) {
    std::vector<std::string> forward;
    if (const RecordView* view = VrnGet(db, nullptr, 2)) {
      forward.push_back(Seen(view));
      for (const std::string& s : WalkOn(db, &VrnNext)) forward.push_back(s);
    }
    EXPECT_EQ(forward, Expected());
    std::vector<std::string> backward;
    if (const RecordView* view = VrnGet(db, nullptr, -2)) {
      backward.push_back(Seen(view));
      for (const std::string& s : WalkOn(db, &VrnPrev)) backward.push_back(s);
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, Expected());
    for (const auto& [key, data] : records_) {
      const FieldRef k = Ref(key);
      const RecordView* view = VrnGet(db, &k, 0);
      ASSERT_NE(view, nullptr) << Label(key);
      EXPECT_EQ(Seen(view), Label(key));
    }
  }

  std::map<std::string, std::string> records_;
  std::string path_;
};

// --- The entry point ---------------------------------------------------------

TEST_F(DeleteTest, StoredKeyIsDeletedOnce) {
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed first" : "as created");
    int32_t db = Create(committed ? "c.db" : "n.db");
    for (const char* key : {"a", "k", "m", "z"}) ASSERT_EQ(Store(db, key, 20), 1);
    if (committed) db = Reopen(db);
    const FieldRef k = Ref("k");
    vrn::RecordFailure(vrn::kOpenFileError);
    EXPECT_EQ(Delete(db, "k"), 0);
    EXPECT_EQ(vrn::LastFailure(), vrn::kOpenFileError);  // a success clears nothing
    EXPECT_EQ(VrnGet(db, &k, 0), nullptr);
    EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
    vrn::ClearFailure();
    EXPECT_EQ(Delete(db, "k"), -1);
    EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
    ExpectContents(db);
    db = Reopen(db);
    ExpectContents(db);
    EXPECT_EQ(Delete(db, "k"), -1);
    EXPECT_EQ(Delete(db, "z"), 0);
    ExpectContents(db);
    ASSERT_EQ(CommitAndWalk(db), 0);
  }
}

TEST_F(DeleteTest, KeysThatAreNotStoredAreNotFound) {
  int32_t db = Create("a.db");
  for (const char* key : {"ab", "abc", "b"}) ASSERT_EQ(Store(db, key, 20), 1);
  ASSERT_EQ(Store(db, std::string(3054, 'q'), 100), 1);
  db = Reopen(db);
  const std::string kKeys[] = {"",
                               "a",
                               "abcd",
                               "ac",
                               "aa",
                               "c",
                               "abd",
                               "\xff",
                               std::string(3053, 'q'),
                               std::string(3055, 'q'),
                               std::string(3063, 'q'),
                               std::string(5000, 'z'),
                               std::string(32767, 'q')};
  for (const std::string& key : kKeys) {
    SCOPED_TRACE(Label(key));
    vrn::RecordFailure(vrn::kOpenFileError);
    vrn::g_shared.active_database = -1;
    EXPECT_EQ(Delete(db, key), -1);
    EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
    EXPECT_EQ(vrn::g_shared.active_database, db);
  }
  ExpectContents(db);
  // Exactness: ab goes, abc (ab is a prefix of it) stays.
  EXPECT_EQ(Delete(db, "ab"), 0);
  EXPECT_EQ(Delete(db, "ab"), -1);
  ExpectContents(db);
  db = Reopen(db);
  ExpectContents(db);
  ASSERT_EQ(CommitAndWalk(db), 0);
}

TEST_F(DeleteTest, NegativeKeyLengthIsALengthError) {
  int32_t db = Create("a.db");
  ASSERT_EQ(Store(db, "a", 20), 1);
  const int32_t other = Create("b.db");
  records_ = {{"a", DataForKey("a", 20)}};
  path_ = dir_.File("a.db");
  for (const int16_t length : {int16_t{-1}, int16_t{-2}, int16_t{INT16_MIN}}) {
    const FieldRef key = {"a", length};
    vrn::ClearFailure();
    vrn::g_shared.active_database = other;
    EXPECT_EQ(VrnDelete(db, &key), -1) << length;
    EXPECT_EQ(vrn::LastFailure(), vrn::kInvalidLengthOrMode);
    EXPECT_EQ(vrn::g_shared.active_database, db);  // also when refused
  }
  ExpectContents(db);
}

// Refusals of what the delete cannot use record nothing, leave the active
// database alone and change nothing.
TEST_F(DeleteTest, UnusableArgumentsAreRefusedWithoutMessage) {
  int32_t db = Create("ro.db");
  ASSERT_EQ(Store(db, "k", 20), 1);
  ASSERT_EQ(CommitAndWalk(db), 0);
  const std::string committed_file = ReadWholeFile(path_);
  const int32_t read_only = VrnOpen(path_.c_str(), kRead, 0);
  ASSERT_GE(read_only, 0);
  const std::string ro_path = path_;
  const std::map<std::string, std::string> ro_records = records_;
  db = Create("rw.db");
  ASSERT_EQ(Store(db, "k", 20), 1);
  const int32_t other = Create("other.db");
  records_ = {{"k", DataForKey("k", 20)}};

  const FieldRef key = Ref("k");
  const FieldRef no_bytes = {nullptr, 1};
  const FieldRef no_bytes_negative = {nullptr, -1};
  struct Case {
    const char* name;
    int32_t db;
    const FieldRef* key;
  };
  const Case kCases[] = {
      {"number -1", -1, &key},        {"number 16", 16, &key},
      {"number not open", 9, &key},   {"null key", db, nullptr},
      {"no bytes", db, &no_bytes},    {"no bytes, length -1", db, &no_bytes_negative},
      {"read-only", read_only, &key},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    vrn::RecordFailure(vrn::kNotAVrnFile);
    EXPECT_EQ(VrnDelete(c.db, c.key), -1);
    EXPECT_EQ(vrn::LastFailure(), vrn::kNotAVrnFile);
    EXPECT_EQ(vrn::g_shared.active_database, other);
  }
  ExpectContents(db);
  path_ = ro_path;
  records_ = ro_records;
  ExpectContents(read_only);
  EXPECT_EQ(VrnClose(read_only, VRNWEX_CLOSE_COMMIT), 0);
  EXPECT_EQ(ReadWholeFile(ro_path), committed_file);

  // Length 0 needs no bytes: the empty key is a key like any other.
  path_ = dir_.File("rw.db");
  records_ = {{"k", DataForKey("k", 20)}};
  const FieldRef empty = {nullptr, 0};
  vrn::ClearFailure();
  EXPECT_EQ(VrnDelete(db, &empty), -1);
  EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
  ASSERT_EQ(Store(db, "", 5), 1);
  EXPECT_EQ(VrnDelete(db, &empty), 0);
  records_.erase("");
  ExpectContents(db);
}

TEST_F(DeleteTest, FilterDoesNotHideRecordsFromDelete) {
  int32_t db = Create("f.db");
  for (const char* key : {"a", "b", "c"}) ASSERT_EQ(Store(db, key, 20), 1);
  vrn::g_databases[db].accept_without_data = 0;
  ASSERT_EQ(VrnSetFilter(db, 1), 1);
  EXPECT_EQ(VrnGet(db, nullptr, 2), nullptr);  // the filter hides every record
  EXPECT_EQ(Delete(db, "b"), 0);
  EXPECT_EQ(Delete(db, "b"), -1);
  EXPECT_EQ(VrnSetFilter(db, 0), 0);
  ExpectContents(db);
  db = Reopen(db);
  ExpectContents(db);
}

// Where a delete leaves the position, by the removed record's place in its
// page. Not its page's last: the record after it takes its place under the
// cursor, and Next passes over it. Its page's last, or its page's only record
// (the page is freed): the walk stands on the terminator, so Next delivers
// the first record of the following page, the one that followed the removed
// record. Prev always delivers the record before the removed one.
TEST_F(DeleteTest, PositionAfterDelete) {
  struct Case {
    std::vector<std::vector<std::string>> leaves;
    const char* deleted;
    const char* next;  // null: "Record not found"
    const char* prev;
  };
  const std::vector<std::vector<std::string>> two = {{"a", "b", "c"}, {"m", "n", "o"}};
  const std::vector<std::vector<std::string>> single = {{"a"}, {"m"}, {"x"}};
  const Case kCases[] = {
      {two, "b", "m", "a"},      // mid-page: c takes b's place and is passed over
      {two, "a", "c", nullptr},  // the first record, after the sentinel
      {two, "c", "m", "b"},      // the last of its page: on the terminator, before m
      {two, "m", "o", "c"},      // the first record of a page: n takes its place
      {two, "n", nullptr, "m"},  // o took n's place and is passed over
      {two, "o", nullptr, "n"},  // the last record of the database
      {single, "m", "x", "a"},   // the only record of its page: the page was freed
      {single, "x", nullptr, "m"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.deleted << (forward ? " next" : " prev"));
      TreeLayout layout;
      const int32_t db = BuildInOrder('p' + std::to_string(n++), Packed(c.leaves, 30), &layout);
      ASSERT_EQ(layout.leaves().size(), c.leaves.size());
      ASSERT_EQ(Delete(db, c.deleted), 0);
      const RecordView* view = forward ? VrnNext(db, nullptr) : VrnPrev(db, nullptr);
      const char* expected = forward ? c.next : c.prev;
      if (expected == nullptr) {
        EXPECT_EQ(view, nullptr);
        EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
      } else {
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(Seen(view), expected);
      }
      ExpectContents(db);
      ASSERT_EQ(CommitAndWalk(db), 0);
    }
  }
}

// The removal refuses a cursor on the sentinel or on a page's terminator and
// changes nothing.
TEST_F(DeleteTest, RemoveEntryRefusesTheSentinelAndTheTerminator) {
  const int32_t db = Create("r.db");
  ASSERT_EQ(Store(db, "a", 20), 1);
  vrn::PathNode* leaf = testing_support::PositionOn(db, nullptr, 2);
  ASSERT_NE(leaf, nullptr);
  ASSERT_EQ(leaf->entry_offset, 0);
  const std::string before(reinterpret_cast<const char*>(leaf->page->image), 3068);
  // The sentinel, and the terminator after the record (8 + 25 bytes, padded).
  for (const uint16_t offset : {uint16_t{0}, uint16_t{8 + 26}}) {
    SCOPED_TRACE(offset);
    leaf->entry_offset = offset;
    vrn::IndexOperation op = vrn::OperationOn(db);
    EXPECT_EQ(vrn::RemoveEntry(op, leaf), -1);
    EXPECT_EQ(op.failure, vrn::Failure::kFileCorrupted);
    ASSERT_NE(leaf->page, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(leaf->page->image), 3068), before);
  }
  ExpectContents(db);
}

// --- Removal inside the tree -------------------------------------------------

// Records in a scrambled order, stored outside create mode: a tree of three
// levels whose pages are about half full.
std::vector<Rec> ScrambledRecords(int count) {
  std::vector<Rec> records;
  for (int i = 0; i < count; ++i) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "r%03d", i);
    records.push_back({prefix + std::string(static_cast<size_t>(i * 37 % 300), '.'), i * 53 % 700});
  }
  uint32_t x = 4711;
  for (size_t i = records.size() - 1; i > 0; --i) {
    x = x * 1103515245u + 12345u;
    std::swap(records[i], records[(x >> 8) % (i + 1)]);
  }
  return records;
}

// A record deleted from the middle or the end of a page only closes the gap:
// no separator changes and no other page's records move.
TEST_F(DeleteTest, DeletingInsideAPageClosesTheGap) {
  int32_t db = Create("gap.db");
  ASSERT_EQ(CommitAndWalk(db), 0);
  db = VrnOpen(path_.c_str(), kUpdate, 0);
  for (const Rec& r : ScrambledRecords(240)) ASSERT_EQ(Store(db, r.key, r.data_length), 1);
  db = Reopen(db);
  const TreeLayout before = ReadTreeLayout(path_);
  ASSERT_EQ(before.levels.size(), 3u);
  const auto& leaves = before.leaves();

  // The middle record of the leftmost leaf, of a leaf in the middle, and the
  // last record of another leaf.
  struct Removal {
    size_t leaf;
    size_t index;
  };
  std::vector<Removal> removals;
  ASSERT_GE(leaves[0].keys.size(), 3u);
  removals.push_back({0, leaves[0].keys.size() / 2});
  for (size_t l = leaves.size() / 2; l < leaves.size() && removals.size() < 3; ++l) {
    if (leaves[l].keys.size() < 3) continue;
    removals.push_back({l, removals.size() == 1 ? 1 : leaves[l].keys.size() - 1});
  }
  ASSERT_EQ(removals.size(), 3u);
  for (const Removal& r : removals) {
    ASSERT_EQ(Delete(db, leaves[r.leaf].keys[r.index]), 0);
  }
  ExpectContents(db);
  db = Reopen(db);
  ExpectContents(db);

  const TreeLayout after = ReadTreeLayout(path_);
  ASSERT_EQ(after.levels.size(), before.levels.size());
  for (size_t l = 0; l + 1 < before.levels.size(); ++l) {
    ASSERT_EQ(after.levels[l].size(), before.levels[l].size());
    for (size_t p = 0; p < before.levels[l].size(); ++p) {
      EXPECT_EQ(after.levels[l][p].keys, before.levels[l][p].keys)
          << "level " << l << " page " << p;
    }
  }
  ASSERT_EQ(after.leaves().size(), leaves.size());
  for (size_t l = 0; l < leaves.size(); ++l) {
    LayoutPage expected = leaves[l];
    for (const Removal& r : removals) {
      if (r.leaf != l) continue;
      const std::string& key = leaves[l].keys[r.index];
      expected.used -= RoundUpEven(4 + static_cast<int32_t>(key.size()) +
                                   static_cast<int32_t>(leaves[l].data[r.index].size()));
      expected.keys.erase(expected.keys.begin() + static_cast<long>(r.index));
      expected.data.erase(expected.data.begin() + static_cast<long>(r.index));
    }
    EXPECT_EQ(after.leaves()[l].keys, expected.keys) << "leaf " << l;
    EXPECT_EQ(after.leaves()[l].data, expected.data) << "leaf " << l;
    EXPECT_EQ(after.leaves()[l].used, expected.used) << "leaf " << l;
  }
  ASSERT_EQ(CommitAndWalk(db), 0);
}

// Deleting the first record of a leaf hands the next record's key to the
// separator that held the deleted key: in the parent, or further up when the
// leaf is its parent's first child. The shorter key splits nothing, so the
// separator stays where it was.
TEST_F(DeleteTest, DeletingTheFirstRecordOfALeafHandsTheNextKeyUp) {
  struct Case {
    const char* name;
    int leaves;
    int32_t first_length;
    int32_t second_length;
    int deleted;  // the leaf whose first record goes
  };
  // With separators of 700 bytes a branch page holds its first entry and four
  // separators: 25 leaves make five branch pages under the root.
  const Case kCases[] = {
      {"two levels", 6, 500, 450, 3},
      {"two levels, last separator", 6, 500, 450, 5},
      {"separator in the parent", 25, 700, 650, 7},
      {"separator in the root", 25, 700, 650, 5},
      {"last separator of the root", 25, 700, 650, 20},
      {"last leaf", 25, 700, 650, 24},
  };
  int n = 0;
  for (const Case& c : kCases) {
    for (const bool committed : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (committed ? ", committed first" : ""));
      TreeLayout before;
      int32_t db =
          BuildInOrder("first" + std::to_string(n++),
                       Packed(PairLeaves(c.leaves, c.first_length, c.second_length), 100), &before);
      ASSERT_EQ(before.leaves().size(), static_cast<size_t>(c.leaves));
      ASSERT_EQ(before.levels.size(), c.leaves > 6 ? 3u : 2u);
      if (!committed) {
        // The same tree, not yet committed: built again in one session.
        ASSERT_EQ(VrnClose(db, kDiscard), 0);
        db = Create("uncommitted" + std::to_string(n));
        for (const Rec& r : Packed(PairLeaves(c.leaves, c.first_length, c.second_length), 100)) {
          ASSERT_EQ(Store(db, r.key, r.data_length), 1);
        }
      }
      const std::string removed = Key(c.deleted, c.first_length, 'x');
      const std::string next = Key(c.deleted, c.second_length, 'y');
      const std::string previous = Key(c.deleted - 1, c.second_length, 'y');
      ASSERT_EQ(SeparatorCount(before, removed), 1);
      ASSERT_EQ(Delete(db, removed), 0);

      const FieldRef k_next = Ref(next);
      const FieldRef k_previous = Ref(previous);
      const FieldRef k_removed = Ref(removed);
      for (int round = 0; round < 2; ++round) {
        const RecordView* view = VrnGet(db, &k_next, 0);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(Seen(view), Label(next));
        EXPECT_EQ(view->key.length, static_cast<int16_t>(next.size()));
        ASSERT_NE(VrnGet(db, &k_previous, 0), nullptr);
        view = VrnNext(db, nullptr);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(Seen(view), Label(next));
        ASSERT_NE(VrnGet(db, &k_removed, 2), nullptr);
        EXPECT_EQ(Seen(&vrn::g_record_view), Label(next));
        if (c.deleted + 1 < c.leaves) {
          const std::string after_key = Key(c.deleted + 1, c.first_length, 'x');
          const FieldRef k_after = Ref(after_key);
          ASSERT_NE(VrnGet(db, &k_after, 0), nullptr);
          view = VrnPrev(db, nullptr);
          ASSERT_NE(view, nullptr);
          EXPECT_EQ(Seen(view), Label(next));
        }
        EXPECT_EQ(VrnGet(db, &k_removed, 0), nullptr);
        ExpectContents(db);
        if (round == 0) db = Reopen(db);
      }

      // The separator that held the removed key holds the next one, in the
      // same place; everything else is as it was.
      const TreeLayout after = ReadTreeLayout(path_);
      ASSERT_EQ(after.levels.size(), before.levels.size());
      for (size_t l = 0; l < before.levels.size(); ++l) {
        ASSERT_EQ(after.levels[l].size(), before.levels[l].size());
        for (size_t p = 0; p < before.levels[l].size(); ++p) {
          std::vector<std::string> expected = before.levels[l][p].keys;
          if (l + 1 == before.levels.size()) {
            expected.erase(std::remove(expected.begin(), expected.end(), removed), expected.end());
          } else {
            std::replace(expected.begin(), expected.end(), removed, next);
          }
          EXPECT_EQ(after.levels[l][p].keys, expected) << "level " << l << " page " << p;
        }
      }
      EXPECT_EQ(SeparatorCount(after, next), 1);
      ASSERT_EQ(CommitAndWalk(db), 0);
    }
  }
}

// Records of 2000-byte keys and 1000 data bytes stand alone in their leaves,
// and their separators alone beside a branch page's first entry. Stored in
// order, four of them make
//   root [edge, K2]; branches [edge, K1] and [K2 | K3]; leaves [sentinel, K0],
//   [K1], [K2], [K3].
// Emptied pages are freed up the tree; the tree keeps its height.
TEST_F(DeleteTest, EmptiedPagesAreFreedUpTheTree) {
  using Levels = std::vector<std::vector<std::vector<std::string>>>;
  const auto k = [](int i) { return Key(i, 2000, 'x'); };
  const auto l = [&](int i) { return Label(k(i)); };
  const std::string s = "<sentinel>";
  const std::string r = "<root>";
  struct Case {
    const char* name;
    int records;
    std::vector<int> deleted;
    Levels after;
  };
  const Case kCases[] = {
      {"only record of a leaf, not the parent's first",
       4,
       {1},
       {{{r, l(2)}}, {{r}, {l(2), l(3)}}, {{s, l(0)}, {l(2)}, {l(3)}}}},
      {"last entry of the parent",
       4,
       {3},
       {{{r, l(2)}}, {{r, l(1)}, {l(2)}}, {{s, l(0)}, {l(1)}, {l(2)}}}},
      {"the parent's first entry: its next key moves up",
       4,
       {2},
       {{{r, l(3)}}, {{r, l(1)}, {l(3)}}, {{s, l(0)}, {l(1)}, {l(3)}}}},
      {"the parent's only entry: the parent is freed too",
       3,
       {2},
       {{{r}}, {{r, l(1)}}, {{s, l(0)}, {l(1)}}}},
      {"both entries of a parent, last first",
       4,
       {3, 2},
       {{{r}}, {{r, l(1)}}, {{s, l(0)}, {l(1)}}}},
      {"both entries of a parent, first first",
       4,
       {2, 3},
       {{{r}}, {{r, l(1)}}, {{s, l(0)}, {l(1)}}}},
      {"everything", 4, {1, 3, 0, 2}, {{{r}}, {{r}}, {{s}}}},
  };
  const Levels four = {{{r, l(2)}}, {{r, l(1)}, {l(2), l(3)}}, {{s, l(0)}, {l(1)}, {l(2)}, {l(3)}}};
  const Levels three = {{{r, l(2)}}, {{r, l(1)}, {l(2)}}, {{s, l(0)}, {l(1)}, {l(2)}}};
  int n = 0;
  for (const Case& c : kCases) {
    for (const bool committed : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (committed ? ", committed first" : ""));
      int32_t db = Create("free" + std::to_string(n++));
      for (int i = 0; i < c.records; ++i) ASSERT_EQ(Store(db, k(i), 1000), 1);
      if (committed) {
        db = Reopen(db);
        EXPECT_EQ(LevelKeys(ReadTreeLayout(path_)), c.records == 4 ? four : three);
      }
      for (const int i : c.deleted) ASSERT_EQ(Delete(db, k(i)), 0) << i;
      // The last delete freed a leaf: the walk stands where its terminator
      // stood, and Next delivers the record that followed the deleted one.
      const RecordView* view = VrnNext(db, nullptr);
      const auto after = records_.upper_bound(k(c.deleted.back()));
      if (after == records_.end()) {
        EXPECT_EQ(view, nullptr);
      } else {
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(Seen(view), Label(after->first));
      }
      ExpectContents(db);
      db = Reopen(db);
      EXPECT_EQ(LevelKeys(ReadTreeLayout(path_)), c.after);
      ExpectContents(db);
      // The freed pages are used again.
      for (int i = 10; i < 14; ++i) ASSERT_EQ(Store(db, k(i), 1000), 1);
      ExpectContents(db);
      ASSERT_EQ(CommitAndWalk(db), 0);
    }
  }
}

// Deleting every record leaves the leftmost leaf holding the sentinel under a
// chain of branch pages that hold only their edge entries: the tree keeps its
// height and nothing is found any more.
TEST_F(DeleteTest, DeletingEveryRecordKeepsTheHeight) {
  const std::vector<Rec> records = ScrambledRecords(240);
  struct Case {
    const char* name;
    int order;            // 0 ascending, 1 descending, 2 scrambled
    int commit_interval;  // commit and reopen after this many deletes; 0: never
  };
  const Case kCases[] = {
      {"ascending", 0, 0},
      {"descending", 1, 0},
      {"scrambled", 2, 0},
      {"scrambled, committed in between", 2, 60},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int32_t db = Create("all" + std::to_string(n++));
    ASSERT_EQ(CommitAndWalk(db), 0);
    db = VrnOpen(path_.c_str(), kUpdate, 0);
    for (const Rec& r : records) ASSERT_EQ(Store(db, r.key, r.data_length), 1);
    db = Reopen(db);
    const size_t height = ReadTreeLayout(path_).levels.size();
    ASSERT_EQ(height, 3u);

    std::vector<std::string> order;
    for (const auto& entry : records_) order.push_back(entry.first);
    if (c.order == 1) std::reverse(order.begin(), order.end());
    if (c.order == 2) {
      order.clear();
      for (const Rec& r : ScrambledRecords(240)) order.push_back(r.key);
      std::reverse(order.begin(), order.end());
    }
    int deleted = 0;
    for (const std::string& key : order) {
      ASSERT_EQ(Delete(db, key), 0) << Label(key);
      ++deleted;
      if (deleted % 40 == 0) ExpectContents(db);
      if (c.commit_interval != 0 && deleted % c.commit_interval == 0) db = Reopen(db);
    }
    ASSERT_TRUE(records_.empty());
    ExpectContents(db);
    for (const Rec& r : records) {
      const FieldRef k = Ref(r.key);
      for (const int32_t mode : {0, 1, -1}) {
        vrn::ClearFailure();
        EXPECT_EQ(VrnGet(db, &k, mode), nullptr);
        EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
      }
      EXPECT_EQ(VrnDelete(db, &k), -1);
    }
    for (const int32_t mode : {-2, -1, 0, 1, 2}) EXPECT_EQ(VrnGet(db, nullptr, mode), nullptr);
    EXPECT_EQ(VrnNext(db, nullptr), nullptr);
    EXPECT_EQ(VrnPrev(db, nullptr), nullptr);

    db = Reopen(db);
    const TreeLayout after = ReadTreeLayout(path_);
    ASSERT_EQ(after.levels.size(), height);
    for (size_t l = 0; l < height; ++l) {
      ASSERT_EQ(after.levels[l].size(), 1u) << "level " << l;
      EXPECT_EQ(after.levels[l][0].keys,
                std::vector<std::string>{l + 1 == height ? "<sentinel>" : "<root>"});
    }
    // The emptied database takes records again.
    ASSERT_EQ(Store(db, "again", 10), 1);
    ExpectContents(db);
    ASSERT_EQ(CommitAndWalk(db), 0);
  }
}

// --- A longer separator splits the branch page that holds it -----------------

// A branch page filled with long separators, and a leaf whose second key is
// longer than its first: deleting the first record rewrites the separator with
// the longer key, which no longer fits. Where the separator stands decides
// how the branch page splits; when the rewritten entry itself moves to the new
// page the path below it is written out first. Each case is run once with the
// delete alone before the commit and once followed by further changes in the
// same session.
struct SplitCase {
  const char* name;
  int leaves;
  int32_t first_length;
  int32_t second_length;
  std::vector<std::pair<int, int32_t>> longer;  // leaves whose second key differs
  int deleted;
  // The keys of the upper levels afterwards, root first (labels); empty: not
  // checked.
  std::vector<std::vector<std::vector<std::string>>> top_after;
};

std::vector<SplitCase> SplitCases() {
  std::vector<SplitCase> cases;
  const std::string r = "<root>";
  const auto a = [](int i, int32_t length) { return Label(Key(i, length, 'x')); };
  const auto s = [](int i, int32_t length) { return Label(Key(i, length, 'y')); };
  // Two levels: the root holds six separators of 500 bytes (3044 of 3068
  // bytes used); each rewrite adds 30.
  for (int i = 1; i <= 6; ++i) {
    SplitCase c{"root of two levels", 7, 500, 530, {}, i, {}};
    // The rewritten entry moves to the new page with the entries after it.
    if (i == 4) {
      c.top_after = {{{r, s(4, 530)}},
                     {{r, a(1, 500), a(2, 500), a(3, 500)}, {s(4, 530), a(5, 500), a(6, 500)}}};
    }
    if (i == 6) {
      c.top_after = {{{r, s(6, 530)}},
                     {{r, a(1, 500), a(2, 500), a(3, 500), a(4, 500), a(5, 500)}, {s(6, 530)}}};
    }
    cases.push_back(c);
  }
  // Three separators of 1000 bytes; the middle one becomes 2100 bytes, too
  // long for either half: the entries after it and the rewritten one each get
  // a page of their own, and their two separators split the new root again.
  cases.push_back({"three pages",
                   4,
                   1000,
                   1000,
                   {{2, 2100}},
                   2,
                   {{{r, a(3, 1000)}},
                    {{r, s(2, 2100)}, {a(3, 1000)}},
                    {{r, a(1, 1000)}, {s(2, 2100)}, {a(3, 1000)}}}});
  cases.push_back({"three pages, last", 4, 1000, 1000, {{3, 2100}}, 3, {}});
  // Three levels: five branch pages of a first entry and four separators of
  // 700 bytes under a root of four (2832 bytes used each); each rewrite adds
  // 250. Leaf i is the first child of its branch page when i is a multiple of
  // 5, so its separator is in the root.
  for (int i = 1; i <= 24; ++i) {
    SplitCase c{"three levels", 25, 700, 950, {}, i, {}};
    if (i == 15) {
      c.top_after = {{{r, s(15, 950)}}, {{r, a(5, 700), a(10, 700)}, {s(15, 950), a(20, 700)}}};
    }
    if (i == 20) {
      c.top_after = {{{r, s(20, 950)}}, {{r, a(5, 700), a(10, 700), a(15, 700)}, {s(20, 950)}}};
    }
    cases.push_back(c);
  }
  return cases;
}

class DeleteSplitTest : public DeleteTest {
 protected:
  void Run(const SplitCase& c, bool more_changes, const std::string& name) {
    auto leaves = PairLeaves(c.leaves, c.first_length, c.second_length);
    for (const auto& [leaf, length] : c.longer) leaves[leaf][1] = Key(leaf, length, 'y');
    TreeLayout before;
    int32_t db = BuildInOrder(name, Packed(leaves, 100), &before);
    ASSERT_EQ(before.leaves().size(), static_cast<size_t>(c.leaves));
    ASSERT_EQ(before.levels.size(), c.leaves > 7 ? 3u : 2u);
    if (c.leaves > 7) {
      ASSERT_EQ(before.levels[1].size(), 5u);
      ASSERT_EQ(before.levels[0][0].used, 2832);
    }
    const std::string removed = leaves[c.deleted][0];
    const std::string next = leaves[c.deleted][1];
    ASSERT_EQ(SeparatorCount(before, removed), 1);

    ASSERT_EQ(Delete(db, removed), 0);
    // Wherever the position was left, a walk from it is in order.
    std::vector<std::string> walked = WalkOn(db, &VrnNext);
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    EXPECT_EQ(std::adjacent_find(walked.begin(), walked.end()), walked.end());
    if (!walked.empty()) {
      EXPECT_EQ(walked.back(), Label(records_.rbegin()->first));
    }
    ExpectContents(db);
    if (more_changes) {
      // A record after the new first one of the same leaf, one removed from
      // the leaf before, and one added to the first leaf.
      ASSERT_EQ(Store(db, Key(c.deleted, 4, 'z'), 10), 1);
      ASSERT_EQ(Delete(db, leaves[c.deleted - 1].back()), 0);
      ASSERT_EQ(Store(db, "a", 10), 1);
      ExpectContents(db);
    }
    db = Reopen(db);
    ExpectContents(db);

    const TreeLayout after = ReadTreeLayout(path_);
    ASSERT_EQ(after.error, "");
    EXPECT_GT(BranchPages(after), BranchPages(before));
    EXPECT_EQ(SeparatorCount(after, removed) + LeafCount(after, removed), 0);
    EXPECT_EQ(SeparatorCount(after, next), 1);
    EXPECT_EQ(LeafCount(after, next), 1);
    if (!more_changes && !c.top_after.empty()) {
      auto top = LevelKeys(after);
      top.resize(c.top_after.size());
      EXPECT_EQ(top, c.top_after);
    }
    // The file goes on working: records are replaced and deleted.
    for (int i = 0; i < c.leaves; i += 3) {
      const int32_t expected = records_.count(leaves[i].back()) != 0 ? 0 : 1;
      ASSERT_EQ(Store(db, leaves[i].back(), 50), expected);
    }
    ASSERT_EQ(Delete(db, leaves[c.leaves - 1].back()), 0);
    ExpectContents(db);
    ASSERT_EQ(CommitAndWalk(db), 0);
  }
};

TEST_F(DeleteSplitTest, LongerSeparatorSplitsItsBranchPage) {
  int n = 0;
  for (const SplitCase& c : SplitCases()) {
    for (const bool more_changes : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ", leaf " << c.deleted << (more_changes ? ", more changes" : ""));
      Run(c, more_changes, "split" + std::to_string(n++));
    }
  }
}

}  // namespace
