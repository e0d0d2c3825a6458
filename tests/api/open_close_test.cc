// Opening and closing databases through the exported operations: the empty
// tree a create writes, the checks an existing file must pass, the refusal of
// a second open of one file, the memory bound on search paths, the close modes,
// naming, parking, the stubs and the error box, and the clean-up after every
// failure an open can meet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/database.h"
#include "api/exports.h"
#include "api/shared_state.h"
#include "index/node_page.h"
#include "index/search_path.h"
#include "pagestore/file_slots.h"
#include "pagestore/shadow.h"
#include "platform/platform.h"
#include "tests/support/checked_commit.h"
#include "tests/support/index_calls.h"
#include "tests/support/page_file.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileExists;
using testing_support::PageFile;
using testing_support::ReadWholeFile;
using testing_support::Ref;
using testing_support::StoreRecord;
using testing_support::WriteWholeFile;

constexpr int32_t kCreate = VRNWEX_OPEN_CREATE;
constexpr int32_t kRead = VRNWEX_OPEN_READ;
constexpr int32_t kUpdate = VRNWEX_OPEN_UPDATE;
constexpr int32_t kCommit = VRNWEX_CLOSE_COMMIT;
constexpr int32_t kDiscard = VRNWEX_CLOSE_DISCARD;
constexpr int32_t kDelete = VRNWEX_CLOSE_DELETE;
constexpr int32_t kPage = testing_support::kTestPageSize;

int32_t Le16(const std::string& bytes, size_t offset) {
  return static_cast<int16_t>(static_cast<uint8_t>(bytes[offset]) |
                              static_cast<uint8_t>(bytes[offset + 1]) << 8);
}
int32_t Le32(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return static_cast<int32_t>(v);
}

// The last node of a database's path.
vrn::PathNode* LeafNode(int32_t db) {
  vrn::PathNode* node = vrn::g_databases[db].root_node;
  while (node->child != nullptr) node = node->child;
  return node;
}

bool IsSentinel(const uint8_t* entry) {
  static const uint8_t kSentinel[8] = {8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return std::memcmp(entry, kSentinel, sizeof kSentinel) == 0;
}

int32_t OccupiedFileSlots() {
  int32_t count = 0;
  for (const vrn::FileSlot& slot : vrn::g_file_slots) count += slot.record != nullptr;
  return count;
}

int32_t OpenDatabaseSlots() {
  int32_t count = 0;
  for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) count += vrn::IsOpenDatabase(db);
  return count;
}

class OpenCloseTest : public testing_support::PageStoreTest {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // An empty database, committed and closed.
  void MakeDatabase(const std::string& path) {
    const int32_t db = VrnOpen(path.c_str(), kCreate, 0);
    ASSERT_GE(db, 0);
    ASSERT_EQ(testing_support::CommitAndWalk(db), 0);
  }

  // Expects the state every failed open leaves: no database or file slot
  // taken, nothing counted as open.
  void ExpectNothingOpen() {
    EXPECT_EQ(OpenDatabaseSlots(), 0);
    EXPECT_EQ(OccupiedFileSlots(), 0);
    EXPECT_EQ(vrn::g_shared.open_count, 0);
    EXPECT_EQ(vrn::g_shared.active_database, -1);
  }
};

