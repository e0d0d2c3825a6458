// A read-only handle whose file moves on under it. The file a reader has open
// is overwritten in place with a later state of the same database (two
// commits on, so every page the reader holds may have been reused), as a
// writer in another process leaves it; the reader's next call must answer
// from the newer state, and a walk must go on from the key it stood on:
// Next delivers the first record after that key, Prev the last one before it
// (or the key's own record when the cursor stood just after it), whatever
// became of the key's record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "api/exports.h"
#include "api/failure_text.h"
#include "api/shared_state.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"

namespace {

using testing_support::KeyOfView;
using testing_support::OpenDatabase;
using testing_support::Ref;
using testing_support::StoreRecord;

constexpr int32_t kUpdateMode = 0x22;
constexpr int32_t kReadOnlyMode = 0x40;

std::string KeyFor(int32_t i) {
  std::string key = "k" + std::to_string(1000 + i);
  // Every seventh key is long, so separators of over a thousand bytes sit
  // in the branch pages the reader holds.
#if defined(VRN_FLAVOR_WEX)
  constexpr size_t kTail = 900;  // keys of at most 1000 bytes
#else
  constexpr size_t kTail = 2400;
#endif
  if (i % 7 == 3) key += std::string(kTail, 'q');
  return key;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overwrites `path` in place (same file, so an open handle sees it).
void OverwriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
  close(fd);
}

enum class Change { kNone, kDeleteCursor, kReplaceNeighbours, kDeleteAll, kAddAtEnds };

struct Case {
  const char* name;
  int32_t cursor;  // record the reader stands on; -1: stepped back off the front, 200: off the end
  Change change;
};

// 200 records, k1000..k1199, 900 bytes each: three to a leaf.
std::map<std::string, std::string> FirstState() {
  std::map<std::string, std::string> records;
  for (int32_t i = 0; i < 200; ++i) records[KeyFor(i)] = std::string(900, 'a');
  return records;
}

void Apply(Change change, int32_t cursor, std::map<std::string, std::string>& records) {
  switch (change) {
    case Change::kNone:
      break;
    case Change::kDeleteCursor:
      records.erase(KeyFor(cursor));
      break;
    case Change::kReplaceNeighbours:
      // The records on both sides go; new ones take their places, nearer.
      records.erase(KeyFor(cursor - 1));
      records.erase(KeyFor(cursor + 1));
      records[KeyFor(cursor) + "0"] = "new after";
      records[KeyFor(cursor - 1) + "9"] = "new before";
      break;
    case Change::kDeleteAll:
      records.clear();
      break;
    case Change::kAddAtEnds:
      records["a first"] = "new first";
      records["z last"] = "new last";
      break;
  }
}

class ReaderFollowTest : public testing_support::PageStoreTest,
                         public testing::WithParamInterface<Case> {
 protected:
  // Builds the first state in `path`, and in a copy the state two commits on
  // with `change` made; returns the later file's bytes.
  std::string BuildStates(const std::string& path, const Case& c) {
    const auto first = FirstState();
    int32_t db = OpenDatabase(path, 0x1020);
    EXPECT_GE(db, 0);
    for (const auto& [key, data] : first) EXPECT_EQ(StoreRecord(db, key, data), 1);
    EXPECT_EQ(VRN_EXPORT_NAME(Close)(db, 0x22), 0);

    const std::string later = dir_.File("later.db");
    {
      std::ofstream out(later, std::ios::binary);
      out << ReadFile(path);
    }
    auto records = first;
    Apply(c.change, c.cursor, records);
    db = OpenDatabase(later, kUpdateMode);
    EXPECT_GE(db, 0);
    for (const auto& [key, data] : first) {
      if (records.count(key) == 0) {
        const FieldRef k = Ref(key);
        EXPECT_EQ(VRN_EXPORT_NAME(Delete)(db, &k), 0);
      }
    }
    for (const auto& [key, data] : records) {
      if (first.count(key) == 0) {
        EXPECT_EQ(StoreRecord(db, key, data), 1);
      }
    }
    EXPECT_EQ(VRN_EXPORT_NAME(Close)(db, 0x22), 0);
    // A second commit rewrites every record, so the pages of the first state
    // are reused and hold other bytes.
    db = OpenDatabase(later, kUpdateMode);
    EXPECT_GE(db, 0);
    for (const auto& [key, data] : records) EXPECT_EQ(StoreRecord(db, key, data + "!"), 0);
    EXPECT_EQ(VRN_EXPORT_NAME(Close)(db, 0x22), 0);
    later_records_ = records;
    return ReadFile(later);
  }

  // Places the reader on record `cursor` (or off an end) and checks it.
  void StandOn(int32_t db, int32_t cursor) {
    if (cursor < 0) {
      const std::string key = KeyFor(0);
      const FieldRef k = Ref(key);
      ASSERT_NE(VRN_EXPORT_NAME(Get)(db, &k, 0), nullptr);
      ASSERT_EQ(VRN_EXPORT_NAME(Prev)(db, nullptr), nullptr);
      return;
    }
    if (cursor >= 200) {
      const std::string key = KeyFor(199);
      const FieldRef k = Ref(key);
      ASSERT_NE(VRN_EXPORT_NAME(Get)(db, &k, 0), nullptr);
      ASSERT_EQ(VRN_EXPORT_NAME(Next)(db, nullptr), nullptr);
      return;
    }
    const std::string key = KeyFor(cursor);
    const FieldRef k = Ref(key);
    const RecordView* view = VRN_EXPORT_NAME(Get)(db, &k, 0);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(KeyOfView(view), key);
  }

  // The key a step from the cursor must deliver in the later state, or "".
  std::string Expected(const Case& c, bool forward) const {
    const auto& r = later_records_;
    if (c.cursor >= 200) {
      if (forward) {
        const auto it = r.upper_bound(KeyFor(199));
        return it == r.end() ? "" : it->first;
      }
      const auto it = r.upper_bound(KeyFor(199));  // the gap after the last record
      return it == r.begin() ? "" : std::prev(it)->first;
    }
    // A step back off the front leaves the cursor on the first record.
    const std::string key = KeyFor(c.cursor < 0 ? 0 : c.cursor);
    if (forward) {
      const auto it = r.upper_bound(key);
      return it == r.end() ? "" : it->first;
    }
    const auto it = r.lower_bound(key);
    return it == r.begin() ? "" : std::prev(it)->first;
  }

  std::map<std::string, std::string> later_records_;
};

TEST_P(ReaderFollowTest, StepGoesOnFromTheKeyInTheNewerState) {
  const Case& c = GetParam();
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "Next" : "Prev");
    const std::string path = dir_.File(forward ? "f.db" : "b.db");
    const std::string later = BuildStates(path, c);
    const int32_t db = OpenDatabase(path, kReadOnlyMode);
    ASSERT_GE(db, 0);
    StandOn(db, c.cursor);
    OverwriteInPlace(path, later);

