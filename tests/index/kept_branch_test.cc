// Kept branch pages, whose memo outlives the buffers lent their image: for
// random pages (keys sharing long prefixes, keys of 1,000 to 3,054 bytes,
// pages holding the most entries a branch page can) and random search keys in
// every mode, the bisection by the kept memo's list must choose the walk's
// entry and leave the walk's match state. Pages whose keys do not ascend are
// walked, and a remembered check holds for the rules it was made under only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/descended_check.h"
#include "index/entry_list.h"
#include "index/operation.h"
#include "index/search_path.h"
#include "pagestore/file_slots.h"
#include "tests/support/failure_cause.h"
#include "tests/support/node_images.h"
#include "tests/support/temp_dir.h"

namespace {

// The operation the searches below run in: byte order, and a match state of
// their own.
int16_t match_state = 0;
vrn::IndexOperation op{nullptr, 0, vrn::CompareBytes, &match_state, 0, vrn::Failure::kNone};

}  // namespace

namespace vrn {
namespace {

using testing_support::BranchImage;
using testing_support::KeyNear;
using testing_support::Ref;
using testing_support::TempDir;

// Sorted distinct keys filling at most one page, of one of three shapes.
std::vector<std::string> RandomKeys(std::mt19937& rng) {
  std::set<std::string> keys;
  int32_t used = 6 + 2;
  const uint32_t shape = rng() % 3;
  for (int32_t tries = 0; tries < 2000; ++tries) {
    std::string key;
    if (shape == 0) {  // short keys over two letters: as many entries as fit
      const int32_t length = static_cast<int32_t>(rng() % 4);
      for (int32_t i = 0; i < length; ++i) key.push_back(rng() % 2 ? 'a' : 'b');
    } else if (shape == 1) {  // a common long prefix, then a short tail
      key.assign(static_cast<size_t>(40 + rng() % 3), 'p');
      const int32_t tail = static_cast<int32_t>(rng() % 5);
      for (int32_t i = 0; i < tail; ++i) key.push_back(static_cast<char>(0x7e + rng() % 4));
    } else {  // keys of 1,000 bytes up to the longest separator
      key.assign(static_cast<size_t>(1000 + rng() % 2055), static_cast<char>('k' + rng() % 2));
      key.back() = static_cast<char>(rng());
    }
    const int32_t space = (static_cast<int32_t>(key.size()) + 6 + 1) & ~1;
    if (keys.count(key) != 0 || used + space > kRunLimit) continue;
    keys.insert(key);
    used += space;
  }
  return {keys.begin(), keys.end()};
}

std::string SearchKeyNear(std::mt19937& rng, const std::vector<std::string>& keys) {
  return KeyNear(rng, keys.empty() ? std::string() : keys[rng() % keys.size()]);
}

class KeptBranchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("branch.db");
    testing_support::WriteWholeFile(path_, std::string(4 * kPageSize, '\0'));
    slot_ = OpenFileSlot(path_.c_str(), platform::kOpenReadWrite, why);
    ASSERT_GE(slot_, 0);
  }
  void TearDown() override { CloseFileSlot(slot_, 0x42, why); }

  // Writes the image as page 2 and reads it back as a descent would.
  PageBuffer* Descend(const std::string& image) {
    PageBuffer* out = NewPageBuffer(slot_, 2);
    std::memcpy(out->image, image.data(), kPageSize);
    EXPECT_EQ(WriteAndRelease(out, why), 2);
    return ReadBranchPage(slot_, 2, why);
  }

  // SearchPage's walk on an unkept copy: the entry's offset and the state.
  std::pair<int32_t, int16_t> Walk(const std::string& image, const FieldRef* key, int32_t mode,
                                   int16_t state) {
    PageBuffer* plain = NewPageBuffer(slot_, 3);
    std::memcpy(plain->image, image.data(), kPageSize);
    PathNode node{};
    node.page = plain;
    node.page_number = 3;
    match_state = state;
    const uint8_t* entry = SearchPage(op, &node, key, mode);
    const int32_t offset = static_cast<int32_t>(entry - plain->image);
    ReleasePage(plain);
    return {offset, match_state};
  }

  TempDir dir_;
  std::string path_;
  int32_t slot_ = -1;
};

