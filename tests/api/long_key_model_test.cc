// Long keys and page-filling records against a model (an ordered map of key
// bytes to data), through the exported calls. Short keys alone never reach the
// rare splits: here keys run up to the largest separator, so a branch page
// holds one to three of them and splits cascade up to new roots, and data
// lengths are chosen so that an entry fills a page exactly (or by two bytes
// too many) beside the first entries and neighbours it is likely to meet.
//
// Two runs:
//  - one seeded run per seed of 9,000 stores, replacements, deletes and
//    lookups on one database that grows to a few hundred records and shrinks
//    again, checked by lookups after every operation and by every record and
//    full walks both ways every 25 operations; commits, consistency walks and
//    reopenings in between and at the end. It must reach every way of
//    splitting a leaf and a branch page that the key limit allows (the
//    three-page split of a branch page needs separators of more than 1534
//    bytes, which only the byte-order library's keys reach);
//  - many short trials, each on a fresh database (some in create mode, some
//    committed and reopened for update) with a few dozen operations, every
//    record looked up and the whole tree walked after each operation.
//
// Both libraries run this file. The collating library's keys are of lower-case
// letters only, which it orders byte by byte like the model; its keys are at
// most 1000 bytes. VRN_LONG_KEY_SEED, VRN_LONG_KEY_OPERATIONS and
// VRN_SHORT_TRIALS replay or resize a run. Sampled sweeps do a share of the
// short trials; the seeded runs keep their length, which it takes to meet
// every way of splitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "index/insert.h"
#include "tests/support/index_calls.h"
#include "tests/support/library_order.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"
#include "tests/support/sweep_sample.h"

namespace {

using Records = std::map<std::string, std::string>;
using testing_support::DataOfView;
using testing_support::KeyOfView;
using testing_support::OpenDatabase;
using testing_support::Ref;
using testing_support::StoreRecord;

// Keys are made of kKeyBytes (in ascending order). kSmallEntryKey to 63
// bytes more is the length of the long keys of small entries: two or three
// of them fill a page.
#if defined(VRN_FLAVOR_WEX)
constexpr bool kCollating = true;
constexpr uint32_t kLongestKey = 1000;
constexpr uint32_t kShortestLongKey = 600;
constexpr uint32_t kSmallEntryKey = 937;
// Lower-case letters collate as their bytes.
const char kKeyBytes[] = {'a', 'b', 'm', 'z'};
#else
constexpr bool kCollating = false;
constexpr uint32_t kLongestKey = 3054;
constexpr uint32_t kShortestLongKey = 1000;
constexpr uint32_t kSmallEntryKey = 1000;
const char kKeyBytes[] = {'\0', 'a', 'b', 'm', '\xff'};
#endif
constexpr uint32_t kKeyByteCount = sizeof kKeyBytes;
constexpr int32_t kLargestData = 3062;
constexpr int32_t kRunLimit = 3068;

int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : fallback;
}

std::string Shown(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 16; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02x", c);
      out += text;
    }
  }
  return "\"" + out + "\"(" + std::to_string(bytes.size()) + ")";
}

// One database and its model, with the checks both runs use. Every check
// reports the first divergence and returns false.
class ModelDatabase {
 public:
  ModelDatabase(std::string path, std::string label)
      : path_(std::move(path)), label_(std::move(label)) {}

  const Records& records() const { return records_; }
  void set_doing(std::string doing) { doing_ = std::move(doing); }

  bool Open(int32_t mode) {
    db_ = OpenDatabase(path_, mode);
    if (db_ < 0) return Diverged("open in mode " + std::to_string(mode) + " failed");
    if (mode == VRNWEX_OPEN_CREATE) records_.clear();
    return true;
  }

  // Commit, then the consistency walk of the file, which must hold the
  // model's records.
  bool Commit() {
    if (VRN_EXPORT_NAME(Close)(db_, VRNWEX_CLOSE_COMMIT) != 0) return Diverged("commit failed");
    db_ = -1;
    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(path_.c_str(), nullptr, nullptr, testing_support::LibraryOrder());
    if (!report.ok) return Diverged("consistency walk: " + report.problem);
    if (report.records != static_cast<int64_t>(records_.size())) {
      return Diverged("file holds " + std::to_string(report.records) + " records, model " +
                      std::to_string(records_.size()));
    }
    return true;
  }

