// Bisection by the entry lists in page buffers' memos against the entry walk.
// On leaf and branch images (a table of search keys around the page's keys,
// random pages with long keys up to 3,054 bytes and data filling a page
// exactly) the bisection must choose the walk's entry and leave the walk's
// match state; pages whose keys do not ascend are walked. Through the index's
// own stores and deletes (splits cascading with long keys) every list left on
// the search path must still describe its image.
#include "index/entry_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/operation.h"
#include "index/search_path.h"
#include "tests/support/failure_cause.h"
#include "tests/support/index_tree.h"
#include "tests/support/node_images.h"
#include "tests/support/pagestore_fixture.h"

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

struct Record {
  std::string key;
  int32_t data_length;
};

// A leaf image: the sentinel record, then one entry per record in the order
// given; the records must fit.
std::string LeafImage(const std::vector<Record>& records) {
  std::string image(kPageSize, '\0');
  auto* page = reinterpret_cast<uint8_t*>(image.data());
  const FieldRef none{nullptr, 0};
  const uint8_t sentinel_bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const FieldRef sentinel{sentinel_bytes, 4};
  uint8_t* place = BuildEntry(page, &none, &sentinel, -1, 0);
  StoreLe16(page + 2, static_cast<uint16_t>(kSentinelKeyLength));
  for (const Record& r : records) {
    const FieldRef k = Ref(r.key);
    const std::string data(static_cast<size_t>(r.data_length), 'd');
    const FieldRef d = Ref(data);
    place = BuildEntry(place, &k, &d, -1, static_cast<int32_t>(place - page));
  }
  EXPECT_LE(place - page + 2, kRunLimit);
  return image;
}

// The walk as search_path.h defines it: the offset of the chosen entry and
// the match state the last comparison leaves.
std::pair<int32_t, int16_t> ReferenceWalk(const uint8_t* page, bool leaf, const FieldRef* key,
                                          int32_t mode, int16_t state) {
  match_state = state;
  const uint8_t* previous = page;
  for (const uint8_t* e = NextEntry(page); EntryLength(e) != 0; e = NextEntry(e)) {
    const int16_t result = CompareKeys(op, key, EntryKey(e, leaf), EntryKeyLength(e, leaf));
    if (result < 0) break;
    if (result == 0) {
      if (mode != -2) previous = e;
      break;
    }
    previous = e;
  }
  return {static_cast<int32_t>(previous - page), match_state};
}

// A list as the note's words hold it (index/entry_list.h): the offsets of
// every entry, the first included, then the terminator's; and whether the
// keys after the first ascend.
struct List {
  std::vector<uint16_t> offsets;
  bool ascending = true;
};

List ExpectedList(const uint8_t* page, bool leaf) {
  List list;
  const uint8_t* previous = nullptr;
  const uint8_t* e = page;
  for (; EntryLength(e) != 0; e = NextEntry(e)) {
    if (previous != nullptr && e != page) {
      const std::string a(reinterpret_cast<const char*>(EntryKey(previous, leaf)),
                          static_cast<size_t>(EntryKeyLength(previous, leaf)));
      const std::string b(reinterpret_cast<const char*>(EntryKey(e, leaf)),
                          static_cast<size_t>(EntryKeyLength(e, leaf)));
      if (!(a < b)) list.ascending = false;
    }
    list.offsets.push_back(static_cast<uint16_t>(e - page));
    if (e != page) previous = e;
  }
  list.offsets.push_back(static_cast<uint16_t>(e - page));
  return list;
}

// The list a buffer's memo holds; empty offsets when none.
List HeldList(PageBuffer* page, bool leaf) {
  const PageNote& note = MemoOf(page)->note;
  List list;
  if (note.words[0] != 1) return list;
  for (int32_t i = 0; i <= note.words[2]; ++i) list.offsets.push_back(note.words[4 + i]);
  const uint16_t rules = leaf ? 1 : 2;
  list.ascending = note.words[1] == (rules | 0x10);
  if (note.words[1] != 0) {
    EXPECT_EQ(note.words[1] & 0x0F, rules) << "order under other rules";
  }
  return list;
}

