// Single walk steps where the entry indexes of the backward walk could go
// stale: steps in both directions mixed with stores, replacements and deletes
// beside the cursor, on keys up to the largest separator and records that
// fill a page exactly (splits cascade, leaves hold one record or hundreds);
// a leaf read again with other bytes in its page; a file opened in the slot
// another one left; a damaged leaf met by a backward walk.
//
// The model is an ordered map of the records and the place the cursor stands
// (on a record, or after one, or before the first), with the rules of
// api/record_frame.h for where a store or delete leaves it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "tests/support/index_calls.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"
#include "tests/support/tree_layout.h"

namespace {

using Records = std::map<std::string, std::string>;

using testing_support::DataOfView;
using testing_support::KeyOfView;
using testing_support::Ref;
using testing_support::StoreRecord;

std::string Shown(const RecordView* view) {
  if (view == nullptr) {
    const char* text = vrn::LastFailure();
    return std::string("<null: ") + (text != nullptr ? text : "no message") + ">";
  }
  const std::string key = KeyOfView(view);
  return key.substr(0, 12) + "(" + std::to_string(key.size()) + ")/" +
         std::to_string(view->data.length);
}

std::string Shown(const Records::const_iterator it) {
  return it->first.substr(0, 12) + "(" + std::to_string(it->first.size()) + ")/" +
         std::to_string(it->second.size());
}

bool Delivers(const RecordView* view, Records::const_iterator it) {
  return view != nullptr && KeyOfView(view) == it->first && DataOfView(view) == it->second;
}

// Writes `bytes` into the file at `offset`, as another program would.
bool WriteAt(const std::string& path, int64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file.flush());
}

// Copies page `page` of one file over the same page of another.
bool CopyPage(const std::string& from, const std::string& to, int32_t page) {
  std::string image(vrn::kPageSize, '\0');
  std::ifstream file(from, std::ios::binary);
  file.seekg(int64_t{page} * vrn::kPageSize);
  if (!file.read(image.data(), static_cast<std::streamsize>(image.size()))) return false;
  return WriteAt(to, int64_t{page} * vrn::kPageSize, image);
}

class WalkStepsTest : public testing_support::PageStoreTest {
 protected:
  // Where the cursor stands: on `key`, or after it (after nothing: before
  // the first record).
  struct Place {
    bool on = false;
    std::optional<std::string> key;
  };

  void Store(const std::string& key, const std::string& data) {
    const bool replaced = records_.count(key) != 0;
    ASSERT_EQ(StoreRecord(db_, key, data), replaced ? 0 : 1);
    if (replaced) {
      place_ = {true, key};
    } else {
      const auto below = records_.lower_bound(key);
      place_ = below == records_.begin() ? Place{} : Place{true, std::prev(below)->first};
    }
    records_[key] = data;
  }

  // A record after the deleted one in its page takes its place under the
  // cursor; when none does, the cursor stands after the record before it.
  void Delete(const std::string& key) {
    const FieldRef k = Ref(key);
    const bool ends_page = testing_support::EndsItsPage(db_, &k);
    ASSERT_EQ(VrnDelete(db_, &k), 0);
    const auto it = records_.find(key);
    const auto next = std::next(it);
    if (!ends_page && next != records_.end()) {
      place_ = {true, next->first};
    } else {
      place_ = {false, it == records_.begin() ? std::nullopt : std::optional(std::prev(it)->first)};
    }
    records_.erase(it);
  }

  void Next() {
    const RecordView* view = VrnNext(db_, nullptr);
    const auto it = place_.key ? records_.upper_bound(*place_.key) : records_.begin();
    if (it == records_.end()) {
      ASSERT_EQ(Shown(view), "<null: Record not found>");
      place_ = {false, records_.empty() ? std::nullopt : std::optional(records_.rbegin()->first)};
      return;
    }
    ASSERT_TRUE(Delivers(view, it)) << Shown(view) << " instead of " << Shown(it);
    place_ = {true, it->first};
  }