  bool Store(const std::string& key, const std::string& data) {
    const int32_t expected = records_.count(key) != 0 ? 0 : 1;
    const int32_t result = StoreRecord(db_, key, data);
    records_[key] = data;
    if (result != expected) {
      return Diverged("store gave " + std::to_string(result) + ", model " +
                      std::to_string(expected) + " (" + Message() + ")");
    }
    return true;
  }

  // A delete of a stored key is followed by one step, forward and back in
  // turn, which must deliver what the deleted record's place in its page
  // says: Prev the record before it; Next its follower when it ended its
  // page (or was the page's only record), else the record after the one
  // that took its place.
  bool Delete(const std::string& key) {
    const FieldRef k = Ref(key);
    const auto it = records_.find(key);
    const bool stored = it != records_.end();
    const bool ends_page = stored && testing_support::EndsItsPage(db_, &k);
    const Records::const_iterator before =
        stored && it != records_.begin() ? std::prev(it) : records_.end();
    Records::const_iterator after = stored ? std::next(it) : records_.end();
    if (stored && !ends_page && after != records_.end()) ++after;
    const int32_t expected = stored ? 0 : -1;
    const int32_t result = VRN_EXPORT_NAME(Delete)(db_, &k);
    if (result != expected) {
      return Diverged("delete gave " + std::to_string(result) + ", model " +
                      std::to_string(expected) + " (" + Message() + ")");
    }
    if (!stored) return true;
    const bool forward = deletes_stepped_++ % 2 == 0;
    if (ends_page) ++deletes_ending_page_;
    const Records::const_iterator want = forward ? after : before;
    const RecordView* view =
        forward ? VRN_EXPORT_NAME(Next)(db_, nullptr) : VRN_EXPORT_NAME(Prev)(db_, nullptr);
    const std::string step = forward ? "Next" : "Prev";
    if (want == records_.end()) {
      if (view != nullptr) {
        return Diverged(step + " after deleting " + Shown(key) + " delivered " +
                        Shown(KeyOfView(view)) + ", model none");
      }
    } else if (view == nullptr || KeyOfView(view) != want->first) {
      return Diverged(step + " after deleting " + Shown(key) +
                      (ends_page ? " (ended its page)" : "") + " delivered " +
                      (view ? Shown(KeyOfView(view)) : "none (" + Message() + ")") + ", model " +
                      Shown(want->first));
    }
    records_.erase(it);
    return true;
  }

  int64_t deletes_stepped() const { return deletes_stepped_; }
  int64_t deletes_ending_page() const { return deletes_ending_page_; }

  // An exact lookup: the model's record with its key bytes and data, or none.
  bool LookUp(const std::string& key) {
    const FieldRef k = Ref(key);
    const RecordView* view = VRN_EXPORT_NAME(Get)(db_, &k, VRNWEX_GET_EXACT);
    const auto it = records_.find(key);
    if (it == records_.end()) {
      if (view != nullptr) return Diverged("found " + Shown(key) + ", which is not stored");
      return true;
    }
    if (view == nullptr) return Diverged("not found: " + Shown(key) + " (" + Message() + ")");
    if (KeyOfView(view) != key) {
      return Diverged("looking up " + Shown(key) + " delivered the key " + Shown(KeyOfView(view)));
    }
    if (DataOfView(view) != it->second) return Diverged("data of " + Shown(key) + " differ");
    return true;
  }

  // The key and its neighbours in the model, and one key next to it that is
  // not stored.
  bool LookUpAround(const std::string& key) {
    if (!LookUp(key) || !LookUp(key + kKeyBytes[0])) return false;
    auto it = records_.lower_bound(key);
    if (it != records_.end() && !LookUp(it->first)) return false;
    if (it != records_.begin() && !LookUp(std::prev(it)->first)) return false;
    if (it != records_.end() && std::next(it) != records_.end())
      return LookUp(std::next(it)->first);
    return true;
  }

  bool LookUpAll() {
    for (const auto& entry : records_) {
      if (!LookUp(entry.first)) return false;
    }
    return true;
  }