TEST_F(OpenCloseTest, CreateAndCommitWritesTheEmptyTreeInFourPages) {
  const std::string path = Path("new.db");
  const int32_t db = VrnOpen(path.c_str(), kCreate, 12345);
  ASSERT_EQ(db, 0);
  EXPECT_EQ(vrn::g_shared.open_count, 1);
  EXPECT_EQ(vrn::g_shared.active_database, db);
  EXPECT_EQ(vrn::g_databases[db].open_mode, kCreate);
  EXPECT_EQ(vrn::g_databases[db].current_position, LeafNode(db));
  ASSERT_EQ(testing_support::CommitAndWalk(db), 0);
  EXPECT_EQ(vrn::g_shared.open_count, 0);
  EXPECT_EQ(vrn::g_shared.active_database, -1);

  const PageFile file = PageFile::Load(path);
  ASSERT_EQ(file.page_count(), 4);
  const int32_t header = file.CurrentHeader();
  EXPECT_TRUE(file.HasMagic(header));
  EXPECT_EQ(file.Word(header, 3), 2);  // root page
  EXPECT_EQ(file.Word(header, 2), 4);  // next unused page

  // Root: the edge entry leading to leaf page 3, then the terminator.
  const std::string root = file.Page(2);
  EXPECT_EQ(Le16(root, 0), 5);
  EXPECT_EQ(Le32(root, 2), -3);
  EXPECT_EQ(Le16(root, 6), 0);
  // Leaf: the sentinel record, then the terminator.
  const std::string leaf = file.Page(3);
  EXPECT_TRUE(IsSentinel(reinterpret_cast<const uint8_t*>(leaf.data())));
  EXPECT_EQ(Le16(leaf, 8), 0);
}

TEST_F(OpenCloseTest, ReopenedDatabaseSitsOnTheSentinel) {
  const std::string path = Path("a.db");
  MakeDatabase(path);
  for (const int32_t mode : {kUpdate, kRead}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    vrn::g_record_view.match_state = 7;
    const int32_t db = VrnOpen(path.c_str(), mode, 0);
    ASSERT_GE(db, 0);
    vrn::PathNode* leaf = LeafNode(db);
    EXPECT_EQ(vrn::g_databases[db].current_position, leaf);
    EXPECT_EQ(leaf->parent, vrn::g_databases[db].root_node);
    EXPECT_EQ(leaf->page_number, -3);
    EXPECT_EQ(leaf->entry_offset, 0);
    ASSERT_NE(leaf->page, nullptr);
    EXPECT_TRUE(IsSentinel(leaf->page->image));
    EXPECT_EQ(vrn::g_record_view.match_state, -1);  // positioned without a key
    EXPECT_EQ(vrn::g_databases[db].open_mode, mode);
    EXPECT_EQ(vrn::g_shared.active_database, db);
    EXPECT_EQ(testing_support::CommitAndWalk(db), 0);
  }
}

TEST_F(OpenCloseTest, CloseModesDecideWhatTheFileKeeps) {
  struct Case {
    int32_t open_mode;
    int32_t close_mode;
    bool file_kept;
    bool bytes_unchanged;  // when kept
  };
  const Case kCases[] = {
      {kCreate, kCommit, true, false},  {kCreate, kDiscard, false, false},
      {kCreate, kDelete, false, false}, {kUpdate, kCommit, true, false},
      {kUpdate, kDiscard, true, true},  {kUpdate, kDelete, false, false},
      {kUpdate, 7, true, true},         {kRead, kCommit, true, true},
      {kRead, kDiscard, true, true},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "open " << c.open_mode << " close " << c.close_mode);
    const std::string path = Path("close" + std::to_string(n++) + ".db");
    if (c.open_mode != kCreate) MakeDatabase(path);
    const std::string before = FileExists(path) ? ReadWholeFile(path) : std::string();
    const int32_t db = VrnOpen(path.c_str(), c.open_mode, 0);
    ASSERT_GE(db, 0);
    EXPECT_EQ(VrnClose(db, c.close_mode), 0);
    EXPECT_FALSE(vrn::IsOpenDatabase(db));
    EXPECT_EQ(OccupiedFileSlots(), 0);
    EXPECT_EQ(FileExists(path), c.file_kept);
    if (c.file_kept && c.bytes_unchanged) {
      EXPECT_EQ(ReadWholeFile(path), before);
    }
    if (c.file_kept && !c.bytes_unchanged) {
      EXPECT_NE(ReadWholeFile(path), before);
      const int32_t again = VrnOpen(path.c_str(), kRead, 0);
      EXPECT_GE(again, 0);
      VrnClose(again, kDiscard);
    }
  }
}

