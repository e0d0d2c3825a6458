// Positioning the search path: the modes and the match state they leave, path
// reuse without reading, writing back the abandoned part of the path, and
// damaged child pointers that must end in "Vrn file corrupted".
#include "index/search_path.h"

#include <gtest/gtest.h>

#include <string>

#include "pagestore/file_slots.h"
#include "tests/support/index_tree.h"
#include "tests/support/page_file.h"
#include "tests/support/pagestore_fixture.h"

namespace {

using testing_support::IndexTree;
using testing_support::PageFile;
using testing_support::WriteWholeFile;
using vrn::Failure;

FieldRef Ref(const std::string& bytes) {
  return FieldRef{bytes.data(), static_cast<int16_t>(bytes.size())};
}

class SearchPathTest : public testing_support::PageStoreTest {
 protected:
  static int32_t Store(IndexTree& tree, const std::string& key, int32_t data_length) {
    return tree.Store(key,
                      std::string(static_cast<size_t>(data_length), key.empty() ? '-' : key[0]));
  }

  // The key of the leaf entry under the cursor ("<sentinel>" for it); the
  // first entry's key is not stored, so "<first>" stands for it.
  static std::string CursorKey(vrn::PathNode* leaf) {
    const uint8_t* entry = vrn::CursorEntry(leaf);
    const int16_t k = vrn::EntryKeyLength(entry, true);
    if (k < 0) return "<sentinel>";
    if (leaf->entry_offset == 0) return "<first>";
    return std::string(reinterpret_cast<const char*>(entry + 4), static_cast<size_t>(k));
  }

  // A committed file whose root leads to two leaves, the second starting with
  // "m"; its path.
  std::string TwoLeaves() {
    path_ = dir_.File("two.db");
    IndexTree tree(path_, 0x1020);
    EXPECT_TRUE(tree.is_open());
    EXPECT_EQ(Store(tree, "a", 1500), 1);
    EXPECT_EQ(Store(tree, "m", 2000), 1);  // does not fit beside "a": moves alone
    EXPECT_EQ(Store(tree, "n", 10), 1);
    EXPECT_EQ(testing_support::CommitAndWalk(tree), 0);
    return path_;
  }

  std::string path_;
};

TEST_F(SearchPathTest, EmptyDatabaseEndsOnTheSentinelInEveryMode) {
  IndexTree tree(dir_.File("empty.db"), 0x1020);
  ASSERT_TRUE(tree.is_open());
  const std::string key = "k";
  const FieldRef k = Ref(key);
  struct Case {
    const FieldRef* key;
    int32_t mode;
    int16_t match_state;  // 99: any non-zero value
  };
  for (const Case& c : {Case{&k, -1, 99}, Case{&k, 2, 99}, Case{&k, -2, 99}, Case{nullptr, 2, -1},
                        Case{nullptr, 0, -1}, Case{nullptr, -1, 1}, Case{nullptr, -2, 1}}) {
    vrn::PathNode* leaf = tree.Position(c.key, c.mode);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(CursorKey(leaf), "<sentinel>") << c.mode;
    if (c.match_state == 99) {
      EXPECT_NE(tree.match_state(), 0) << c.mode;
    } else {
      EXPECT_EQ(tree.match_state(), c.match_state) << c.mode;
    }
  }
}

TEST_F(SearchPathTest, ModesChooseTheLastEntryAtOrBelowTheKey) {
  IndexTree tree(dir_.File("modes.db"), 0x1020);
  ASSERT_TRUE(tree.is_open());
  for (const char* key : {"\x10", "\x20", "\x30"}) ASSERT_EQ(Store(tree, key, 4), 1);
  struct Case {
    std::string key;
    int32_t mode;
    std::string expected;
    bool equal;
  };
  const Case cases[] = {
      {"\x20", -2, "\x10", false},       {"\x20", -1, "\x20", true}, {"\x25", -1, "\x20", false},
      {"\x05", -1, "<sentinel>", false}, {"\x40", 1, "\x30", false}, {"\x30", 0, "\x30", true},
  };
  for (const Case& c : cases) {
    const FieldRef k = Ref(c.key);
    vrn::PathNode* leaf = tree.Position(&k, c.mode);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(CursorKey(leaf), c.expected) << int(c.key[0]) << " mode " << c.mode;
    if (c.mode != -2) {
      EXPECT_EQ(tree.match_state() == 0, c.equal);
    }
  }
  vrn::PathNode* last = tree.Position(nullptr, -1);
  EXPECT_EQ(CursorKey(last), "\x30");
}

TEST_F(SearchPathTest, KeyEqualToARootSeparatorLandsOnTheFirstEntryOfItsLeaf) {
  IndexTree tree(TwoLeaves(), 0x22);
  ASSERT_TRUE(tree.is_open());
  const std::string key = "m";
  const FieldRef k = Ref(key);
  vrn::PathNode* leaf = tree.Position(&k, -1);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->entry_offset, 0);
  EXPECT_EQ(tree.match_state(), 0);
  // Mode -2 passes over the equal separator: the last record before it.
  leaf = tree.Position(&k, -2);
  EXPECT_EQ(CursorKey(leaf), "a");
}