  // Walks forward from the first record and back from the last: both must
  // deliver the model's records in order, with their data.
  bool WalkBothWays() {
    auto it = records_.begin();
    for (const RecordView* view = First(); view != nullptr;
         view = VRN_EXPORT_NAME(Next)(db_, nullptr)) {
      if (it == records_.end()) return Diverged("forward walk goes on after the last record");
      if (KeyOfView(view) != it->first || DataOfView(view) != it->second) {
        return Diverged("forward walk delivered " + Shown(KeyOfView(view)) + ", model " +
                        Shown(it->first));
      }
      ++it;
    }
    if (it != records_.end()) return Diverged("forward walk stopped before " + Shown(it->first));
    auto back = records_.rbegin();
    for (const RecordView* view = Last(); view != nullptr;
         view = VRN_EXPORT_NAME(Prev)(db_, nullptr)) {
      if (back == records_.rend()) return Diverged("backward walk goes on after the first record");
      if (KeyOfView(view) != back->first || DataOfView(view) != back->second) {
        return Diverged("backward walk delivered " + Shown(KeyOfView(view)) + ", model " +
                        Shown(back->first));
      }
      ++back;
    }
    if (back != records_.rend()) {
      return Diverged("backward walk stopped before " + Shown(back->first));
    }
    return true;
  }

  bool Diverged(const std::string& what) {
    ADD_FAILURE() << label_ << " (" << doing_ << "): " << what;
    return false;
  }

 private:
  static std::string Message() {
    const char* message = vrn::LastFailure();
    return message != nullptr ? message : "no message";
  }

  // The byte-order library starts a walk without a key; the collating one has
  // no such form, so its walk starts on the model's first (last) key.
  const RecordView* First() {
    if (!kCollating) return VRN_EXPORT_NAME(Get)(db_, nullptr, VRNWEX_GET_NEXT);
    if (records_.empty()) return nullptr;
    const FieldRef k = Ref(records_.begin()->first);
    return VRN_EXPORT_NAME(Get)(db_, &k, VRNWEX_GET_EXACT);
  }
  const RecordView* Last() {
    if (!kCollating) return VRN_EXPORT_NAME(Get)(db_, nullptr, VRNWEX_GET_PREV);
    if (records_.empty()) return nullptr;
    const FieldRef k = Ref(records_.rbegin()->first);
    return VRN_EXPORT_NAME(Get)(db_, &k, VRNWEX_GET_EXACT);
  }

  std::string path_;
  std::string label_;
  std::string doing_;
  int32_t db_ = -1;
  Records records_;
  int64_t deletes_stepped_ = 0;
  int64_t deletes_ending_page_ = 0;
};

// Keys and data of the runs, in four kinds of stretch:
//  - filling: long keys of any length with data that makes an entry fill a
//    page exactly (or by two bytes too many) beside what it will likely meet;
//  - small entries: keys just above the shortest long key, or short, with
//    little data, so that pages hold a few entries and split near the middle;
//  - ascending: the same entries stored in ascending key order, so that a
//    leaf splits before the insertion point with records moved to the new
//    page and its parent splits before the insertion point in the same store,
//    writing out the leaf whose key it has just been handed;
//  - mixed: short, medium and long keys with data of every kind.
class Generator {
 public:
  enum Stretch { kFilling, kSmallEntries, kAscending, kMixed, kStretchCount };

  explicit Generator(uint64_t seed) : rng_(seed) {}