TEST_F(OpenCloseTest, CreateEmptiesAFileThatIsNotOpen) {
  const std::string path = Path("junk.db");
  WriteWholeFile(path, std::string(5 * kPage, 'j'));
  const int32_t db = VrnOpen(path.c_str(), kCreate, 0);
  ASSERT_GE(db, 0);
  ASSERT_EQ(testing_support::CommitAndWalk(db), 0);
  EXPECT_EQ(PageFile::Load(path).page_count(), 4);
}

// A second open of a file that is open already is refused (read-only callers
// get the database back); either way the first database's handle is parked,
// the file is not touched and the first database goes on working.
TEST_F(OpenCloseTest, SecondOpenOfAnOpenFile) {
  struct Case {
    int32_t first_mode;
    int32_t second_mode;
    bool same_number;
  };
  const Case kCases[] = {
      {kUpdate, kUpdate, false}, {kUpdate, kCreate, false}, {kUpdate, kRead, true},
      {kRead, kRead, true},      {kRead, kUpdate, false},   {kRead, kCreate, false},
      {kCreate, kCreate, false}, {kCreate, kRead, true},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first_mode << " second " << c.second_mode);
    const std::string name = "twice" + std::to_string(n++) + ".db";
    const std::string path = Path(name);
    if (c.first_mode != kCreate) MakeDatabase(path);
    const int32_t other = VrnOpen(Path("other.db").c_str(), kCreate, 0);  // takes number 0
    ASSERT_EQ(other, 0);
    const int32_t first = VrnOpen(path.c_str(), c.first_mode, 0);
    ASSERT_EQ(first, 1);
    const std::string before = ReadWholeFile(path);
    vrn::ClearFailure();

    // The same file under another spelling of its path.
    const std::string respelled = dir_.path() + "/.//" + name;
    const int32_t second = VrnOpen(respelled.c_str(), c.second_mode, 0);
    EXPECT_EQ(second, c.same_number ? first : -1);
    EXPECT_EQ(vrn::LastFailure(), vrn::kOpenFileError);
    EXPECT_EQ(vrn::g_shared.open_count, 2);
    EXPECT_EQ(vrn::g_shared.active_database, first);
    EXPECT_EQ(vrn::g_file_slots[first].handle, platform::kNoFile);  // parked
    EXPECT_NE(vrn::g_file_slots[other].handle, platform::kNoFile);
    EXPECT_EQ(ReadWholeFile(path), before);

    // The parked file is re-opened by the commit.
    EXPECT_EQ(testing_support::CommitAndWalk(first), 0);
    EXPECT_EQ(VrnClose(other, kDiscard), 0);
    const int32_t again = VrnOpen(path.c_str(), kRead, 0);
    EXPECT_GE(again, 0);
    EXPECT_EQ(VrnClose(again, kDiscard), 0);
  }
}

TEST_F(OpenCloseTest, NamesDifferingInCaseAreDifferentFiles) {
  const int32_t lower = VrnOpen(Path("db").c_str(), kCreate, 0);
  const int32_t upper = VrnOpen(Path("DB").c_str(), kCreate, 0);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 1);
  EXPECT_EQ(vrn::g_shared.open_count, 2);
}

// Bytes written over a committed empty database at a byte offset.
struct Damage {
  int32_t page;
  int32_t offset;
  std::vector<uint8_t> bytes;
};

std::string Damaged(std::string file, const Damage& damage) {
  for (size_t i = 0; i < damage.bytes.size(); ++i) {
    file[static_cast<size_t>(damage.page) * kPage + damage.offset + i] =
        static_cast<char>(damage.bytes[i]);
  }
  return file;
}

