// Retrieval through the exported get, next and previous operations: the
// positioning modes and the match states they leave, the walks across page and
// level boundaries and past both ends, the key of a page's first record taken
// from the separator above it, the filter, the memory bound beyond 8 open
// databases, positions kept per database, what a failure leaves behind, and
// walks that start where a splitting store left the cursor.
//
// Every record's data is derived from its key and length (DataForKey), so each
// delivered record is checked to carry its own data; walks are compared with
// the key lists the tests expect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "index/node_page.h"
#include "index/search_path.h"
#include "tests/support/checked_commit.h"
#include "tests/support/failure_cause.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"
#include "tests/support/tree_layout.h"

namespace {

using testing_support::CommitAndWalk;
using testing_support::DataForKey;
using testing_support::DataOfView;
using testing_support::KeyOfView;
using testing_support::ReadTreeLayout;
using testing_support::Ref;
using testing_support::StoreRecord;
using testing_support::TreeLayout;

constexpr int32_t kCreate = VRNWEX_OPEN_CREATE;
constexpr int32_t kRead = VRNWEX_OPEN_READ;
constexpr int32_t kUpdate = VRNWEX_OPEN_UPDATE;
constexpr int16_t kAnyState = 99;  // the match state is not checked

// What Delivered() gives for the failures of interest.
constexpr char kNotFound[] = "<null: Record not found>";
constexpr char kBadMode[] = "<null: Invalid key or data field length or mode>";

struct Rec {
  std::string key;
  int32_t data_length;
};

// The key of the delivered record, whose data must be its own; for a null
// result "<null: message>".
std::string Delivered(const RecordView* view) {
  if (view == nullptr) {
    const char* text = vrn::LastFailure();
    return std::string("<null: ") + (text != nullptr ? text : "no message") + ">";
  }
  EXPECT_EQ(view, &vrn::g_record_view);
  if (view->key.length < 0 || view->data.length < 0) return "<negative length>";
  const std::string key = KeyOfView(view);
  EXPECT_EQ(DataOfView(view), DataForKey(key, view->data.length))
      << "data of " << key.substr(0, 40);
  EXPECT_EQ(view->record_date, 0);
  EXPECT_EQ(view->reserved, 0);
  EXPECT_EQ(view->record_author, nullptr);
  return key;
}

bool SameView(const RecordView& a, const RecordView& b) {
  return a.key.bytes == b.key.bytes && a.key.length == b.key.length &&
         a.data.bytes == b.data.bytes && a.data.length == b.data.length &&
         a.match_state == b.match_state && a.first_match_length == b.first_match_length &&
         a.second_match_length == b.second_match_length && a.record_author == b.record_author &&
         a.record_date == b.record_date && a.reserved == b.reserved;
}

using Step = decltype(&VrnNext);

// Keys delivered by repeated steps until one returns null, which must be
// "Record not found". Forward steps leave match state -1, backward ones 1.
std::vector<std::string> WalkOn(int32_t db, Step step, size_t limit = 100000) {
  std::vector<std::string> keys;
  const int16_t state = step == &VrnNext ? -1 : 1;
  while (keys.size() < limit) {
    const RecordView* view = step(db, nullptr);
    if (view == nullptr) break;
    EXPECT_EQ(view->match_state, state);
    keys.push_back(Delivered(view));
  }
  EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
  return keys;
}

// Every record in key order: from the first record forward, or from the last
// one backward (returned in ascending order).
std::vector<std::string> ForwardWalk(int32_t db) {
  const RecordView* first = VrnGet(db, nullptr, 2);
  if (first == nullptr) return {};
  std::vector<std::string> keys = {Delivered(first)};
  for (const std::string& key : WalkOn(db, &VrnNext)) keys.push_back(key);
  return keys;
}

std::vector<std::string> BackwardWalk(int32_t db) {
  const RecordView* last = VrnGet(db, nullptr, -2);
  if (last == nullptr) return {};
  std::vector<std::string> keys = {Delivered(last)};
  for (const std::string& key : WalkOn(db, &VrnPrev)) keys.push_back(key);
  std::reverse(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> SortedKeys(const std::vector<Rec>& records,
                                    const std::vector<std::string>& deleted = {}) {
  std::vector<std::string> keys;
  for (const Rec& r : records) {
    if (std::find(deleted.begin(), deleted.end(), r.key) == deleted.end()) keys.push_back(r.key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Records with keys of up to 300 bytes and data of up to 700, in a scrambled
// order: stored outside create mode they make a tree of three levels with
// several branch pages below the root.
std::vector<Rec> ThreeLevelRecords() {
  std::vector<Rec> records;
  for (int i = 0; i < 240; ++i) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "r%03d", i);
    records.push_back({prefix + std::string(static_cast<size_t>(i * 37 % 300), '.'), i * 53 % 700});
  }
  uint32_t x = 99;
  for (size_t i = records.size() - 1; i > 0; --i) {
    x = x * 1103515245u + 12345u;
    std::swap(records[i], records[(x >> 8) % (i + 1)]);
  }
  return records;
}

class RetrieveTest : public testing_support::PageStoreTest {
 protected:
  static int32_t Store(int32_t db, const Rec& r) {
    return StoreRecord(db, r.key, DataForKey(r.key, r.data_length));
  }

  static int32_t Delete(int32_t db, const std::string& key) {
    const FieldRef k = Ref(key);
    return VrnDelete(db, &k);
  }

  // A new database holding `records` (stored in this order) without
  // `deleted`, left open: stored in create mode, or with `update` in update
  // mode after an empty commit.
  int32_t Build(const std::string& name, const std::vector<Rec>& records,
                const std::vector<std::string>& deleted = {}, bool update = false) {
    const std::string path = dir_.File(name);
    int32_t db = VrnOpen(path.c_str(), kCreate, 0);
    EXPECT_GE(db, 0);
    if (update) {
      EXPECT_EQ(CommitAndWalk(db), 0);
      db = VrnOpen(path.c_str(), kUpdate, 0);
      EXPECT_GE(db, 0);
    }
    for (const Rec& r : records) EXPECT_EQ(Store(db, r), 1) << r.key.substr(0, 40);
    for (const std::string& key : deleted) EXPECT_EQ(Delete(db, key), 0) << key.substr(0, 40);
    return db;
  }

  // Commits the database and opens its file again in `mode`.
  static int32_t Reopen(int32_t db, int32_t mode) {
    const std::string path = VrnFname(db, 0);
    EXPECT_EQ(CommitAndWalk(db), 0);
    const int32_t again = VrnOpen(path.c_str(), mode, 0);
    EXPECT_GE(again, 0);
    return again;
  }

  // A committed database whose only leaf holds the sentinel and `records`
  // (built directly into the page), opened again for update.
  int32_t OpenWithLeaf(const std::string& name, const std::vector<Rec>& records) {
    const std::string path = dir_.File(name);
    const int32_t db = VrnOpen(path.c_str(), kCreate, 0);
    EXPECT_GE(db, 0);
    vrn::PathNode* leaf = vrn::g_databases[db].root_node->child;
    EXPECT_NE(vrn::MakeWritable(leaf->page, why), nullptr);
    uint8_t* page = leaf->page->image;
    uint8_t* place = page + 8;  // after the sentinel
    for (const Rec& r : records) {
      const std::string data = DataForKey(r.key, r.data_length);
      const FieldRef key = Ref(r.key);
      const FieldRef value = Ref(data);
      place = vrn::BuildEntry(place, &key, &value, -1, static_cast<int32_t>(place - page));
    }
    EXPECT_LE(place + 2 - page, 3068);
    vrn::StoreLe16(place, 0);
    return Reopen(db, kUpdate);
  }
};

// The layouts the two-record table runs on: b and d beside each other, each
// first in its own leaf, and each alone in a leaf right of a leftmost leaf that
// holds only the sentinel.
struct TwoRecordLayout {
  const char* name;
  std::vector<Rec> records;
  std::vector<std::string> deleted;
};

const TwoRecordLayout kTwoRecordLayouts[] = {
    {"one leaf", {{"b", 10}, {"d", 10}}, {}},
    {"a leaf each", {{"b", 2000}, {"d", 2000}}, {}},
    {"a leaf each, leftmost empty", {{"a", 2000}, {"b", 2000}, {"d", 2000}}, {"a"}},
};

TEST_F(RetrieveTest, GetModesWithTwoRecords) {
  struct Case {
    const char* key;  // null: no key
    int32_t mode;
    const char* delivers;
    int16_t match_state;
  };
  const Case kCases[] = {
      {"c", 0, kNotFound, 0},    {"c", 1, "d", -1},          {"c", 2, "d", -1},
      {"c", -1, "b", kAnyState}, {"c", -2, "b", kAnyState},  {"b", 0, "b", 0},
      {"d", 0, "d", 0},          {"b", 1, "b", 0},           {"d", 1, "d", 0},
      {"b", 2, "d", -1},         {"b", -1, "b", 0},          {"d", -1, "d", 0},
      {"d", -2, "b", kAnyState}, {"b", -2, kNotFound, 0},    {"d", 2, kNotFound, 0},
      {"a", 0, kNotFound, 0},    {"a", 1, "b", -1},          {"a", 2, "b", -1},
      {"a", -1, kNotFound, 0},   {"a", -2, kNotFound, 0},    {"", 1, "b", -1},
      {"", -1, kNotFound, 0},    {"e", 0, kNotFound, 0},     {"e", 1, kNotFound, 0},
      {"e", 2, kNotFound, 0},    {"e", -1, "d", kAnyState},  {"e", -2, "d", kAnyState},
      {"bb", 0, kNotFound, 0},   {"bb", -1, "b", kAnyState}, {"bb", 1, "d", -1},
      {nullptr, 0, "b", -1},     {nullptr, 1, "b", -1},      {nullptr, 2, "b", -1},
      {nullptr, -1, "d", 1},     {nullptr, -2, "d", 1},      {"c", 10, kNotFound, 0},
      {"c", 11, kNotFound, 0},   {"b", 10, "b", 0},          {"d", 11, "d", 0},
      {nullptr, 10, "b", -1},    {nullptr, 11, "b", -1},     {"b", 3, kBadMode, 0},
      {"b", -3, kBadMode, 0},    {nullptr, 3, kBadMode, 0},  {nullptr, -3, kBadMode, 0},
      {"b", 9, kBadMode, 0},     {"b", 12, kBadMode, 0},     {"b", INT32_MIN, kBadMode, 0},
  };
  int n = 0;
  for (const TwoRecordLayout& layout : kTwoRecordLayouts) {
    for (const bool committed : {false, true}) {
      int32_t db = Build("two" + std::to_string(n++), layout.records, layout.deleted);
      if (committed) db = Reopen(db, kRead);
      // Forward and then backward through the table: results do not depend on
      // where the previous call left the path.
      for (const bool reversed : {false, true}) {
        for (size_t i = 0; i < std::size(kCases); ++i) {
          const Case& c = kCases[reversed ? std::size(kCases) - 1 - i : i];
          SCOPED_TRACE(testing::Message()
                       << layout.name << (committed ? ", reopened" : "") << ": key "
                       << (c.key != nullptr ? c.key : "<none>") << ", mode " << c.mode);
          const std::string key = c.key != nullptr ? c.key : "";
          const FieldRef k = Ref(key);
          vrn::RecordFailure(vrn::kOpenFileError);
          const RecordView* view = VrnGet(db, c.key != nullptr ? &k : nullptr, c.mode);
          EXPECT_EQ(Delivered(view), c.delivers);
          if (view != nullptr) {
            EXPECT_EQ(vrn::LastFailure(), nullptr);
            if (c.match_state != kAnyState) {
              EXPECT_EQ(view->match_state, c.match_state);
            }
          }
        }
      }
      EXPECT_EQ(VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);
    }
  }
}

TEST_F(RetrieveTest, EmptyDatabaseFindsNothing) {
  struct State {
    const char* name;
    std::vector<Rec> records;
    std::vector<std::string> deleted;
    int32_t reopen_mode;  // 0: as created
  };
  const State kStates[] = {
      {"new", {}, {}, 0},
      {"committed, update", {}, {}, kUpdate},
      {"committed, read-only", {}, {}, kRead},
      {"only record deleted", {{"k", 10}}, {"k"}, 0},
      {"only record deleted, committed", {{"k", 10}}, {"k"}, kUpdate},
  };
  int n = 0;
  for (const State& state : kStates) {
    SCOPED_TRACE(state.name);
    int32_t db = Build("empty" + std::to_string(n++), state.records, state.deleted);
    if (state.reopen_mode != 0) db = Reopen(db, state.reopen_mode);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Delivered(VrnNext(db, nullptr)), kNotFound);
      EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), kNotFound);
    }
    const std::string k = "k";
    const std::string empty;
    const FieldRef key_k = Ref(k);
    const FieldRef key_empty = Ref(empty);
    for (const FieldRef* key : {static_cast<const FieldRef*>(nullptr), &key_k, &key_empty}) {
      for (const int32_t mode : {-2, -1, 0, 1, 2, 10, 11}) {
        vrn::ClearFailure();
        EXPECT_EQ(Delivered(VrnGet(db, key, mode)), kNotFound) << "mode " << mode;
      }
      EXPECT_EQ(Delivered(VrnGet(db, key, 3)), kBadMode);
    }
    EXPECT_EQ(Delivered(VrnNext(db, nullptr)), kNotFound);
    EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), kNotFound);
  }
}