  // False when the walk ran off the beginning (the cursor then stands where
  // the pages put it; the caller positions again).
  bool Prev() {
    const RecordView* view = VrnPrev(db_, nullptr);
    auto it = place_.on ? records_.lower_bound(*place_.key)
                        : (place_.key ? records_.upper_bound(*place_.key) : records_.begin());
    if (it == records_.begin()) {
      EXPECT_EQ(Shown(view), "<null: Record not found>");
      return false;
    }
    --it;
    EXPECT_TRUE(Delivers(view, it)) << Shown(view) << " instead of " << Shown(it);
    place_ = {true, it->first};
    return true;
  }

  void PlaceOn(const std::string& key) {
    const FieldRef k = Ref(key);
    const RecordView* view = VrnGet(db_, &k, -1);
    ASSERT_TRUE(Delivers(view, records_.find(key))) << Shown(view);
    place_ = {true, key};
  }

  int32_t db_ = -1;
  Records records_;
  Place place_;
};

// Keys of 1 to 16 bytes or of 1,000 to 3,054; data of up to 300 bytes, or
// just enough for the entry to fill a page beside nothing (3,066 bytes with
// its key) or as a page's first entry (3,062 bytes, the key not stored).
struct RecordMaker {
  std::mt19937 rng;
  std::string Key() {
    const uint32_t length = rng() % 2 ? 1 + rng() % 16 : 1000 + rng() % 2055;
    std::string key(length, 'a');
    for (char& c : key) c = static_cast<char>('a' + rng() % 4);
    return key;
  }
  std::string Data(const std::string& key) {
    size_t length = rng() % 300;
    switch (rng() % 4) {
      case 0:
        length = 3066 - 4 - key.size();
        break;
      case 1:
        length = 3062;
        break;
    }
    std::string data(length, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    return data;
  }
};

TEST_F(WalkStepsTest, StepsBothWaysAmongStoresAndDeletesBesideTheCursor) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    RecordMaker make{std::mt19937(seed)};
    db_ = VrnOpen(dir_.File("steps" + std::to_string(seed)).c_str(), VRNWEX_OPEN_CREATE, 0);
    ASSERT_GE(db_, 0);
    records_.clear();
    for (int i = 0; i < 120; ++i) {
      const std::string key = make.Key();
      ASSERT_NO_FATAL_FAILURE(Store(key, make.Data(key)));
    }
    PlaceOn(records_.begin()->first);
    for (int op = 0; op < 3000 && !HasFailure(); ++op) {
      const uint32_t roll = make.rng() % 100;
      if (roll < 40) {
        if (!Prev()) {
          auto it = records_.begin();
          std::advance(it, make.rng() % records_.size());
          PlaceOn(it->first);
        }
      } else if (roll < 70) {
        Next();
      } else if (roll < 82 || records_.size() < 20) {
        const std::string key = make.Key();
        Store(key, make.Data(key));
      } else if (roll < 88 && place_.on) {
        Store(*place_.key, make.Data(*place_.key));  // a replacement under the cursor
      } else {
        // A delete near the cursor: its record or the next one.
        auto it = place_.key ? records_.lower_bound(*place_.key) : records_.begin();
        if (it != records_.end() && make.rng() % 2 && std::next(it) != records_.end()) ++it;
        if (it == records_.end()) it = records_.begin();
        Delete(it->first);
      }
    }
    ASSERT_EQ(VrnClose(db_, VRNWEX_CLOSE_DISCARD), 0);
  }
}

// Builds a committed database of two leaves: k1..k5 with data of
// `data_length` bytes each, and z filling the other. Files built alike put
// the leaves at the same pages.
Records BuildTwoLeaves(const std::string& path, size_t data_length) {
  Records records;
  const int32_t db = VrnOpen(path.c_str(), VRNWEX_OPEN_CREATE, 0);
  EXPECT_GE(db, 0);
  for (char c = '1'; c <= '6'; ++c) {
    const std::string key = c == '6' ? "z" : std::string("k") + c;
    records[key] = std::string(c == '6' ? 3000 : data_length, c);
    EXPECT_EQ(StoreRecord(db, key, records[key]), 1);
  }
  EXPECT_EQ(VrnClose(db, VRNWEX_CLOSE_COMMIT), 0);
  return records;
}