TEST_F(OpenCloseTest, FilesThatAreNotDatabasesAreRefused) {
  MakeDatabase(Path("good.db"));
  const std::string good = ReadWholeFile(Path("good.db"));
  // A run that never ends: an edge entry, then an entry reaching past the run.
  const Damage endless_root = {2, 0, {5, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0xFE, 0x0B}};
  // A first entry of length 6: the tree is readable but the root is not the
  // leftmost page of its level.
  const Damage root_without_edge = {2, 0, {6, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0, 0}};
  struct Case {
    const char* name;
    bool exists;
    std::string bytes;
  };
  const Case kCases[] = {
      {"missing", false, ""},
      {"text", true, "not a database\n"},
      {"one zero page", true, std::string(kPage, '\0')},
      {"two zero pages", true, std::string(2 * kPage, '\0')},
      {"headers only", true, good.substr(0, 2 * kPage)},
      {"endless root run", true, Damaged(good, endless_root)},
      {"root without edge entry", true, Damaged(good, root_without_edge)},
  };
  for (const Case& c : kCases) {
    for (const int32_t mode : {kUpdate, kRead}) {
      SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
      const std::string path = Path("bad.db");
      std::remove(path.c_str());
      if (c.exists) WriteWholeFile(path, c.bytes);
      vrn::ClearFailure();
      EXPECT_EQ(VrnOpen(path.c_str(), mode, 0), -1);
      EXPECT_EQ(vrn::LastFailure(), vrn::kNotAVrnFile);
      ExpectNothingOpen();
      EXPECT_EQ(FileExists(path), c.exists);
      if (c.exists) {
        EXPECT_EQ(ReadWholeFile(path), c.bytes);
      }
    }
  }
}

// When the way down to the leftmost leaf fails, or that leaf does not start
// with the sentinel, the open fails with the message the index left (or the
// one from before).
TEST_F(OpenCloseTest, LeftmostLeafMustHoldTheSentinel) {
  MakeDatabase(Path("good.db"));
  const std::string good = ReadWholeFile(Path("good.db"));
  struct Case {
    const char* name;
    Damage damage;
    const char* message;
  };
  const Case kCases[] = {
      {"sentinel key length 0", {3, 2, {0, 0}}, vrn::kRecordNotFound},
      {"sentinel data 00", {3, 4, {0}}, vrn::kRecordNotFound},
      {"root run empty", {2, 0, {0, 0}}, vrn::kVrnFileCorrupted},
      {"root points at a header", {2, 2, {0xFF, 0xFF, 0xFF, 0xFF}}, vrn::kVrnFileCorrupted},
  };
  for (const Case& c : kCases) {
    for (const int32_t mode : {kUpdate, kRead}) {
      SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
      const std::string path = Path("bad.db");
      const std::string bytes = Damaged(good, c.damage);
      WriteWholeFile(path, bytes);
      vrn::RecordFailure(vrn::kRecordNotFound);
      EXPECT_EQ(VrnOpen(path.c_str(), mode, 0), -1);
      EXPECT_EQ(vrn::LastFailure(), c.message);
      ExpectNothingOpen();
      EXPECT_EQ(ReadWholeFile(path), bytes);
    }
  }
}

TEST_F(OpenCloseTest, NullNameIsRefusedWithoutMessage) {
  vrn::RecordFailure(vrn::kRecordNotFound);
  EXPECT_EQ(VrnOpen(nullptr, kCreate, 0), -1);
  EXPECT_EQ(VrnOpen(nullptr, kRead, 0), -1);
  EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
  ExpectNothingOpen();
}

// The platform keeps full paths of at most 127 characters.
TEST_F(OpenCloseTest, FullPathOfMoreThan127CharactersIsNotAVrnFile) {
  const size_t room = 127 - dir_.path().size() - 1;  // name length for 127 in all
  const std::string longest = Path(std::string(room, 'a'));
  ASSERT_EQ(longest.size(), 127u);
  const int32_t db = VrnOpen(longest.c_str(), kCreate, 0);
  ASSERT_GE(db, 0);
  EXPECT_EQ(std::string(VrnFname(db, 0)), longest);
  // Open already, and its path compares equal.
  EXPECT_EQ(VrnOpen(longest.c_str(), kRead, 0), db);
  EXPECT_EQ(testing_support::CommitAndWalk(db), 0);

  const std::string too_long = Path(std::string(room + 1, 'a'));
  for (const int32_t mode : {kCreate, kUpdate, kRead}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    vrn::ClearFailure();
    EXPECT_EQ(VrnOpen(too_long.c_str(), mode, 0), -1);
    EXPECT_EQ(vrn::LastFailure(), vrn::kNotAVrnFile);
    ExpectNothingOpen();
    EXPECT_FALSE(FileExists(too_long));
  }
}