// Layouts with at least three records, in key order, for the walks.
struct WalkLayout {
  const char* name;
  std::vector<Rec> records;
  std::vector<std::string> deleted;
  bool update;  // stored in update mode
};

std::vector<WalkLayout> WalkLayouts() {
  return {
      {"one leaf", {{"b", 10}, {"d", 10}, {"f", 10}}, {}, false},
      {"a leaf each", {{"b", 2000}, {"d", 2000}, {"f", 2000}}, {}, false},
      {"three levels", ThreeLevelRecords(), {}, true},
  };
}

TEST_F(RetrieveTest, AfterOpenNextDeliversTheFirstRecordAndPrevNothing) {
  int n = 0;
  for (const WalkLayout& layout : WalkLayouts()) {
    const std::vector<std::string> keys = SortedKeys(layout.records);
    const std::string name = "open" + std::to_string(n++);
    const std::string path = dir_.File(name);
    const int32_t built = Build(name, layout.records, {}, layout.update);
    ASSERT_EQ(CommitAndWalk(built), 0);
    for (const int32_t mode : {kUpdate, kRead}) {
      SCOPED_TRACE(testing::Message() << layout.name << ", mode " << mode);
      int32_t db = VrnOpen(path.c_str(), mode, 0);
      ASSERT_GE(db, 0);
      EXPECT_EQ(Delivered(VrnNext(db, nullptr)), keys[0]);
      EXPECT_EQ(Delivered(VrnNext(db, nullptr)), keys[1]);
      ASSERT_EQ(VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);

      db = VrnOpen(path.c_str(), mode, 0);
      ASSERT_GE(db, 0);
      EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), kNotFound);
      // The walk stayed on the sentinel: the next step is the first record.
      EXPECT_EQ(Delivered(VrnNext(db, nullptr)), keys[0]);
      ASSERT_EQ(VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);
    }
  }
}