TEST_F(WalkStepsTest, FileOpenedInTheSlotAnotherLeftIsWalkedByItsOwnBytes) {
  const std::string first = dir_.File("first"), second = dir_.File("second");
  const Records first_records = BuildTwoLeaves(first, 10);
  const Records second_records = BuildTwoLeaves(second, 31);
  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    records_ = path == first ? first_records : second_records;
    db_ = VrnOpen(path.c_str(), VRNWEX_OPEN_UPDATE, 0);
    ASSERT_EQ(db_, 0);
    PlaceOn("k5");
    EXPECT_TRUE(Prev());
    EXPECT_TRUE(Prev());
    ASSERT_EQ(VrnClose(db_, VRNWEX_CLOSE_DISCARD), 0);
  }
}

TEST_F(WalkStepsTest, LeafReadAgainWithOtherBytesIsWalkedByThem) {
  // Two files alike but for their data lengths; a reader of the first meets
  // the leaf of the second when it reads that page again.
  const std::string path = dir_.File("read"), other = dir_.File("other");
  BuildTwoLeaves(path, 10);
  records_ = BuildTwoLeaves(other, 31);
  const testing_support::TreeLayout layout = testing_support::ReadTreeLayout(path);
  ASSERT_EQ(layout.error, "");
  ASSERT_EQ(layout.leaves().size(), 2u);
  const int32_t page = layout.leaves()[0].number;
  ASSERT_EQ(testing_support::ReadTreeLayout(other).leaves()[0].number, page);

  db_ = VrnOpen(path.c_str(), VRNWEX_OPEN_READ, 0);
  ASSERT_GE(db_, 0);
  const FieldRef k5 = Ref("k5");
  ASSERT_NE(VrnGet(db_, &k5, 0), nullptr);
  ASSERT_NE(VrnPrev(db_, nullptr), nullptr);  // k4, through the first file's leaf

  ASSERT_TRUE(CopyPage(other, path, page));
  // The path leaves the leaf for the other one, then reads it back.
  const FieldRef z = Ref("z");
  ASSERT_NE(VrnGet(db_, &z, 0), nullptr);
  PlaceOn("k3");
  EXPECT_TRUE(Prev());
  EXPECT_TRUE(Prev());
}

TEST_F(WalkStepsTest, BackwardWalkIntoADamagedLeafIsCorrupted) {
  // Records that each fill a leaf; the middle leaf's first length is broken
  // in the file.
  const std::string path = dir_.File("damaged");
  db_ = VrnOpen(path.c_str(), VRNWEX_OPEN_CREATE, 0);
  for (const char* key : {"a", "b", "c"}) {
    const std::string data(3000, *key);
    ASSERT_EQ(StoreRecord(db_, key, data), 1);
  }
  ASSERT_EQ(VrnClose(db_, VRNWEX_CLOSE_COMMIT), 0);
  const testing_support::TreeLayout layout = testing_support::ReadTreeLayout(path);
  ASSERT_EQ(layout.error, "");
  int32_t page = 0;
  for (const testing_support::LayoutPage& leaf : layout.leaves()) {
    if (leaf.keys.size() == 1 && leaf.keys[0] == "b") page = leaf.number;
  }
  ASSERT_NE(page, 0);
  ASSERT_TRUE(WriteAt(path, int64_t{page} * vrn::kPageSize, std::string(2, '\0')));
  db_ = VrnOpen(path.c_str(), VRNWEX_OPEN_UPDATE, 0);
  ASSERT_GE(db_, 0);
  const FieldRef c = Ref("c");
  ASSERT_NE(VrnGet(db_, &c, 0), nullptr);
  EXPECT_EQ(Shown(VrnPrev(db_, nullptr)), "<null: Vrn file corrupted>");
  // The failed descent left no position: the walk starts again at the end.
  EXPECT_EQ(Shown(VrnPrev(db_, nullptr)), "c(1)/3000");
  EXPECT_EQ(Shown(VrnPrev(db_, nullptr)), "<null: Vrn file corrupted>");
}

}  // namespace