TEST_F(OpenCloseTest, SeventeenthOpenIsNotAVrnFile) {
  for (int32_t i = 0; i < vrn::kDatabaseCount; ++i) {
    ASSERT_EQ(VrnOpen(Path("db" + std::to_string(i)).c_str(), kCreate, 0), i);
  }
  vrn::ClearFailure();
  EXPECT_EQ(VrnOpen(Path("db16").c_str(), kCreate, 0), -1);
  EXPECT_EQ(vrn::LastFailure(), vrn::kNotAVrnFile);
  EXPECT_EQ(vrn::g_shared.open_count, 16);
  EXPECT_FALSE(FileExists(Path("db16")));
  // Every one of them still commits.
  for (int32_t db = 0; db < vrn::kDatabaseCount; ++db)
    EXPECT_EQ(testing_support::CommitAndWalk(db), 0);
  EXPECT_EQ(PageFile::Load(Path("db15")).page_count(), 4);
}

// With up to 8 databases open every path stays loaded. The ninth open writes
// out all paths first, before it even tries the file; later opens write out
// only the active database's path.
TEST_F(OpenCloseTest, MemoryBoundWritesOutPathsBeforeAnOpen) {
  for (int32_t i = 0; i < vrn::kResidentPathLimit; ++i) {
    ASSERT_EQ(VrnOpen(Path("db" + std::to_string(i)).c_str(), kCreate, 0), i);
  }
  for (int32_t db = 0; db < 8; ++db) EXPECT_NE(LeafNode(db)->page, nullptr) << db;
  EXPECT_EQ(vrn::g_shared.active_database, 7);

  // The ninth open fails (no such file), but only after the flush.
  EXPECT_EQ(VrnOpen(Path("missing").c_str(), kUpdate, 0), -1);
  EXPECT_EQ(vrn::g_shared.active_database, -1);
  for (int32_t db = 0; db < 8; ++db) {
    SCOPED_TRACE(testing::Message() << "db " << db);
    vrn::PathNode* root = vrn::g_databases[db].root_node;
    EXPECT_EQ(LeafNode(db)->page, nullptr);
    ASSERT_NE(root->page, nullptr);             // the root page stays
    EXPECT_EQ(vrn::GetChildPointer(root), -3);  // the placeholder was replaced
  }

  ASSERT_EQ(VrnOpen(Path("db8").c_str(), kCreate, 0), 8);
  EXPECT_EQ(vrn::g_shared.active_database, 8);
  EXPECT_NE(LeafNode(8)->page, nullptr);

  ASSERT_EQ(VrnOpen(Path("db9").c_str(), kCreate, 0), 9);
  EXPECT_EQ(vrn::g_shared.active_database, 9);
  EXPECT_EQ(LeafNode(8)->page, nullptr);
  EXPECT_NE(LeafNode(9)->page, nullptr);

  for (int32_t db = 0; db < 10; ++db) EXPECT_EQ(testing_support::CommitAndWalk(db), 0) << db;
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(PageFile::Load(Path("db" + std::to_string(i))).page_count(), 4) << i;
  }
}