TEST_F(RetrieveTest, WalksPastBothEnds) {
  int n = 0;
  for (const WalkLayout& layout : WalkLayouts()) {
    for (const bool committed : {false, true}) {
      SCOPED_TRACE(testing::Message() << layout.name << (committed ? ", reopened" : ""));
      const std::vector<std::string> keys = SortedKeys(layout.records);
      int32_t db = Build("walk" + std::to_string(n++), layout.records, {}, layout.update);
      if (committed) db = Reopen(db, kRead);

      EXPECT_EQ(ForwardWalk(db), keys);
      for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Delivered(VrnNext(db, nullptr)), kNotFound);
      }
      EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), keys.back());
      EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), keys[keys.size() - 2]);

      // The first record lies in the leftmost leaf beside the sentinel: the
      // walk stays on it, so the next step delivers the second record.
      EXPECT_EQ(BackwardWalk(db), keys);
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), kNotFound);
      }
      EXPECT_EQ(Delivered(VrnNext(db, nullptr)), keys[1]);
      EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), keys[0]);
      EXPECT_EQ(VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);
    }
  }
}

// When the leftmost leaf holds only the sentinel, a backward walk that ends
// climbs into it and stays on the sentinel: the next step delivers the first
// record.
TEST_F(RetrieveTest, BackwardWalkEndingInAnEmptyLeftmostLeaf) {
  // The records of the leftmost leaf of a three-level tree, and of a tree of
  // one record per leaf.
  const std::vector<Rec> big = ThreeLevelRecords();
  int32_t db = Build("big", big, {}, true);
  const std::string big_path = VrnFname(db, 0);
  ASSERT_EQ(CommitAndWalk(db), 0);
  const TreeLayout tree = ReadTreeLayout(big_path);
  ASSERT_EQ(tree.levels.size(), 3u);
  std::vector<std::string> leftmost(tree.leaves()[0].keys.begin() + 1, tree.leaves()[0].keys.end());
  ASSERT_FALSE(leftmost.empty());

  struct Case {
    const char* name;
    std::vector<Rec> records;
    std::vector<std::string> deleted;
    bool update;
  };
  const Case kCases[] = {
      {"a leaf each", {{"a", 2000}, {"b", 2000}, {"d", 2000}, {"f", 2000}}, {"a"}, false},
      {"three levels", big, leftmost, true},
  };
  int n = 0;
  for (const Case& c : kCases) {
    for (const bool committed : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (committed ? ", reopened" : ""));
      const std::vector<std::string> keys = SortedKeys(c.records, c.deleted);
      db = Build("empty-left" + std::to_string(n++), c.records, c.deleted, c.update);
      if (committed) db = Reopen(db, kRead);

      EXPECT_EQ(BackwardWalk(db), keys);
      EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), kNotFound);
      EXPECT_EQ(Delivered(VrnNext(db, nullptr)), keys[0]);

      // One step back from the first record, reached by key.
      const FieldRef first = Ref(keys[0]);
      EXPECT_EQ(Delivered(VrnGet(db, &first, 0)), keys[0]);
      EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), kNotFound);
      EXPECT_EQ(Delivered(VrnNext(db, nullptr)), keys[0]);
      EXPECT_EQ(Delivered(VrnNext(db, nullptr)), keys[1]);
      EXPECT_EQ(VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);
    }
  }
}