  uint32_t Uniform(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  Stretch stretch() const { return stretch_; }
  void StartStretch(Stretch stretch) {
    stretch_ = stretch;
    ascending_ = KeyOfLength(6);
  }

  // A key to store (or to delete, when it is not stored).
  std::string NewKey() {
    const uint32_t r = Uniform(10);
    switch (stretch_) {
      case kFilling:
        return r == 0 ? KeyOfLength(kLongestKey) : LongKey();
      case kSmallEntries:
      case kAscending: {
        uint32_t length = kSmallEntryKey + Uniform(64);
        if (r < 4) length = 6 + Uniform(300);
        if (r == 9) length = kSmallEntryKey + Uniform(kLongestKey - kSmallEntryKey + 1);
        return stretch_ == kAscending ? NextAscending(length) : KeyOfLength(length);
      }
      default:
        break;
    }
    if (r < 4) return KeyOfLength(1 + Uniform(12));
    if (r < 6) return KeyOfLength(13 + Uniform(400));
    return LongKey();
  }

  // Data for a record with `key`. Its length is the generator's choice (to
  // fill a page beside the entries it is likely to meet), its bytes come from
  // the run's seed: hence not DataForKey.
  std::string DataFor(const std::string& key) {
    const auto k = static_cast<int32_t>(key.size());
    int32_t length = 0;
    uint32_t kind = Uniform(12);
    // Small entries have little or some data, nine times in ten.
    if ((stretch_ == kSmallEntries || stretch_ == kAscending) && Uniform(10) != 0) {
      kind = 8 + Uniform(2);
    }
    switch (kind) {
      case 0:  // alone as a page's first entry, key given up: 4 + D + 2 = 3068
        length = kLargestData;
        break;
      case 1:  // with its key as the only entry of a page: 4 + K + D + 2 = 3068
        length = kLargestData - k;
        break;
      case 2:  // beside the sentinel (8 bytes) in the leftmost leaf
        length = kRunLimit - 2 - 8 - 4 - k;
        break;
      case 3:  // beside a keyless first entry of 4 + 0 data bytes
        length = kRunLimit - 2 - 4 - 4 - k;
        break;
      case 4:  // half a page, so that two such records fill one
        length = (kRunLimit - 2) / 2 - 4 - k;
        break;
      case 5:  // a third of a page
        length = (kRunLimit - 2) / 3 - 4 - k;
        break;
      case 6:  // two bytes more than exactly full
        length = kLargestData - k + 2;
        break;
      case 7:
        length = 0;
        break;
      case 8:  // little
        length = static_cast<int32_t>(Uniform(33));
        break;
      case 9:  // some
        length = static_cast<int32_t>(Uniform(600));
        break;
      default:
        length = static_cast<int32_t>(Uniform(kLargestData + 1));
        break;
    }
    length = std::clamp(length - static_cast<int32_t>(Uniform(2)), 0, kLargestData);
    std::string data(static_cast<size_t>(length), static_cast<char>('A' + Uniform(26)));
    // No NUL bytes: in the collating library they could pass for attributes.
    for (size_t i = 0; i < data.size(); i += 1 + Uniform(97)) {
      data[i] = static_cast<char>(1 + Uniform(255));
    }
    return data;
  }

  // A stored key (when there is one) `percent` times in a hundred, else the
  // fresh one.
  std::string StoredOr(const Records& records, std::string fresh, uint32_t percent) {
    if (records.empty() || Uniform(100) >= percent) return fresh;
    auto it = records.lower_bound(fresh);
    if (it == records.end()) it = std::prev(it);
    return it->first;
  }

 private:
  std::string LongKey() {
    return KeyOfLength(kShortestLongKey + Uniform(kLongestKey - kShortestLongKey + 1));
  }

  std::string KeyOfLength(uint32_t length) {
    std::string key;
    key += kKeyBytes[1 + Uniform(kKeyByteCount - 2)];
    key += kKeyBytes[Uniform(kKeyByteCount)];
    const char run = kKeyBytes[Uniform(kKeyByteCount)];
    while (key.size() < length) {
      key += Uniform(64) == 0 ? kKeyBytes[Uniform(kKeyByteCount)] : run;
    }
    key.resize(length);
    return key;
  }

  // The next key of an ascending series, of `length` bytes (6 or more): bytes
  // 2 to 5 count up through the key bytes (in their order), the rest keeps
  // its run.
  std::string NextAscending(uint32_t length) {
    for (size_t at = 5; at >= 2; --at) {
      const char* place = std::find(kKeyBytes, kKeyBytes + kKeyByteCount, ascending_[at]);
      if (place + 1 < kKeyBytes + kKeyByteCount) {
        ascending_[at] = place[1];
        break;
      }
      ascending_[at] = kKeyBytes[0];
    }
    std::string key = ascending_;
    key.resize(length, ascending_.back());
    return key;
  }

  std::mt19937_64 rng_;
  Stretch stretch_ = kFilling;
  std::string ascending_ = std::string(6, kKeyBytes[0]);
};

class LongKeyModelTest : public testing_support::PageStoreTest,
                         public ::testing::WithParamInterface<uint64_t> {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    StubOutFlushes();  // commits are checked by the walk, not by the disk
  }
};

