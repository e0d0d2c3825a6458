// Insertion and node split: each way of splitting is reached by a constructed
// leaf page, and the tree it leaves is checked by the consistency walk and by
// where the records went.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/consistency.h"
#include "index/insert.h"
#include "index/search_path.h"
#include "pagestore/shadow.h"
#include "tests/support/failure_cause.h"
#include "tests/support/index_tree.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/tree_layout.h"

namespace {

using testing_support::IndexTree;
using testing_support::ReadTreeLayout;
using testing_support::TreeLayout;

struct Record {
  std::string key;
  int32_t data_length;
};

std::string DataFor(const std::string& key, int32_t length) {
  std::string data(static_cast<size_t>(length), key.empty() ? '.' : key[0]);
  for (int32_t i = 0; i < length; i += 7) data[static_cast<size_t>(i)] = static_cast<char>(i);
  return data;
}

// Space of a non-first leaf record.
int32_t Space(const Record& r) {
  return (4 + static_cast<int32_t>(r.key.size()) + r.data_length + 1) & ~1;
}

class SplitTest : public testing_support::PageStoreTest {
 protected:
  // A committed database whose only leaf holds the sentinel and `records`;
  // its path.
  std::string WithLeaf(const std::vector<Record>& records) {
    path_ = dir_.File("split.db");
    IndexTree tree(path_, 0x1020);
    EXPECT_TRUE(tree.is_open());
    vrn::PathNode* leaf = tree.root()->child;
    EXPECT_NE(vrn::MakeWritable(leaf->page, why), nullptr);
    uint8_t* page = leaf->page->image;
    uint8_t* place = page + 8;  // after the sentinel
    int32_t used = 8 + 2;
    for (const Record& r : records) {
      const std::string data = DataFor(r.key, r.data_length);
      const FieldRef key{r.key.data(), static_cast<int16_t>(r.key.size())};
      const FieldRef value{data.data(), static_cast<int16_t>(data.size())};
      place = vrn::BuildEntry(place, &key, &value, -1, static_cast<int32_t>(place - page));
      used += Space(r);
    }
    vrn::StoreLe16(place, 0);
    EXPECT_LE(used, 3068);
    EXPECT_EQ(testing_support::CommitAndWalk(tree), 0);
    return path_;
  }

  static int32_t Store(IndexTree& tree, const std::string& key, int32_t data_length) {
    return tree.Store(key, DataFor(key, data_length));
  }

  // Commits and checks the file; returns its layout.
  TreeLayout CommitAndCheck(IndexTree& tree) {
    EXPECT_EQ(testing_support::CommitAndWalk(tree), 0);
    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(path_.c_str(), nullptr, nullptr, vrn::CompareBytes);
    EXPECT_TRUE(report.ok) << report.problem;
    TreeLayout layout = ReadTreeLayout(path_);
    EXPECT_EQ(layout.error, "");
    return layout;
  }

  static std::vector<std::string> Keys(const testing_support::LayoutPage& page) {
    return page.keys;
  }