// The first record of a leaf other than the leftmost stores no key; every way
// of reaching it delivers the key from the separator above, also when that
// separator is two levels up.
TEST_F(RetrieveTest, FirstRecordOfALeafIsDeliveredWithItsFullKey) {
  const std::vector<Rec> records = ThreeLevelRecords();
  const std::vector<std::string> keys = SortedKeys(records);
  const int32_t built = Build("first", records, {}, true);
  const std::string path = VrnFname(built, 0);
  ASSERT_EQ(CommitAndWalk(built), 0);
  const TreeLayout tree = ReadTreeLayout(path);
  ASSERT_EQ(tree.error, "");
  ASSERT_EQ(tree.levels.size(), 3u);
  ASSERT_GE(tree.levels[1].size(), 3u);

  // The first keys of all leaves but the leftmost; some of them are first
  // keys of branch pages too (their separator is in the root).
  std::vector<std::string> first_keys;
  for (size_t i = 1; i < tree.leaves().size(); ++i) first_keys.push_back(tree.leaves()[i].keys[0]);
  int from_root = 0;
  for (size_t i = 1; i < tree.levels[1].size(); ++i) {
    const std::string& key = tree.levels[1][i].keys[0];
    from_root += std::count(first_keys.begin(), first_keys.end(), key) > 0 ? 1 : 0;
  }
  EXPECT_GE(from_root, 2);

  std::vector<std::string> all_leaf_keys;
  for (const auto& leaf : tree.leaves()) {
    for (const std::string& key : leaf.keys) {
      if (key != "<sentinel>") all_leaf_keys.push_back(key);
    }
  }
  EXPECT_EQ(all_leaf_keys, keys);

  int32_t db = VrnOpen(path.c_str(), kRead, 0);
  ASSERT_GE(db, 0);
  for (const std::string& key : first_keys) {
    SCOPED_TRACE(key.substr(0, 4));
    const size_t index =
        static_cast<size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    ASSERT_LT(index, keys.size());
    ASSERT_GT(index, 0u);
    const FieldRef k = Ref(key);
    const FieldRef before = Ref(keys[index - 1]);
    for (const int32_t mode : {0, 1, -1, 10}) {
      const RecordView* view = VrnGet(db, &k, mode);
      EXPECT_EQ(Delivered(view), key) << "mode " << mode;
      if (view != nullptr) {
        EXPECT_EQ(view->match_state, 0);
      }
    }
    EXPECT_EQ(Delivered(VrnGet(db, &before, 2)), key);
    // The key is a separator: mode -2 passes over it at every level.
    EXPECT_EQ(Delivered(VrnGet(db, &k, -2)), keys[index - 1]);
    EXPECT_EQ(Delivered(VrnGet(db, &k, 2)), index + 1 < keys.size() ? keys[index + 1] : kNotFound);
    EXPECT_EQ(Delivered(VrnGet(db, &before, 0)), keys[index - 1]);
    EXPECT_EQ(Delivered(VrnNext(db, nullptr)), key);
    // A key between the two records: the record is the next greater one.
    const std::string between = keys[index - 1] + "~";
    const FieldRef b = Ref(between);
    EXPECT_EQ(Delivered(VrnGet(db, &b, 1)), key);
    if (index + 1 < keys.size()) {
      const FieldRef after = Ref(keys[index + 1]);
      EXPECT_EQ(Delivered(VrnGet(db, &after, -2)), key);
      EXPECT_EQ(Delivered(VrnGet(db, &after, 0)), keys[index + 1]);
      EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), key);
      EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), keys[index - 1]);
    }
  }
  EXPECT_EQ(ForwardWalk(db), keys);
  EXPECT_EQ(BackwardWalk(db), keys);
  EXPECT_EQ(VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);
}