// A flush the memory bound needs but cannot write refuses the open: at 8 open
// with the page store's message (a failed write records none), beyond 8 with
// "Memory allocation error".
TEST_F(OpenCloseTest, OpenFailsWhenThePathCannotBeWrittenOut) {
  for (const int32_t open_before : {8, 9}) {
    SCOPED_TRACE(testing::Message() << open_before << " open");
    for (int32_t i = 0; i < open_before; ++i) {
      ASSERT_EQ(VrnOpen(Path("db" + std::to_string(i)).c_str(), kCreate, 0), i);
    }
    const int32_t active = open_before - 1;
    ASSERT_EQ(StoreRecord(active, "k", "k"), 1);  // the leaf is dirty now

    platform::FaultPlan plan;
    plan.fail_at[platform::kFaultWrite] = 1;
    plan.persistent[platform::kFaultWrite] = true;
    platform::ArmFaults(plan);
    vrn::RecordFailure(vrn::kRecordNotFound);
    EXPECT_EQ(VrnOpen(Path("next").c_str(), kCreate, 0), -1);
    platform::DisarmFaults();
    EXPECT_EQ(vrn::LastFailure(),
              open_before == 8 ? vrn::kRecordNotFound : vrn::kMemoryAllocationError);
    EXPECT_EQ(vrn::g_shared.open_count, open_before);
    EXPECT_FALSE(FileExists(Path("next")));
    for (int32_t db = 0; db < open_before; ++db) VrnClose(db, kDiscard);
  }
}