    const RecordView* view =
        forward ? VRN_EXPORT_NAME(Next)(db, nullptr) : VRN_EXPORT_NAME(Prev)(db, nullptr);
    const std::string expected = Expected(c, forward);
    if (expected.empty()) {
      EXPECT_EQ(view, nullptr);
      EXPECT_STREQ(vrn::LastFailure(), vrn::kRecordNotFound);
    } else {
      ASSERT_NE(view, nullptr) << (vrn::LastFailure() ? vrn::LastFailure() : "no message");
      EXPECT_EQ(KeyOfView(view), expected);
      // The walk goes on in the later state.
      auto it = later_records_.find(expected);
      const RecordView* next =
          forward ? VRN_EXPORT_NAME(Next)(db, nullptr) : VRN_EXPORT_NAME(Prev)(db, nullptr);
      if (forward ? std::next(it) == later_records_.end() : it == later_records_.begin()) {
        EXPECT_EQ(next, nullptr);
      } else {
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(KeyOfView(next), forward ? std::next(it)->first : std::prev(it)->first);
      }
    }
    // A lookup answers from the later state too.
    for (const auto& [key, data] : later_records_) {
      const FieldRef k = Ref(key);
      const RecordView* found = VRN_EXPORT_NAME(Get)(db, &k, 0);
      ASSERT_NE(found, nullptr) << key.substr(0, 8);
      EXPECT_EQ(KeyOfView(found), key);
      break;
    }
    EXPECT_EQ(VRN_EXPORT_NAME(Close)(db, 0x42), 0);
  }
}

const Case kCases[] = {
    {"OnARecordThatStays", 100, Change::kNone},
    {"OnARecordThatWasDeleted", 100, Change::kDeleteCursor},
    {"OnALongKeyThatWasDeleted", 3, Change::kDeleteCursor},
    {"BetweenNeighboursThatWereReplaced", 50, Change::kReplaceNeighbours},
    {"OnTheLastRecordWhenAllWereDeleted", 199, Change::kDeleteAll},
    {"OffTheFrontWhenARecordCameBefore", -1, Change::kAddAtEnds},
    {"OffTheEndWhenARecordCameAfter", 200, Change::kAddAtEnds},
    {"OffTheEndWhenAllWereDeleted", 200, Change::kDeleteAll},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReaderFollowTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