// In this library every record counts as one without a date: with the accept
// flag clear the filter rejects all of them, and only an exact lookup still
// delivers.
TEST_F(RetrieveTest, FilterThatRejectsEveryRecord) {
  int n = 0;
  for (const WalkLayout& layout : WalkLayouts()) {
    SCOPED_TRACE(layout.name);
    const std::vector<std::string> keys = SortedKeys(layout.records);
    const int32_t db = Build("filter" + std::to_string(n++), layout.records, {}, layout.update);
    vrn::g_databases[db].accept_without_data = 0;
    ASSERT_EQ(VrnSetFilter(db, 1), 1);

    const FieldRef first = Ref(keys[0]);
    const FieldRef middle = Ref(keys[1]);
    const FieldRef last = Ref(keys.back());
    EXPECT_EQ(Delivered(VrnNext(db, nullptr)), kNotFound);
    // A filtered walk that ran off the end leaves the last record examined.
    EXPECT_EQ(KeyOfView(&vrn::g_record_view), keys.back());
    EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), kNotFound);
    for (const FieldRef* key : {static_cast<const FieldRef*>(nullptr), &first, &middle, &last}) {
      for (const int32_t mode : {1, 2, -1, -2}) {
        EXPECT_EQ(Delivered(VrnGet(db, key, mode)), kNotFound) << "mode " << mode;
      }
    }
    for (const int32_t mode : {0, 10, 11}) {
      const RecordView* view = VrnGet(db, &middle, mode);
      EXPECT_EQ(Delivered(view), keys[1]) << "mode " << mode;
      EXPECT_EQ(vrn::LastFailure(), nullptr);
    }
    EXPECT_EQ(Delivered(VrnNext(db, nullptr)), kNotFound);
    EXPECT_EQ(Delivered(VrnGet(db, &middle, 0)), keys[1]);
    EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), kNotFound);
    EXPECT_EQ(Delivered(VrnGet(db, nullptr, 0)), kNotFound);  // no key: as mode 2

    // With the accept flag set again every record passes, filter on or not.
    vrn::g_databases[db].accept_without_data = 1;
    EXPECT_EQ(ForwardWalk(db), keys);
    EXPECT_EQ(BackwardWalk(db), keys);
  }
}

// Nine databases of three records each. Opening the ninth wrote out the
// paths of the eight before it.
class RetrieveNineDatabasesTest : public RetrieveTest {
 protected:
  void SetUp() override {
    RetrieveTest::SetUp();
    for (int32_t i = 0; i < 9; ++i) {
      ASSERT_EQ(Build("db" + std::to_string(i), {{"a", 10}, {"b", 10}, {"c", 10}}), i);
    }
    ASSERT_EQ(vrn::g_shared.active_database, 8);
  }
};