TEST_F(OpenCloseTest, FnameGivesTheFullPathOrItsLastComponent) {
  struct Case {
    const char* name;
    const char* last;
  };
  // Backslash and colon are ordinary characters of a file name here, but the
  // last component is still taken after them as well as after a slash.
  const Case kCases[] = {
      {"ADR.DB", "ADR.DB"},      {"D:\\DATA\\ADR.DB", "ADR.DB"},
      {"DATA:ADR.DB", "ADR.DB"}, {"ends in\\", ""},
      {"ends in:", ""},          {"x:y\\z", "z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string full = Path(c.name);
    const int32_t db = VrnOpen(full.c_str(), kCreate, 0);
    ASSERT_GE(db, 0);
    EXPECT_EQ(std::string(VrnFname(db, 0)), full);
    EXPECT_EQ(std::string(VrnFname(db, 1)), c.last);
    EXPECT_EQ(std::string(VrnFname(db, -5)), c.last);
    EXPECT_EQ(VrnClose(db, kDiscard), 0);
  }
  for (const int32_t db : {-1, 0, 15, 16}) {
    EXPECT_EQ(VrnFname(db, 0), nullptr) << db;
    EXPECT_EQ(VrnFname(db, 1), nullptr) << db;
  }
}

TEST_F(OpenCloseTest, CloseOfANumberNotOpenReturnsZero) {
  const int32_t db = VrnOpen(Path("a.db").c_str(), kCreate, 0);
  ASSERT_EQ(db, 0);
  for (const int32_t number : {-1, 16, 1000, INT32_MIN, 1, 15}) {
    EXPECT_EQ(testing_support::CommitAndWalk(number), 0) << number;
  }
  EXPECT_EQ(vrn::g_shared.open_count, 1);
  EXPECT_EQ(vrn::g_shared.active_database, db);
  EXPECT_EQ(testing_support::CommitAndWalk(db), 0);
  EXPECT_EQ(testing_support::CommitAndWalk(db), 0);  // closed already
  EXPECT_EQ(vrn::g_shared.open_count, 0);
}

TEST_F(OpenCloseTest, ClosingAnotherDatabaseKeepsTheActiveOne) {
  const int32_t a = VrnOpen(Path("a.db").c_str(), kCreate, 0);
  const int32_t b = VrnOpen(Path("b.db").c_str(), kCreate, 0);
  ASSERT_EQ(vrn::g_shared.active_database, b);
  EXPECT_EQ(testing_support::CommitAndWalk(a), 0);
  EXPECT_EQ(vrn::g_shared.active_database, b);
  EXPECT_EQ(testing_support::CommitAndWalk(b), 0);
  EXPECT_EQ(vrn::g_shared.active_database, -1);
}

// A commit that cannot be written still closes the database, and the file
// keeps its last committed state, whether the path or the commit itself failed.
TEST_F(OpenCloseTest, FailedCommitClosesAllTheSame) {
  for (const bool dirty_leaf : {false, true}) {
    SCOPED_TRACE(testing::Message() << "dirty leaf " << dirty_leaf);
    const std::string path = Path("a.db");
    MakeDatabase(path);
    const std::string before = ReadWholeFile(path);
    const int32_t db = VrnOpen(path.c_str(), kUpdate, 0);
    ASSERT_GE(db, 0);
    if (dirty_leaf) {
      ASSERT_EQ(StoreRecord(db, "key", "key"), 1);
    }
    platform::FaultPlan plan;
    plan.fail_at[platform::kFaultWrite] = 1;
    plan.persistent[platform::kFaultWrite] = true;
    platform::ArmFaults(plan);
    EXPECT_EQ(testing_support::CommitAndWalk(db), -1);
    platform::DisarmFaults();
    ExpectNothingOpen();
    EXPECT_EQ(ReadWholeFile(path), before);
  }
}

TEST_F(OpenCloseTest, ReadOnlyCloseWithCommitWritesNothing) {
  const std::string path = Path("a.db");
  MakeDatabase(path);
  const std::string before = ReadWholeFile(path);
  const int32_t db = VrnOpen(path.c_str(), kRead, 0);
  ASSERT_GE(db, 0);
  platform::ResetFaultCounts();
  EXPECT_EQ(testing_support::CommitAndWalk(db), 0);
  EXPECT_EQ(platform::FaultCount(platform::kFaultWrite), 0);
  EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(OpenCloseTest, FilterFieldsSurviveCloseAndAreResetByOpen) {
  const std::string path = Path("a.db");
  const int32_t db = VrnOpen(path.c_str(), kCreate, 0);
  ASSERT_EQ(db, 0);
  vrn::DatabaseSlot& slot = vrn::g_databases[db];
  std::strcpy(slot.author, "Meier");
  slot.since = 5;
  slot.before = 9;
  slot.accept_without_data = 0;
  slot.filter_on = 1;
  ASSERT_EQ(testing_support::CommitAndWalk(db), 0);
  EXPECT_STREQ(slot.author, "Meier");
  EXPECT_EQ(slot.since, 5);
  EXPECT_EQ(slot.before, 9);
  EXPECT_EQ(slot.accept_without_data, 0);
  EXPECT_EQ(slot.filter_on, 1);

  ASSERT_EQ(VrnOpen(path.c_str(), kUpdate, 0), db);
  EXPECT_STREQ(slot.author, "");
  EXPECT_EQ(slot.since, 0);
  EXPECT_EQ(slot.before, 0);
  EXPECT_EQ(slot.accept_without_data, 1);
  EXPECT_EQ(slot.filter_on, 0);
}

TEST_F(OpenCloseTest, ParkClosesTheHandleAndTheDatabaseGoesOn) {
  const std::string path = Path("a.db");
  const int32_t db = VrnOpen(path.c_str(), kCreate, 0);
  ASSERT_EQ(db, 0);
  EXPECT_EQ(VrnPark(db), 0);
  EXPECT_EQ(vrn::g_file_slots[db].handle, platform::kNoFile);
  EXPECT_EQ(VrnPark(db), -1);  // parked already
  for (const int32_t number : {-1, 1, 15, 16, INT32_MAX}) EXPECT_EQ(VrnPark(number), -1) << number;

  // The next page access re-opens the file.
  const FieldRef ref = Ref("key");
  EXPECT_EQ(StoreRecord(db, "key", "key"), 1);
  EXPECT_EQ(testing_support::CommitAndWalk(db), 0);
  ASSERT_EQ(VrnOpen(path.c_str(), kRead, 0), db);
  EXPECT_EQ(VrnPark(db), 0);
  ASSERT_NE(testing_support::PositionOn(db, &ref, -1), nullptr);
  EXPECT_EQ(vrn::g_record_view.match_state, 0);
  EXPECT_EQ(testing_support::CommitAndWalk(db), 0);
}

TEST_F(OpenCloseTest, StubsDoNothing) {
  vrn::RecordFailure(vrn::kRecordNotFound);
  EXPECT_EQ(VrnExit(7), 0);
  EXPECT_EQ(VrnLock(-1), 0);
  EXPECT_EQ(VrnUnlock(1, 2), 0);
  EXPECT_EQ(VrnNetMode(3), 0);
  EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
  ExpectNothingOpen();
}

TEST_F(OpenCloseTest, ErrorShowsAndReturnsTheLastMessage) {
  struct Case {
    const char* message;  // null: none recorded
    const char* caption;
    const char* shown;
    const char* printed;
  };
  const Case kCases[] = {
      {vrn::kOpenFileError, "Adressen", "Open file error", "Adressen: Open file error\n"},
      {vrn::kNotAVrnFile, nullptr, "Not a Vrn file", "Not a Vrn file\n"},
      {nullptr, "Adressen", "No error", "Adressen: No error\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.shown);
    std::memset(vrn::g_shared.message_buffer, 'x', sizeof vrn::g_shared.message_buffer);
    vrn::g_shared.last_error = c.message;
    testing::internal::CaptureStderr();
    char* result = VrnError(nullptr, c.caption);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, vrn::g_shared.message_buffer);
    EXPECT_STREQ(result, c.shown);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(vrn::LastFailure(), c.message);  // showing it clears nothing
  }
}

TEST_F(OpenCloseTest, ErrorFillsAtMost128Characters) {
  const std::string long_text(300, 'm');
  vrn::g_shared.last_error = long_text.c_str();
  std::memset(vrn::g_shared.message_buffer, 'x', sizeof vrn::g_shared.message_buffer);
  testing::internal::CaptureStderr();
  char* result = VrnError(nullptr, "c");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(result), long_text.substr(0, 127));
  EXPECT_EQ(result[128], 'x');
  EXPECT_EQ(result[vrn::kMessageBufferSize - 1], 'x');
}

// Every call of one kind that an open makes fails in turn; each failed open
// must leave no slot taken, its file as it was (a new one gone) and, where
// the failure comes before the page store, the message unchanged.
TEST_F(OpenCloseTest, InjectedFailuresDuringOpenLeaveNothingBehind) {
  struct Case {
    platform::FaultKind kind;
    int32_t mode;
    int64_t at_least;  // calls of the kind a successful open makes
  };
  const Case kCases[] = {
      {platform::kFaultAlloc, kCreate, 2}, {platform::kFaultAlloc, kUpdate, 2},
      {platform::kFaultOpen, kCreate, 1},  {platform::kFaultWrite, kCreate, 1},
      {platform::kFaultRead, kUpdate, 4},  {platform::kFaultRead, kRead, 4},
  };
  const std::string path = Path("a.db");
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", mode " << c.mode);
    std::remove(path.c_str());
    if (c.mode != kCreate) MakeDatabase(path);
    const std::string before = c.mode != kCreate ? ReadWholeFile(path) : std::string();
    int64_t failures = 0;
    for (int64_t at = 1;; ++at) {
      SCOPED_TRACE(testing::Message() << "call " << at);
      ASSERT_LT(at, 100);
      platform::FaultPlan plan;
      plan.fail_at[c.kind] = at;
      platform::ArmFaults(plan);
      vrn::RecordFailure(vrn::kRecordNotFound);
      const int32_t db = VrnOpen(path.c_str(), c.mode, 0);
      platform::DisarmFaults();
      if (db >= 0) {
        EXPECT_EQ(VrnClose(db, kDiscard), 0);
        break;
      }
      ++failures;
      ExpectNothingOpen();
      if (c.mode == kCreate) {
        EXPECT_FALSE(FileExists(path));
      } else {
        EXPECT_EQ(ReadWholeFile(path), before);
      }
      if (c.kind == platform::kFaultAlloc && at == 1) {
        EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);  // the root node
      }
    }
    EXPECT_GE(failures, c.at_least);
  }
}

}  // namespace