TEST_F(KeptBranchTest, BisectionChoosesTheWalksEntryAndMatchState) {
  std::mt19937 rng(7);
  static const int32_t kModes[] = {-2, -1, 0, 1, 2};
  int32_t bisected = 0;
  for (int32_t round = 0; round < 300; ++round) {
    const std::vector<std::string> keys = RandomKeys(rng);
    const std::string image = BranchImage(keys);
    PageBuffer* page = Descend(image);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(CheckDescendedPage(page, 2, why), 0);
    // A kept image is listed at its first search; the list outlives the
    // buffer, as the next descent finds.
    for (int32_t n = 0; n < 60; ++n) {
      if (n == 30) {
        ReleasePage(page);
        page = ReadBranchPage(slot_, 2, why);
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(HasEntryList(page));
      }
      const std::string search = SearchKeyNear(rng, keys);
      const FieldRef key = Ref(search);
      const int32_t mode = kModes[rng() % 5];
      const int16_t state = static_cast<int16_t>(rng() % 3) - 1;
      const auto [offset, walked_state] = Walk(image, &key, mode, state);
      match_state = state;
      const uint8_t* entry = BisectListedPage(op, page, false, &key, mode);
      ASSERT_NE(entry, nullptr) << "round " << round;
      ++bisected;
      ASSERT_EQ(entry - page->image, offset)
          << "round " << round << " key length " << search.size();
      ASSERT_EQ(match_state, walked_state) << "round " << round;
    }
    ReleasePage(page);
  }
  EXPECT_EQ(bisected, 300 * 60);
}

TEST_F(KeptBranchTest, PagesThatCannotBeBisectedAreLeftToTheWalk) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"keys descending", {"b", "a"}},
      {"equal keys", {"a", "m", "m", "z"}},
      {"a prefix after its extension", {"ab", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuffer* page = Descend(BranchImage(c.keys));
    ASSERT_EQ(CheckDescendedPage(page, 2, why), 0);  // sound in structure all the same
    const FieldRef key = Ref("m");
    for (int32_t search = 0; search < 3; ++search) {
      match_state = 5;
      EXPECT_EQ(BisectListedPage(op, page, false, &key, -1), nullptr);
      EXPECT_EQ(match_state, 5);  // nothing compared
    }
    ReleasePage(page);
  }
  // Only the first entry: chosen without a comparison, as the walk does.
  PageBuffer* page = Descend(BranchImage({}));
  ASSERT_EQ(CheckDescendedPage(page, 2, why), 0);
  const FieldRef key = Ref("m");
  match_state = 5;
  EXPECT_EQ(BisectListedPage(op, page, false, &key, -1), page->image);
  EXPECT_EQ(match_state, 5);
  // A buffer made dirty has no list until its next search lists it again.
  EXPECT_TRUE(HasEntryList(page));
  MarkDirty(page, nullptr);
  EXPECT_FALSE(HasEntryList(page));
  EXPECT_EQ(BisectListedPage(op, page, false, &key, -1), page->image);
  EXPECT_TRUE(HasEntryList(page));
  ReleasePage(page);
}

TEST_F(KeptBranchTest, RememberedCheckHoldsForTheBranchRulesOnly) {
  // Entry 2 has total length 10: key length 4 as a branch entry, but as a
  // leaf entry its key-length field says 300, more than fits.
  std::string image = BranchImage({"abcd"});
  image[6 + 2] = static_cast<char>(300 & 0xFF);
  image[6 + 3] = static_cast<char>(300 >> 8);
  PageBuffer* page = Descend(image);
  ASSERT_EQ(CheckDescendedPage(page, 2, why), 0);
  ASSERT_EQ(CheckDescendedPage(page, 2, why), 0);
  why = vrn::Failure::kNone;
  EXPECT_EQ(CheckDescendedPage(page, -2, why), -1);
  EXPECT_EQ(why, vrn::Failure::kFileCorrupted);
  ReleasePage(page);

  // A page that fails is checked again at every descent.
  std::string broken(kPageSize, '\0');
  for (int32_t round = 0; round < 2; ++round) {
    page = Descend(broken);
    why = vrn::Failure::kNone;
    EXPECT_EQ(CheckDescendedPage(page, 2, why), -1);
    EXPECT_EQ(why, vrn::Failure::kFileCorrupted);
    ReleasePage(page);
  }
}

}  // namespace
}  // namespace vrn