TEST_F(RetrieveNineDatabasesTest, OnlyTheActiveDatabaseIsWalked) {
  vrn::RecordFailure(vrn::kNotAVrnFile);
  EXPECT_EQ(VrnNext(0, nullptr), nullptr);
  EXPECT_EQ(VrnPrev(0, nullptr), nullptr);
  EXPECT_EQ(vrn::LastFailure(), vrn::kNotAVrnFile);
  EXPECT_EQ(vrn::g_shared.active_database, 8);

  EXPECT_EQ(Delivered(VrnGet(8, nullptr, 2)), "a");
  EXPECT_EQ(Delivered(VrnNext(8, nullptr)), "b");

  const FieldRef a = Ref("a");
  EXPECT_EQ(Delivered(VrnGet(0, &a, 0)), "a");
  EXPECT_EQ(vrn::g_shared.active_database, 0);
  EXPECT_EQ(Delivered(VrnNext(0, nullptr)), "b");
  EXPECT_EQ(Delivered(VrnNext(0, nullptr)), "c");
  EXPECT_EQ(Delivered(VrnPrev(0, nullptr)), "b");

  vrn::RecordFailure(vrn::kNotAVrnFile);
  EXPECT_EQ(VrnNext(8, nullptr), nullptr);
  EXPECT_EQ(VrnPrev(8, nullptr), nullptr);
  EXPECT_EQ(vrn::LastFailure(), vrn::kNotAVrnFile);

  const FieldRef b = Ref("b");
  EXPECT_EQ(Delivered(VrnGet(8, &b, 0)), "b");
  EXPECT_EQ(Delivered(VrnNext(8, nullptr)), "c");
  EXPECT_EQ(VrnNext(0, nullptr), nullptr);
  for (int32_t db = 0; db < 9; ++db) ASSERT_EQ(CommitAndWalk(db), 0);
}

// Once at most 8 are open again, a database whose path was written out has no
// position: Next starts at the first record, Prev at the last, unfiltered.
TEST_F(RetrieveNineDatabasesTest, WrittenOutPathRestartsTheWalks) {
  vrn::g_databases[1].accept_without_data = 0;
  ASSERT_EQ(VrnSetFilter(1, 1), 1);
  ASSERT_EQ(CommitAndWalk(8), 0);
  ASSERT_EQ(vrn::g_shared.open_count, 8);

  // Each store left its database's position on "c", the last record.
  EXPECT_EQ(Delivered(VrnNext(0, nullptr)), "a");
  EXPECT_EQ(Delivered(VrnNext(0, nullptr)), "b");
  EXPECT_EQ(Delivered(VrnPrev(1, nullptr)), "c");  // although the filter rejects it
  EXPECT_EQ(Delivered(VrnPrev(1, nullptr)), kNotFound);
  EXPECT_EQ(Delivered(VrnPrev(2, nullptr)), "c");
  EXPECT_EQ(Delivered(VrnPrev(2, nullptr)), "b");
  EXPECT_EQ(Delivered(VrnNext(0, nullptr)), "c");
  for (int32_t db = 0; db < 8; ++db) ASSERT_EQ(CommitAndWalk(db), 0);
}

TEST_F(RetrieveTest, TwoDatabasesWalkedAlternatelyKeepTheirPositions) {
  std::vector<Rec> first;
  std::vector<Rec> second;
  for (int i = 0; i < 40; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "a%02d", i);
    first.push_back({key, 300});
    key[0] = 'b';
    second.push_back({key, 250});
  }
  const int32_t a = Build("a", first);
  const int32_t b = Build("b", second);
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "reopened" : "as built");
    const int32_t da = committed ? Reopen(a, kRead) : a;
    const int32_t db = committed ? Reopen(b, kRead) : b;
    // Forward through one, backward through the other, one step each in turn.
    EXPECT_EQ(Delivered(VrnGet(da, nullptr, 2)), first.front().key);
    EXPECT_EQ(Delivered(VrnGet(db, nullptr, -2)), second.back().key);
    for (size_t i = 1; i < first.size(); ++i) {
      EXPECT_EQ(Delivered(VrnNext(da, nullptr)), first[i].key);
      EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), second[second.size() - 1 - i].key);
      EXPECT_EQ(KeyOfView(&vrn::g_record_view), second[second.size() - 1 - i].key);
    }
    EXPECT_EQ(Delivered(VrnNext(da, nullptr)), kNotFound);
    EXPECT_EQ(Delivered(VrnPrev(db, nullptr)), kNotFound);
    if (committed) {
      EXPECT_EQ(VrnClose(da, VRNWEX_CLOSE_DISCARD), 0);
      EXPECT_EQ(VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);
    }
  }
}

// A get that delivers nothing leaves the position on the entry positioning
// chose for the key (the sentinel when nothing is smaller); a walk goes on
// from there.
TEST_F(RetrieveTest, FailedGetLeavesThePositionOfItsKey) {
  struct Case {
    const char* key;
    int32_t mode;
    const char* result;
    const char* next;  // what a following step forward delivers
    const char* prev;  // and backward
  };
  const Case kCases[] = {
      {"c", 0, kNotFound, "d", kNotFound},  // on b
      {"a", 0, kNotFound, "b", kNotFound},  // on the sentinel
      {"a", -1, kNotFound, "b", kNotFound},
      {"b", -2, kNotFound, "b", kNotFound},
      {"d", 3, kBadMode, "f", "b"},  // refused after positioning on d
      {"e", -3, kBadMode, "f", "b"},
      {"z", 2, kNotFound, kNotFound, "f"},  // stepped onto the terminator
      {"f", 1, "f", kNotFound, "d"},
  };
  int n = 0;
  for (const TwoRecordLayout& layout : kTwoRecordLayouts) {
    std::vector<Rec> records = layout.records;
    records.push_back({"f", records.back().data_length});
    for (const Case& c : kCases) {
      for (const bool forward : {true, false}) {
        SCOPED_TRACE(testing::Message() << layout.name << ": key " << c.key << ", mode " << c.mode
                                        << (forward ? ", next" : ", prev"));
        const int32_t db = Build("failed" + std::to_string(n++), records, layout.deleted);
        const FieldRef k = Ref(c.key);
        EXPECT_EQ(Delivered(VrnGet(db, &k, c.mode)), c.result);
        EXPECT_EQ(Delivered(forward ? VrnNext(db, nullptr) : VrnPrev(db, nullptr)),
                  forward ? c.next : c.prev);
        EXPECT_EQ(VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);
      }
    }
  }
}