TEST_F(SearchPathTest, RepeatedPositionReadsNoPage) {
  IndexTree tree(TwoLeaves(), 0x22);
  ASSERT_TRUE(tree.is_open());
  const vrn::FileCounters& counters = vrn::g_file_slots[tree.slot()].counters;
  const std::string key = "n";
  const FieldRef k = Ref(key);
  ASSERT_NE(tree.Position(&k, -1), nullptr);
  const int32_t reads = counters.read_count;
  for (int i = 0; i < 3; ++i) ASSERT_NE(tree.Position(&k, -1), nullptr);
  EXPECT_EQ(counters.read_count, reads);
  // Another leaf costs exactly one read.
  const std::string other = "a";
  const FieldRef o = Ref(other);
  ASSERT_NE(tree.Position(&o, -1), nullptr);
  EXPECT_EQ(counters.read_count, reads + 1);
}

TEST_F(SearchPathTest, LeavingAChangedLeafWritesItAndCorrectsTheRoot) {
  IndexTree tree(TwoLeaves(), 0x22);
  ASSERT_TRUE(tree.is_open());
  const vrn::FileCounters& counters = vrn::g_file_slots[tree.slot()].counters;
  vrn::PathNode* root = tree.root();
  ASSERT_EQ(Store(tree, "b", 10), 1);  // the left leaf moves to a fresh page
  vrn::PathNode* leaf = root->child;
  const int32_t moved_to = vrn::PageNumberOf(leaf->page);
  const int32_t writes = counters.write_count;
  root->entry_offset = 0;
  EXPECT_NE(vrn::GetChildPointer(root), -moved_to);  // not yet recorded

  const std::string key = "n";
  const FieldRef k = Ref(key);
  ASSERT_NE(tree.Position(&k, -1), nullptr);
  EXPECT_EQ(counters.write_count, writes + 1);
  const uint16_t right = root->entry_offset;
  root->entry_offset = 0;
  EXPECT_EQ(vrn::GetChildPointer(root), -moved_to);
  EXPECT_EQ(root->page->dirty, 1);
  root->entry_offset = right;
}

// Damaged child pointers in a committed file: the second entry of the root,
// which leads to the leaf holding "m" and "n", is made to point elsewhere.
TEST_F(SearchPathTest, DamagedChildPointersAreCorruption) {
  TwoLeaves();
  const PageFile clean = PageFile::Load(path_);
  const int32_t root = clean.Word(clean.CurrentHeader(), 3);
  const int32_t next_unused = clean.Word(clean.CurrentHeader(), 2);
  const std::string root_image = clean.Page(root);
  // The root: edge entry (6 bytes), then the separator "m" (7 bytes, pad).
  ASSERT_EQ(root_image[6], 7);
  const size_t pointer_at = static_cast<size_t>(root) * 3072 + 6 + 3;
  for (int32_t pointer : {-root, root, -1, 0, 1, -next_unused, -(next_unused + 100), INT32_MIN}) {
    std::string bytes = clean.bytes;
    for (int i = 0; i < 4; ++i) bytes[pointer_at + i] = static_cast<char>(pointer >> (8 * i));
    WriteWholeFile(path_, bytes);
    IndexTree tree(path_, 0x22);
    ASSERT_TRUE(tree.is_open()) << pointer;  // the leftmost path is sound
    EXPECT_EQ(Store(tree, "p", 5), -1) << pointer;
    EXPECT_EQ(tree.failure(), Failure::kFileCorrupted) << pointer;
  }
}

// A chain of branch pages deeper than any tree this library builds, each
// leading to the next through its edge entry: the descent stops.
TEST_F(SearchPathTest, TooDeepATreeIsCorruption) {
  path_ = dir_.File("deep.db");
  {
    IndexTree tree(path_, 0x1020);
    ASSERT_TRUE(tree.is_open());
    ASSERT_EQ(testing_support::CommitAndWalk(tree), 0);
  }
  PageFile file = PageFile::Load(path_);
  const int32_t header = file.CurrentHeader();
  const int32_t levels = vrn::kMaxTreeDepth + 5;
  const int32_t first = 4;
  file.bytes.resize(static_cast<size_t>(first + levels) * 3072, '\0');
  auto page_at = [&](int32_t n) {
    return reinterpret_cast<uint8_t*>(file.bytes.data()) + n * 3072;
  };
  for (int32_t i = 0; i < levels; ++i) {
    uint8_t* p = page_at(first + i);
    vrn::StoreLe16(p, 5);
    vrn::StoreLe32(p + 2, static_cast<uint32_t>(i + 1 < levels ? first + i + 1 : -3));
    vrn::StoreLe16(p + 6, 0);
  }
  uint8_t* root = page_at(2);
  vrn::StoreLe32(root + 2, static_cast<uint32_t>(first));
  vrn::SetPageWord(page_at(header), 2, first + levels);
  WriteWholeFile(path_, file.bytes);
  const IndexTree tree(path_, 0x22);
  EXPECT_FALSE(tree.is_open());
  EXPECT_EQ(tree.failure(), Failure::kFileCorrupted);
}

}  // namespace