  std::string path_;
};

// Records of 1-byte keys whose spaces are known: 'b' with 994 data bytes
// takes 1000 bytes.
TEST_F(SplitTest, UsedSizeOf3068DoesNotSplitAnd3070Does) {
  for (const auto& [extra_data, pages] : {std::pair{2053, 1}, std::pair{2055, 2}}) {
    IndexTree tree(WithLeaf({{"m", 994}}), 0x22);
    ASSERT_TRUE(tree.is_open());
    EXPECT_EQ(Store(tree, "z", extra_data), 1);
    const TreeLayout layout = CommitAndCheck(tree);
    ASSERT_EQ(layout.leaves().size(), static_cast<size_t>(pages)) << extra_data;
    if (pages == 1) {
      EXPECT_EQ(layout.leaves()[0].used, 3068);
    } else {
      // The move variant: the new record alone in the new page.
      EXPECT_EQ(Keys(layout.leaves()[0]), (std::vector<std::string>{"<sentinel>", "m"}));
      EXPECT_EQ(Keys(layout.leaves()[1]), (std::vector<std::string>{"z"}));
    }
  }
}

TEST_F(SplitTest, KeepVariantLeavesTheNewRecordAndMovesTheRun) {
  // O = 8, S = 1600, R = 1500: the run after the insertion point moves.
  IndexTree tree(WithLeaf({{"c", 1493}}), 0x22);
  ASSERT_TRUE(tree.is_open());
  EXPECT_EQ(Store(tree, "b", 1594), 1);
  const TreeLayout layout = CommitAndCheck(tree);
  ASSERT_EQ(layout.leaves().size(), 2u);
  EXPECT_EQ(Keys(layout.leaves()[0]), (std::vector<std::string>{"<sentinel>", "b"}));
  EXPECT_EQ(Keys(layout.leaves()[1]), (std::vector<std::string>{"c"}));
  EXPECT_EQ(layout.leaves()[1].data[0], DataFor("c", 1493));
}

TEST_F(SplitTest, ThreePageVariantGivesTheParentTwoSeparatorsInOrder) {
  // O = 1508, S = 1600, R = 1500: neither half can take the new record.
  IndexTree tree(WithLeaf({{"b", 1495}, {"d", 1493}}), 0x22);
  ASSERT_TRUE(tree.is_open());
  EXPECT_EQ(Store(tree, "c", 1594), 1);
  const TreeLayout layout = CommitAndCheck(tree);
  ASSERT_EQ(layout.leaves().size(), 3u);
  EXPECT_EQ(Keys(layout.leaves()[0]), (std::vector<std::string>{"<sentinel>", "b"}));
  EXPECT_EQ(Keys(layout.leaves()[1]), (std::vector<std::string>{"c"}));
  EXPECT_EQ(Keys(layout.leaves()[2]), (std::vector<std::string>{"d"}));
  EXPECT_EQ(Keys(layout.levels[0][0]), (std::vector<std::string>{"<root>", "c", "d"}));
}

TEST_F(SplitTest, SplitBeforeTheInsertionPointMovesFromTheMiddleOn) {
  // 30 records of 100 bytes: a record added at the end splits at the first
  // entry boundary at or beyond the middle, 1608.
  std::vector<Record> records;
  for (int i = 0; i < 30; ++i) records.push_back({std::string(1, static_cast<char>('A' + i)), 95});
  IndexTree tree(WithLeaf(records), 0x22);
  ASSERT_TRUE(tree.is_open());
  EXPECT_EQ(Store(tree, "z", 95), 1);
  const TreeLayout layout = CommitAndCheck(tree);
  ASSERT_EQ(layout.leaves().size(), 2u);
  EXPECT_EQ(layout.leaves()[0].keys.size(), 17u);  // the sentinel and 16 records
  EXPECT_EQ(layout.leaves()[1].keys.front(), std::string(1, 'A' + 16));
  EXPECT_EQ(layout.leaves()[1].keys.back(), "z");
  EXPECT_EQ(layout.leaves()[0].used, 1610);
}

TEST_F(SplitTest, SplitInsideTheRunKeepsTheNewRecordAndMovesTheTail) {
  // The same page, a record added at the front: O + S is below the middle, so
  // the tail from the entry holding H - S = 1455 moves.
  std::vector<Record> records;
  for (int i = 0; i < 30; ++i) records.push_back({std::string(1, static_cast<char>('B' + i)), 95});
  IndexTree tree(WithLeaf(records), 0x22);
  ASSERT_TRUE(tree.is_open());
  EXPECT_EQ(Store(tree, "A", 95), 1);
  const TreeLayout layout = CommitAndCheck(tree);
  ASSERT_EQ(layout.leaves().size(), 2u);
  EXPECT_EQ(layout.leaves()[0].keys.size(), 16u);  // sentinel, A and 14 records
  EXPECT_EQ(layout.leaves()[0].keys[1], "A");
  EXPECT_EQ(layout.leaves()[1].keys.front(), std::string(1, 'B' + 14));
}

TEST_F(SplitTest, CreateModeThreePageSplit) {
  path_ = dir_.File("create3.db");
  IndexTree tree(path_, 0x1020);
  ASSERT_TRUE(tree.is_open());
  EXPECT_EQ(Store(tree, "b", 1495), 1);
  EXPECT_EQ(Store(tree, "d", 1493), 1);
  EXPECT_EQ(Store(tree, "c", 1594), 1);
  const TreeLayout layout = CommitAndCheck(tree);
  ASSERT_EQ(layout.leaves().size(), 3u);
  EXPECT_EQ(Keys(layout.leaves()[1]), (std::vector<std::string>{"c"}));
}

TEST_F(SplitTest, CreateModeInKeyOrderFillsEveryLeafButTheLast) {
  path_ = dir_.File("packed.db");
  IndexTree tree(path_, 0x1020);
  ASSERT_TRUE(tree.is_open());
  std::vector<int32_t> sizes;
  uint32_t x = 7;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    char key[16];
    std::snprintf(key, sizeof key, "k%06d", i);
    const int32_t length = static_cast<int32_t>((x >> 16) % 400);
    ASSERT_EQ(Store(tree, key, length), 1);
    sizes.push_back(length);
  }
  const TreeLayout layout = CommitAndCheck(tree);
  const auto& leaves = layout.leaves();
  ASSERT_GT(leaves.size(), 10u);
  for (size_t p = 0; p + 1 < leaves.size(); ++p) {
    // The first record of the next page did not fit into this one.
    const std::string& next_key = leaves[p + 1].keys.front();
    const int32_t next_space = (4 + static_cast<int32_t>(next_key.size()) +
                                static_cast<int32_t>(leaves[p + 1].data.front().size()) + 1) &
                               ~1;
    EXPECT_GT(leaves[p].used + next_space, 3068) << "leaf " << p;
  }
}