// Refusals of arguments the retrieval cannot use record nothing and leave the
// active database and the RecordView alone.
TEST_F(RetrieveTest, UnusableArgumentsAreRefusedWithoutMessage) {
  const int32_t db = Build("a", {{"b", 10}, {"d", 10}});
  const int32_t other = Build("b", {{"x", 10}});
  ASSERT_EQ(Delivered(VrnGet(other, nullptr, 2)), "x");
  const RecordView before = vrn::g_record_view;
  const FieldRef key = Ref("b");
  const FieldRef no_bytes = {nullptr, 1};
  const FieldRef no_bytes_negative = {nullptr, -1};
  struct Case {
    const char* name;
    RecordView* (*call)(int32_t db, const FieldRef* key);
    int32_t db;
    const FieldRef* key;
  };
  const auto get0 = [](int32_t d, const FieldRef* k) { return VrnGet(d, k, 0); };
  const auto get1 = [](int32_t d, const FieldRef* k) { return VrnGet(d, k, 1); };
  const auto get_2 = [](int32_t d, const FieldRef* k) { return VrnGet(d, k, -2); };
  const auto next = [](int32_t d, const FieldRef* k) { return VrnNext(d, k); };
  const auto prev = [](int32_t d, const FieldRef* k) { return VrnPrev(d, k); };
  const Case kCases[] = {
      {"get, number -1", get0, -1, &key},
      {"get, number 16", get0, 16, &key},
      {"get, number not open", get0, 7, &key},
      {"get, no bytes", get0, db, &no_bytes},
      {"get mode 1, no bytes", get1, db, &no_bytes},
      {"get mode -2, no bytes", get_2, db, &no_bytes},
      {"get, no bytes, length -1", get0, db, &no_bytes_negative},
      {"next, number -1", next, -1, nullptr},
      {"next, number 16", next, 16, nullptr},
      {"next, number not open", next, 7, nullptr},
      {"prev, number -1", prev, -1, nullptr},
      {"prev, number 16", prev, 16, nullptr},
      {"prev, number not open", prev, 7, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    vrn::RecordFailure(vrn::kNotAVrnFile);
    EXPECT_EQ(c.call(c.db, c.key), nullptr);
    EXPECT_EQ(vrn::LastFailure(), vrn::kNotAVrnFile);
    EXPECT_EQ(vrn::g_shared.active_database, other);
    EXPECT_TRUE(SameView(vrn::g_record_view, before));
  }
  // Length 0 needs no bytes: the empty key is smaller than every other.
  const FieldRef empty = {nullptr, 0};
  EXPECT_EQ(Delivered(VrnGet(db, &empty, 1)), "b");
  EXPECT_EQ(Delivered(VrnGet(db, &empty, 0)), kNotFound);
}

// Only a delivered record clears the last error message. A failure before any
// record was filled leaves the RecordView describing the earlier record.
TEST_F(RetrieveTest, SuccessClearsTheLastErrorAndFailureKeepsTheView) {
  int n = 0;
  for (const TwoRecordLayout& layout : kTwoRecordLayouts) {
    SCOPED_TRACE(layout.name);
    const int32_t db = Build("clear" + std::to_string(n++), layout.records, layout.deleted);
    const std::string b = "b";
    const std::string c = "c";
    const std::string d = "d";
    const std::string a = "a";
    const FieldRef kb = Ref(b);
    const FieldRef kc = Ref(c);
    const FieldRef kd = Ref(d);
    const FieldRef ka = Ref(a);

    struct Success {
      const FieldRef* start;  // the record an exact get goes to first, or null
      RecordView* (*call)(int32_t, const FieldRef*);
      const FieldRef* key;
      const char* delivers;
    };
    const auto get = [](int32_t mode) {
      switch (mode) {
        case 0:
          return +[](int32_t x, const FieldRef* k) { return VrnGet(x, k, 0); };
        case 1:
          return +[](int32_t x, const FieldRef* k) { return VrnGet(x, k, 1); };
        case 2:
          return +[](int32_t x, const FieldRef* k) { return VrnGet(x, k, 2); };
        case -1:
          return +[](int32_t x, const FieldRef* k) { return VrnGet(x, k, -1); };
        case 3:
          return +[](int32_t x, const FieldRef* k) { return VrnGet(x, k, 3); };
        default:
          return +[](int32_t x, const FieldRef* k) { return VrnGet(x, k, -2); };
      }
    };
    const auto next = +[](int32_t x, const FieldRef* k) { return VrnNext(x, k); };
    const auto prev = +[](int32_t x, const FieldRef* k) { return VrnPrev(x, k); };
    const Success kSuccesses[] = {
        {nullptr, get(0), &kb, "b"},      {nullptr, get(1), &kc, "d"},
        {nullptr, get(2), &kc, "d"},      {nullptr, get(-1), &kc, "b"},
        {nullptr, get(-2), &kc, "b"},     {nullptr, get(2), nullptr, "b"},
        {nullptr, get(-2), nullptr, "d"}, {&kb, next, nullptr, "d"},
        {&kd, prev, nullptr, "b"},
    };
    for (const Success& s : kSuccesses) {
      if (s.start != nullptr) {
        ASSERT_NE(VrnGet(db, s.start, 0), nullptr);
      }
      vrn::RecordFailure(vrn::kVrnFileCorrupted);
      EXPECT_EQ(Delivered(s.call(db, s.key)), s.delivers);
      EXPECT_EQ(vrn::LastFailure(), nullptr);
    }

    // Each failure follows an exact get of `start`.
    struct Failure {
      const char* name;
      const FieldRef* start;
      RecordView* (*call)(int32_t, const FieldRef*);
      const FieldRef* key;
      const char* result;
    };
    const Failure kFailures[] = {
        {"exact, no such key", &kd, get(0), &kc, kNotFound},
        {"bad mode", &kd, get(3), &kb, kBadMode},
        {"nothing smaller or equal", &kd, get(-1), &ka, kNotFound},
        {"nothing smaller", &kd, get(-2), &kb, kNotFound},
        {"nothing greater", &kb, get(2), &kd, kNotFound},
        {"next after the last", &kd, next, nullptr, kNotFound},
        {"prev before the first", &kb, prev, nullptr, kNotFound},
    };
    for (const Failure& f : kFailures) {
      SCOPED_TRACE(f.name);
      ASSERT_NE(VrnGet(db, f.start, 0), nullptr);
      const RecordView before = vrn::g_record_view;
      EXPECT_EQ(Delivered(f.call(db, f.key)), f.result);
      // The match state is left by positioning; the rest describes the
      // record delivered before.
      EXPECT_EQ(vrn::g_record_view.key.bytes, before.key.bytes);
      EXPECT_EQ(vrn::g_record_view.key.length, before.key.length);
      EXPECT_EQ(vrn::g_record_view.data.bytes, before.data.bytes);
      EXPECT_EQ(vrn::g_record_view.data.length, before.data.length);
    }
  }
}

// A store that splits a leaf before its insertion point moves the cursor
// entry to the new page. The walks go on as if no page had split: Next
// delivers the new record, Prev the one before the record the cursor stood
// on, and from there each record on either side comes exactly once and in
// order.
TEST_F(RetrieveTest, WalksFromTheCursorOfASplittingStore) {
  // 30 records of 100 bytes: A to ^ at offsets 8, 108, ... of the leaf. A
  // record of about 100 bytes inserted in the second half splits the page at
  // the first entry boundary at or beyond the middle, before Q (offset 1608).
  std::vector<Rec> records;
  for (int i = 0; i < 30; ++i) records.push_back({std::string(1, static_cast<char>('A' + i)), 95});
  struct Case {
    const char* stored;
    const char* next_delivers;  // the first step from the position left
    const char* prev_delivers;
  };
  const Case kCases[] = {
      {"z", "z", "]"},    // after the last record; the cursor entry moved
      {"T5", "T5", "S"},  // the cursor entry T moved
      {"Q0", "Q0", "P"},  // the cursor entry Q is the first that moved
      {"P5", "P5", "O"},  // the cursor entry P stays; the new record moves alone
      {"B5", "B5", "A"},  // in the first half: the new record stays
  };
  int n = 0;
  for (const Case& c : kCases) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.stored << (forward ? " forward" : " backward"));
      const int32_t db = OpenWithLeaf("split" + std::to_string(n++), records);
      ASSERT_EQ(Store(db, {c.stored, 95}), 1);
      std::vector<Rec> all = records;
      all.push_back({c.stored, 95});
      const std::vector<std::string> keys = SortedKeys(all);

      const char* first = forward ? c.next_delivers : c.prev_delivers;
      const RecordView* view = forward ? VrnNext(db, nullptr) : VrnPrev(db, nullptr);
      ASSERT_EQ(Delivered(view), first);
      std::vector<std::string> walked = {first};
      for (const std::string& key : WalkOn(db, forward ? &VrnNext : &VrnPrev, 40)) {
        walked.push_back(key);
      }
      const auto at = std::find(keys.begin(), keys.end(), first);
      std::vector<std::string> expected;
      if (forward) {
        expected.assign(at, keys.end());
      } else {
        expected.assign(keys.begin(), at + 1);
        std::reverse(expected.begin(), expected.end());
      }
      EXPECT_EQ(walked, expected);

      EXPECT_EQ(ForwardWalk(db), keys);
      EXPECT_EQ(BackwardWalk(db), keys);
      const std::string path = VrnFname(db, 0);
      ASSERT_EQ(CommitAndWalk(db), 0);
      EXPECT_EQ(ReadTreeLayout(path).leaves().size(), 2u);
    }
  }
}

}  // namespace