class EntryListTest : public testing_support::PageStoreTest {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    slot_ = OpenFileSlot(dir_.File("pages.db").c_str(), kOpenModeCreate, why);
    ASSERT_GE(slot_, 0);
  }

  // A buffer holding the image, as a page just read.
  PageBuffer* Load(const std::string& image, bool leaf = true) {
    PageBuffer* page = NewPageBuffer(slot_, 2);
    std::memcpy(page->image, image.data(), kPageSize);
    EXPECT_EQ(CheckPage(page->image, leaf ? -2 : 2, why), 0);
    return page;
  }

  // Bisects and walks the buffer's image with the key; both must agree.
  void ExpectWalksResult(PageBuffer* page, bool leaf, const std::string& search, int32_t mode) {
    const FieldRef key = Ref(search);
    const auto state = static_cast<int16_t>(static_cast<int32_t>(search.size() % 3) - 1);
    const auto [offset, walked_state] = ReferenceWalk(page->image, leaf, &key, mode, state);
    match_state = state;
    const uint8_t* entry = BisectListedPage(op, page, leaf, &key, mode);
    ASSERT_NE(entry, nullptr) << "key of " << search.size() << " bytes, mode " << mode;
    EXPECT_EQ(entry - page->image, offset) << "key of " << search.size() << " bytes, mode " << mode;
    EXPECT_EQ(match_state, walked_state) << "key of " << search.size() << " bytes, mode " << mode;
  }

  int32_t slot_ = -1;
};

constexpr int32_t kModes[] = {-2, -1, 0, 1};

TEST_F(EntryListTest, ANewImageIsWalkedOnceAndBisectedFromItsSecondSearch) {
  PageBuffer* page = Load(LeafImage({{"b", 3}, {"d", 3}}));
  const FieldRef key = Ref("c");
  match_state = 7;
  EXPECT_EQ(BisectListedPage(op, page, true, &key, -1), nullptr);
  EXPECT_EQ(match_state, 7);  // nothing compared
  EXPECT_NE(BisectListedPage(op, page, true, &key, -1), nullptr);
  EXPECT_TRUE(HasEntryList(page));
  // A change clears the list, which the next search makes again; a buffer
  // taken from the pool starts afresh.
  MarkDirty(page, nullptr);
  EXPECT_FALSE(HasEntryList(page));
  EXPECT_NE(BisectListedPage(op, page, true, &key, -1), nullptr);
  ReleasePage(page);
  page = Load(LeafImage({{"b", 3}}));
  EXPECT_EQ(BisectListedPage(op, page, true, &key, -1), nullptr);
  ReleasePage(page);
  // A list made under the leaf rules does not bisect under the branch rules
  // without finding their order first.
  page = Load(LeafImage({{"b", 3}, {"d", 3}}));
  BisectListedPage(op, page, true, &key, -1);
  ASSERT_NE(BisectListedPage(op, page, true, &key, -1), nullptr);
  EXPECT_TRUE(HeldList(page, true).ascending);
  BisectListedPage(op, page, false, &key, -1);
  EXPECT_EQ(MemoOf(page)->note.words[1] & 0x0F, 2);
  ReleasePage(page);
}