void PrintSplitCounts(const int64_t before[2][vrn::kSplitWayCount]) {
  static const char* const kNames[] = {"keep", "move", "three pages", "before insertion point",
                                       "inside run"};
  for (int32_t level = 0; level < 2; ++level) {
    std::printf("%s splits:", level == 0 ? "leaf" : "branch");
    for (int32_t way = 0; way < vrn::kSplitWayCount; ++way) {
      std::printf(" %s %lld", kNames[way],
                  static_cast<long long>(vrn::g_split_counts[level][way] - before[level][way]));
    }
    std::printf("\n");
  }
}

TEST_P(LongKeyModelTest, LongKeysAndFullPagesAgreeWithModel) {
  const auto seed = static_cast<uint64_t>(EnvNumber("VRN_LONG_KEY_SEED", GetParam()));
  const int64_t operations = EnvNumber("VRN_LONG_KEY_OPERATIONS", 9000);
  std::printf("long-key seed %llu, %lld operations\n", static_cast<unsigned long long>(seed),
              static_cast<long long>(operations));
  int64_t before[2][vrn::kSplitWayCount];
  std::copy(&vrn::g_split_counts[0][0], &vrn::g_split_counts[0][0] + 2 * vrn::kSplitWayCount,
            &before[0][0]);

  Generator gen(seed);
  ModelDatabase db(dir_.File("long.db"), "seed " + std::to_string(seed));
  ASSERT_TRUE(db.Open(VRNWEX_OPEN_CREATE));
  ASSERT_TRUE(db.Commit());
  ASSERT_TRUE(db.Open(VRNWEX_OPEN_UPDATE));
  size_t largest = 0;
  size_t fewest = SIZE_MAX;  // at the end of a shrinking stretch
  for (int64_t op = 0; op < operations; ++op) {
    const std::string at = "operation " + std::to_string(op);
    // Stretches of 200 operations. The database grows (fastest in ascending
    // stretches, which mostly store), shrinks towards no record for 500
    // operations from operation 800 on, grows again from 1300, and so on.
    if (op % 200 == 0) {
      static const Generator::Stretch kOrder[] = {Generator::kFilling, Generator::kAscending,
                                                  Generator::kSmallEntries, Generator::kAscending,
                                                  Generator::kMixed};
      gen.StartStretch(kOrder[(op / 200) % 5]);
    }
    const auto size = static_cast<uint32_t>(db.records().size());
    const bool shrinking = op % 1500 >= 800 && op % 1500 < 1300;
    uint32_t delete_share = std::min<uint32_t>(60, 20 + size / 9);
    if (gen.stretch() == Generator::kAscending) delete_share /= 4;
    if (shrinking) delete_share = 80;
    std::string key;
    bool ok = true;
    if (gen.Uniform(100) < delete_share) {
      key = gen.StoredOr(db.records(), gen.NewKey(), 90);
      db.set_doing(at + ": delete " + Shown(key));
      ok = db.Delete(key);
    } else {
      key = gen.stretch() == Generator::kAscending ? gen.NewKey()
                                                   : gen.StoredOr(db.records(), gen.NewKey(), 33);
      const std::string data = gen.DataFor(key);
      db.set_doing(at + ": store " + Shown(key) + " with " + std::to_string(data.size()) +
                   " bytes");
      ok = db.Store(key, data);
    }
    ok = ok && db.LookUpAround(key);
    if (ok && op % 25 == 0) ok = db.LookUpAll() && db.WalkBothWays();
    if (ok && op % 500 == 499) {
      // A new update cycle: the pages change by copy-on-write again.
      db.set_doing(at + ": commit and reopen");
      ok = db.Commit() && db.Open(VRNWEX_OPEN_UPDATE) && db.LookUpAll() && db.WalkBothWays();
    }
    ASSERT_TRUE(ok);
    largest = std::max(largest, db.records().size());
    if (op % 1500 == 1299) fewest = std::min(fewest, db.records().size());
  }
  db.set_doing("at the end");
  ASSERT_TRUE(db.LookUpAll() && db.WalkBothWays());
  ASSERT_TRUE(db.Commit());
  ASSERT_TRUE(db.Open(VRNWEX_OPEN_READ));
  ASSERT_TRUE(db.LookUpAll() && db.WalkBothWays());
  ASSERT_TRUE(db.Commit());

  std::printf("up to %zu records, down to %zu after shrinking, %zu at the end\n", largest, fewest,
              db.records().size());
  std::printf("%lld deletes followed by a step, %lld of a record that ended its page\n",
              static_cast<long long>(db.deletes_stepped()),
              static_cast<long long>(db.deletes_ending_page()));
  EXPECT_GT(db.deletes_ending_page(), 0);
  PrintSplitCounts(before);
  // Every way of splitting was met, on both kinds of page; only the byte-order
  // library's separators are long enough for a branch page's three-page split.
  for (int32_t level = 0; level < 2; ++level) {
    for (int32_t way = 0; way < vrn::kSplitWayCount; ++way) {
      if (kCollating && level == 1 && way == vrn::kSplitThreePages) continue;
      EXPECT_GT(vrn::g_split_counts[level][way], before[level][way])
          << (level == 0 ? "leaf" : "branch") << " split way " << way << " never taken";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, LongKeyModelTest, ::testing::Values(11, 12, 13));

// Many fresh databases with a few dozen operations each: every record and the
// whole tree are checked after every operation.
TEST_F(LongKeyModelTest, ShortTrialsAgreeWithModel) {
  const int64_t trials = EnvNumber("VRN_SHORT_TRIALS", testing_support::SweepLength(3000));
  const auto seed = static_cast<uint64_t>(EnvNumber("VRN_LONG_KEY_SEED", 7));
  Generator gen(seed);
  const std::string path = dir_.File("trial.db");
  int64_t before[2][vrn::kSplitWayCount];
  std::copy(&vrn::g_split_counts[0][0], &vrn::g_split_counts[0][0] + 2 * vrn::kSplitWayCount,
            &before[0][0]);
  for (int64_t trial = 0; trial < trials; ++trial) {
    ModelDatabase db(path, "seed " + std::to_string(seed) + ", trial " + std::to_string(trial));
    db.set_doing("open");
    // Half the trials run in create mode, whose splits pack pages full; the
    // others in an update cycle after an empty commit.
    const bool create_mode = trial % 2 == 0;
    ASSERT_TRUE(db.Open(VRNWEX_OPEN_CREATE));
    if (!create_mode) {
      ASSERT_TRUE(db.Commit() && db.Open(VRNWEX_OPEN_UPDATE));
    }
    gen.StartStretch(static_cast<Generator::Stretch>(gen.Uniform(Generator::kStretchCount)));
    const uint32_t operations = 10 + gen.Uniform(40);
    for (uint32_t op = 0; op < operations; ++op) {
      const std::string at = "operation " + std::to_string(op);
      const bool ascending = gen.stretch() == Generator::kAscending;
      const bool deleting = gen.Uniform(100) < (ascending ? 10 : 30);
      const std::string key = ascending && !deleting
                                  ? gen.NewKey()
                                  : gen.StoredOr(db.records(), gen.NewKey(), deleting ? 80 : 25);
      bool ok;
      if (deleting) {
        db.set_doing(at + ": delete " + Shown(key));
        ok = db.Delete(key);
      } else {
        const std::string data = gen.DataFor(key);
        db.set_doing(at + ": store " + Shown(key) + " with " + std::to_string(data.size()) +
                     " bytes");
        ok = db.Store(key, data);
      }
      ASSERT_TRUE(ok && db.LookUpAll() && db.LookUp(key + "q") && db.WalkBothWays());
    }
    db.set_doing("commit");
    ASSERT_TRUE(db.Commit());
  }
  std::printf("%lld trials\n", static_cast<long long>(trials));
  PrintSplitCounts(before);
}

}  // namespace