TEST_F(SplitTest, FirstRootSplitMakesANewRootWhoseEdgeEntryIsFixedAtFlush) {
  path_ = dir_.File("root.db");
  IndexTree tree(path_, 0x1020);
  ASSERT_TRUE(tree.is_open());
  vrn::PathNode* old_root = tree.root();
  int stored = 0;
  while (tree.root() == old_root && stored < 10000) {
    char key[16];
    std::snprintf(key, sizeof key, "key%05d", stored++);
    ASSERT_EQ(Store(tree, key, 600), 1);
  }
  vrn::PathNode* root = tree.root();
  ASSERT_NE(root, old_root);
  EXPECT_EQ(root->child, old_root);
  EXPECT_EQ(old_root->parent, root);
  // The new root: one edge entry holding the placeholder 0, one separator.
  const uint8_t* image = root->page->image;
  EXPECT_EQ(vrn::EntryLength(image), 5);
  EXPECT_EQ(static_cast<int32_t>(vrn::LoadLe32(image + 2)), 0);
  const TreeLayout layout = CommitAndCheck(tree);
  ASSERT_EQ(layout.levels.size(), 3u);
  EXPECT_EQ(layout.levels[0][0].keys.size(), 2u);
  EXPECT_GT(layout.levels[0][0].children[0], 1);  // the old root page's number
}

TEST_F(SplitTest, KeyEqualToASeparatorReplacesTheLeafsFirstRecord) {
  IndexTree tree(WithLeaf({{"m", 994}}), 0x22);
  ASSERT_TRUE(tree.is_open());
  EXPECT_EQ(Store(tree, "z", 2055), 1);  // moves z alone to a new leaf
  EXPECT_EQ(Store(tree, "z", 10), 0);
  EXPECT_EQ(tree.match_state(), 0);
  const TreeLayout layout = CommitAndCheck(tree);
  ASSERT_EQ(layout.leaves().size(), 2u);
  EXPECT_EQ(layout.leaves()[1].keys, (std::vector<std::string>{"z"}));
  EXPECT_EQ(layout.leaves()[1].data[0], DataFor("z", 10));
}

TEST_F(SplitTest, LargestKeyWithLargestDataIsStored) {
  path_ = dir_.File("largest.db");
  IndexTree tree(path_, 0x1020);
  ASSERT_TRUE(tree.is_open());
  EXPECT_EQ(Store(tree, std::string(3054, 'a'), 3062), 1);
  EXPECT_EQ(Store(tree, std::string(3054, 'b'), 3062), 1);
  EXPECT_EQ(Store(tree, std::string(3053, 'a'), 3062), 1);
  const TreeLayout layout = CommitAndCheck(tree);
  ASSERT_EQ(layout.leaves().size(), 4u);
  EXPECT_EQ(layout.leaves()[3].keys[0], std::string(3054, 'b'));
  EXPECT_EQ(layout.leaves()[3].data[0], DataFor("b", 3062));
}

}  // namespace