TEST_F(EntryListTest, LeafBisectionChoosesTheWalksEntryAndMatchState) {
  const std::string long_a = std::string(1500, 'p') + "a";
  const std::string long_b = std::string(1500, 'p') + "b";
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::vector<std::string> searches;
  };
  const std::vector<Case> cases = {
      {"only the sentinel", {}, {"", "a", std::string(3054, 'z')}},
      {"one entry", {{"m", 10}}, {"", "a", "m", "ma", "z"}},
      {"short keys",
       {{"b", 5}, {"d", 0}, {"dd", 7}, {"f", 1}},
       // before the first, equal to the first, between, a prefix of an entry,
       // equal, equal to the last, after the last
       {"", "a", "b", "c", "d", "dc", "dd", "de", "e", "f", "f\x01", "\xff"}},
      {"long keys sharing a prefix",
       {{long_a, 10}, {long_b, 10}},
       {"p", std::string(1500, 'p'), long_a, long_a + "x", long_b, long_b + "x", "q"}},
      {"a key of the largest separator length",
       {{std::string(3054, 'k'), 0}},
       {std::string(3053, 'k'), std::string(3054, 'k'), std::string(3054, 'l'), "k", "l"}},
      {"data filling the page exactly",
       {{"a", 1000}, {"b", kRunLimit - 2 - 8 - (4 + 1 + 1000) - 4 - 1 - 1}},
       {"", "a", "aa", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuffer* page = Load(LeafImage(c.records));
    const FieldRef first = Ref("x");
    BisectListedPage(op, page, true, &first, -1);  // the first search walks
    for (const std::string& search : c.searches) {
      for (const int32_t mode : kModes) ExpectWalksResult(page, true, search, mode);
    }
    ReleasePage(page);
  }
}

TEST_F(EntryListTest, PagesWhoseKeysDoNotAscendAreWalked) {
  struct Case {
    const char* name;
    std::vector<Record> records;
  };
  const std::vector<Case> cases = {
      {"keys descending", {{"b", 1}, {"a", 1}}},
      {"equal keys", {{"a", 1}, {"m", 1}, {"m", 2}, {"z", 1}}},
      {"a prefix after its extension", {{"ab", 1}, {"a", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuffer* page = Load(LeafImage(c.records));
    PathNode node{};
    node.page = page;
    node.page_number = -2;
    for (int32_t round = 0; round < 3; ++round) {
      for (const char* search : {"", "a", "ab", "m", "n", "z", "zz"}) {
        for (const int32_t mode : kModes) {
          const FieldRef key = Ref(search);
          const auto walked = ReferenceWalk(page->image, true, &key, mode, 4);
          match_state = 4;
          const uint8_t* entry = SearchPage(op, &node, &key, mode);
          EXPECT_EQ(entry - page->image, walked.first) << search << " mode " << mode;
          EXPECT_EQ(match_state, walked.second) << search << " mode " << mode;
          match_state = 4;
          EXPECT_EQ(BisectListedPage(op, page, true, &key, mode), nullptr);
          EXPECT_EQ(match_state, 4);
        }
      }
    }
    ReleasePage(page);
  }

  // Keys swapped by hand after the page was noted, with the MarkDirty every
  // change makes: the note is gone and the page is walked.
  PageBuffer* page = Load(LeafImage({{"a", 1}, {"b", 1}, {"c", 1}}));
  const FieldRef key = Ref("b");
  BisectListedPage(op, page, true, &key, -1);
  ASSERT_NE(BisectListedPage(op, page, true, &key, -1), nullptr);
  MarkDirty(page, nullptr);
  page->image[8 + 4] = 'c';
  page->image[8 + 6 + 4] = 'b';  // the keys now descend: c, b, a
  page->image[8 + 12 + 4] = 'a';
  for (int32_t round = 0; round < 3; ++round) {
    match_state = 4;
    EXPECT_EQ(BisectListedPage(op, page, true, &key, -1), nullptr);
    EXPECT_EQ(match_state, 4);
  }
  ReleasePage(page);
}

// Sorted distinct keys for one page, of one of four shapes.
std::vector<Record> RandomRecords(std::mt19937& rng, bool leaf) {
  std::set<std::string> keys;
  const uint32_t shape = rng() % 4;
  int32_t used = (leaf ? 8 : 6) + 2;
  std::map<std::string, int32_t> data;
  for (int32_t tries = 0; tries < 2000; ++tries) {
    std::string key;
    int32_t data_length = leaf ? static_cast<int32_t>(rng() % 20) : 0;
    if (shape == 0) {  // short keys over two letters: as many entries as fit
      const int32_t length = static_cast<int32_t>(rng() % 4);
      for (int32_t i = 0; i < length; ++i) key.push_back(rng() % 2 ? 'a' : 'b');
      data_length = 0;
    } else if (shape == 1) {  // a common long prefix, then a short tail
      key.assign(static_cast<size_t>(40 + rng() % 3), 'p');
      const int32_t tail = static_cast<int32_t>(rng() % 5);
      for (int32_t i = 0; i < tail; ++i) key.push_back(static_cast<char>(0x7e + rng() % 4));
    } else {  // keys of 1,000 bytes up to the longest separator
      key.assign(static_cast<size_t>(1000 + rng() % 2055), static_cast<char>('k' + rng() % 2));
      key.back() = static_cast<char>(rng());
    }
    const int32_t header = leaf ? 4 : 6;
    int32_t space = (static_cast<int32_t>(key.size()) + header + data_length + 1) & ~1;
    if (keys.count(key) != 0) continue;
    if (used + space > kRunLimit) {
      // Shape 3: the last record's data fills the page exactly.
      if (shape != 3 || !leaf || used + header + static_cast<int32_t>(key.size()) > kRunLimit) {
        continue;
      }
      data_length = kRunLimit - used - header - static_cast<int32_t>(key.size());
      space = header + static_cast<int32_t>(key.size()) + data_length;
      keys.insert(key);
      data[key] = data_length;
      used += space;
      break;
    }
    keys.insert(key);
    data[key] = data_length;
    used += space;
  }
  std::vector<Record> records;
  for (const std::string& key : keys) records.push_back({key, data[key]});
  return records;
}

std::string SearchKeyNear(std::mt19937& rng, const std::vector<Record>& records) {
  return KeyNear(rng, records.empty() ? std::string() : records[rng() % records.size()].key);
}

TEST_F(EntryListTest, RandomPagesOfBothKindsAreBisectedLikeTheWalk) {
  std::mt19937 rng(11);
  for (int32_t round = 0; round < 400; ++round) {
    const bool leaf = round % 2 == 0;
    const std::vector<Record> records = RandomRecords(rng, leaf);
    std::vector<std::string> keys;
    for (const Record& r : records) keys.push_back(r.key);
    PageBuffer* page = Load(leaf ? LeafImage(records) : BranchImage(keys), leaf);
    const FieldRef first = Ref("");
    BisectListedPage(op, page, leaf, &first, -1);
    for (int32_t n = 0; n < 40; ++n) {
      const std::string search = SearchKeyNear(rng, records);
      ExpectWalksResult(page, leaf, search, kModes[rng() % 4]);
      if (HasFailure()) return;
    }
    ReleasePage(page);
  }
}

// Every list on the tree's search path describes its image, and a known
// order is the keys' order.
void ExpectPathNotesHold(const testing_support::IndexTree& tree, int32_t* noted) {
  for (PathNode* node = tree.root(); node != nullptr; node = node->child) {
    if (node->page == nullptr) continue;
    const bool leaf = IsLeafPointer(node->page_number);
    const List held = HeldList(node->page, leaf);
    if (held.offsets.empty()) continue;
    const List expected = ExpectedList(node->page->image, leaf);
    ASSERT_EQ(held.offsets, expected.offsets);
    if (held.ascending) {
      ASSERT_TRUE(expected.ascending);
    }
    ++*noted;
  }
}

TEST_F(EntryListTest, NotesOnThePathFollowStoresAndDeletes) {
  // Short keys appended and replaced, then long keys and page-filling data in
  // random order, where splits cascade; deletes empty leaves and first
  // entries. After every call the path's notes must describe their images.
  std::mt19937 rng(5);
  testing_support::IndexTree tree(dir_.File("notes.db"), 0x1020);
  ASSERT_TRUE(tree.is_open());
  std::map<std::string, int32_t> model;
  int32_t noted = 0;
  for (int32_t step = 0; step < 6000; ++step) {
    std::string key;
    int32_t data_length = 0;
    if (step < 1500) {
      char text[16];
      std::snprintf(text, sizeof text, "%08d", step % 1200);
      key = text;
      data_length = 100;
    } else {
      key.assign(rng() % 3 == 0 ? 1000 + rng() % 2055 : 1 + rng() % 40, "abmz"[rng() % 4]);
      key.back() = static_cast<char>('a' + rng() % 26);
      // Beside a keyless first entry of 4 bytes the entry fills its page
      // exactly, or leaves 2 or 4 bytes; alone it fills a page as a first entry.
      const int32_t exact = kRunLimit - 2 - 4 - 4 - static_cast<int32_t>(key.size());
      const uint32_t pick = rng() % 8;
      data_length = pick < 2   ? exact - static_cast<int32_t>(rng() % 3) * 2
                    : pick < 3 ? kMaxDataLength
                               : static_cast<int32_t>(rng() % 200);
    }
    const FieldRef k = Ref(key);
    if (step >= 1500 && rng() % 3 == 0 && !model.empty()) {
      auto it = model.lower_bound(key);
      if (it == model.end()) it = model.begin();
      ASSERT_EQ(tree.Delete(it->first), 0) << "step " << step;
      model.erase(it);
    } else {
      const std::string data(static_cast<size_t>(data_length), 'v');
      ASSERT_GE(tree.Store(key, data), 0) << "step " << step;
      model[key] = data_length;
    }
    ExpectPathNotesHold(tree, &noted);
    if (HasFailure()) return;
    // A lookup of the key just used lands on it or before it, on a record.
    PathNode* leaf = tree.Position(&k, -1);
    ASSERT_NE(leaf, nullptr) << "step " << step;
    EXPECT_NE(static_cast<int16_t>(LoadLe16(CursorEntry(leaf) + 2)), kSentinelKeyLength)
        << "step " << step;
    EXPECT_EQ(tree.match_state() == 0, model.count(key) == 1) << "step " << step;
    ExpectPathNotesHold(tree, &noted);
  }
  EXPECT_GT(noted, 1000);  // the notes were kept, not only made again
  EXPECT_EQ(testing_support::CommitAndWalk(tree), 0);
}

}  // namespace
}  // namespace vrn
