// The node-page primitives at the edges of the entry format: the structural
// page test, unaligned child pointers, building, measuring and shortening
// entries, and the byte-order key comparison with its match state.
#include "index/node_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "index/operation.h"
#include "tests/support/failure_cause.h"

namespace {

constexpr int kPage = vrn::kPageSize;

std::string Le16(int32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string Le32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return s;
}

// Entries as stored, without the pad byte.
std::string Leaf(const std::string& key, const std::string& data) {
  return Le16(static_cast<int32_t>(4 + key.size() + data.size())) +
         Le16(static_cast<int32_t>(key.size())) + key + data;
}
std::string LeafRaw(int32_t total, int32_t key_length) { return Le16(total) + Le16(key_length); }
std::string Branch(const std::string& key, int32_t child) {
  return Le16(static_cast<int32_t>(key.size() + 6)) + key + Le32(child);
}
std::string Edge(int32_t child) { return Le16(5) + Le32(child); }
std::string Sentinel() { return Le16(8) + Le16(-1) + std::string(4, '\xFF'); }

// A zeroed page buffer with `entries` placed from offset 0, each at the next
// even offset; pad bytes get `pad` so that a walk reading them shows.
class Page {
 public:
  explicit Page(const std::vector<std::string>& entries = {}, char pad = '\xAA')
      : buffer_(new vrn::PageBuffer()) {
    std::memset(buffer_.get(), 0, sizeof(vrn::PageBuffer));
    buffer_->image = buffer_->storage;
    size_t offset = 0;
    for (const std::string& e : entries) {
      Put(offset, e);
      if (e.size() % 2 == 1) image()[offset + e.size()] = static_cast<uint8_t>(pad);
      offset += (e.size() + 1) & ~size_t{1};
    }
  }
  void Put(size_t offset, const std::string& bytes) {
    std::memcpy(image() + offset, bytes.data(), bytes.size());
  }
  uint8_t* image() { return buffer_->image; }
  vrn::PageBuffer* buffer() { return buffer_.get(); }
  std::string Bytes(size_t from, size_t count) {
    return std::string(reinterpret_cast<const char*>(image() + from), count);
  }
  std::string All() { return Bytes(0, kPage); }

 private:
  std::unique_ptr<vrn::PageBuffer> buffer_;
};

class NodePageTest : public testing::Test {};

// --- CheckPage --------------------------------------------------------------

TEST_F(NodePageTest, CheckPageAppliesTheRunRules) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    int32_t page_number;
    int32_t expected;
  };
  const std::string filler(3062, 'd');
  const Case cases[] = {
      {"first total length 0, branch", {}, 0, -1},
      {"first total length 0, leaf", {}, -3, -1},
      {"root with only the edge entry", {Edge(-3)}, 0, 0},
      {"branch page with only the edge entry", {Edge(-3)}, 7, 0},
      {"leaf with only the sentinel", {Sentinel()}, -3, 0},
      {"odd lengths step over their pad bytes", {Leaf("k", "dd"), Leaf("m", "e")}, -4, 0},
      {"terminator at 3066, leaf", {Leaf("", filler)}, -4, 0},
      {"terminator at 3066, branch with the largest separator",
       {Edge(-3), Branch(std::string(3054, 's'), -4)},
       0,
       0},
      {"next entry at 3068", {LeafRaw(3068, 0)}, -4, -1},
      {"odd length rounding up to 3068", {LeafRaw(3067, 0)}, -4, -1},
      {"next entry beyond 3068", {Leaf("", std::string(2990, 'd')), LeafRaw(100, 0)}, -4, -1},
      {"leaf L=10 K=7", {LeafRaw(10, 7)}, -4, -1},
      {"leaf L=10 K=6", {LeafRaw(10, 6)}, -4, 0},
      {"leaf key length -2", {LeafRaw(8, -2)}, -4, -1},
      {"branch total length 4 (key length -2)", {Edge(-3), Le16(4) + "xx"}, 0, -1},
      {"negative total length first", {LeafRaw(-2, 0)}, -4, -1},
      {"negative total length later", {Edge(3), Le16(-6)}, 0, -1},
      {"most negative total length", {Sentinel(), LeafRaw(-32768, 0)}, -4, -1},
      // Only a first entry may do without a key length; elsewhere it would be
      // delivered as a key of length -1.
      {"sentinel-like leaf entry after the first", {Sentinel(), Sentinel()}, -4, -1},
      {"edge entry after the first", {Edge(-3), Edge(-4)}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page(c.entries);
    const std::string before = page.All();
    why = vrn::Failure::kNone;
    EXPECT_EQ(vrn::CheckPage(page.image(), c.page_number, why), c.expected);
    if (c.expected < 0) {
      EXPECT_EQ(why, vrn::Failure::kFileCorrupted);
    }
    EXPECT_EQ(page.All(), before);
  }
}

TEST_F(NodePageTest, CheckPageUsesLeafRulesForEveryNegativeNumber) {
  // Total length 10 with key-length field 9: impossible for a leaf (10 - 4 <
  // 9); as a branch entry the key length is 10 - 6 = 4 and the field is key.
  Page page({LeafRaw(10, 9) + std::string(6, 'k')});
  EXPECT_EQ(vrn::CheckPage(page.image(), -1, why), -1);
  EXPECT_EQ(vrn::CheckPage(page.image(), INT32_MIN + 1, why), -1);
  EXPECT_EQ(vrn::CheckPage(page.image(), 0, why), 0);
  EXPECT_EQ(vrn::CheckPage(page.image(), 12, why), 0);
}

// --- Child pointers -----------------------------------------------------------

TEST_F(NodePageTest, ChildPointerPlaceFollowsTheStoredLength) {
  struct Case {
    const char* name;
    std::string entry;  // with the pointer 0
    int pointer_at;     // offset in the entry
    int16_t key_length;
  };
  const Case cases[] = {
      {"edge entry, stored length 5", Edge(0), 2, -1},
      {"first entry, stored length 6", Branch("", 0), 2, 0},
      {"3-byte key, stored length 9", Branch("abc", 0), 5, 3},
  };
  const int32_t values[] = {0x12345678, -0x789ABCDF, -1, 3};
  for (const Case& c : cases) {
    for (const int32_t value : values) {
      SCOPED_TRACE(testing::Message() << c.name << ", value " << value);
      // The entry sits after a 6-byte entry, so the 3-byte key's pointer
      // starts at the odd page offset 11.
      Page page({Edge(-2), c.entry, Branch("zz", 0x01010101)});
      vrn::PathNode node{nullptr, nullptr, page.buffer(), 6, 0, 5};
      EXPECT_EQ(vrn::EntryKeyLength(page.image() + 6, false), c.key_length);

      page.Put(6 + c.pointer_at, Le32(value));
      EXPECT_EQ(vrn::GetChildPointer(&node), value);

      // Writing changes those four bytes and nothing else.
      std::string expected = page.All();
      expected.replace(6 + c.pointer_at, 4, Le32(~value));
      vrn::SetChildPointer(&node, ~value);
      EXPECT_EQ(page.All(), expected);
      EXPECT_EQ(vrn::GetChildPointer(&node), ~value);
    }
  }
}

TEST_F(NodePageTest, ChildPointerBytesAreLittleEndian) {
  const vrn::ChildPointerBytes bytes(-0x01020304);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.bytes), 4), Le32(-0x01020304));
  EXPECT_EQ(bytes.ref.bytes, static_cast<const void*>(bytes.bytes));
  EXPECT_EQ(bytes.ref.length, 4);
}

// --- BuildEntry ---------------------------------------------------------------

TEST_F(NodePageTest, BuildEntryWritesTheFormatOfThePageKind) {
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    int32_t page_number;
    int32_t offset;
    std::string expected;  // the bytes written
    int advance;           // returned address minus the place
  };
  const std::string pointer = Le32(-0x0A0B0C0D);
  const Case cases[] = {
      {"leaf, 3-byte key, 2 data bytes", "abc", "xy", -3, 10, Leaf("abc", "xy"), 10},
      {"leaf at offset 0 stores no key", "abc", "xy", -3, 0, Leaf("", "xy"), 6},
      {"leaf without data", "ab", "", -3, 4, Leaf("ab", ""), 6},
      {"leaf with an odd length at offset 0", "abc", "xyz", -9, 0, Leaf("", "xyz"), 8},
      {"branch, 3-byte key", "abc", pointer, 5, 8, Le16(9) + "abc" + pointer, 10},
      {"branch, 2-byte key", "ab", pointer, 5, 8, Le16(8) + "ab" + pointer, 8},
      {"branch at offset 0 stores no key", "abc", pointer, 5, 0, Le16(6) + pointer, 6},
      {"root entry (page number 0) is a branch entry", "q", pointer, 0, 6, Le16(7) + "q" + pointer,
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    std::memset(page.image(), 0xEE, kPage);
    // The caller's bytes, exactly as long as they say.
    const std::vector<uint8_t> key(c.key.begin(), c.key.end());
    const std::vector<uint8_t> data(c.data.begin(), c.data.end());
    const FieldRef key_ref{key.data(), static_cast<int16_t>(key.size())};
    const FieldRef data_ref{data.data(), static_cast<int16_t>(data.size())};
    uint8_t* place = page.image() + c.offset;
    uint8_t* end = vrn::BuildEntry(place, &key_ref, &data_ref, c.page_number, c.offset);
    EXPECT_EQ(end - place, c.advance);
    std::string expected(kPage, '\xEE');
    expected.replace(c.offset, c.expected.size(), c.expected);  // the pad byte stays
    EXPECT_EQ(page.All(), expected);
  }
}

// --- RunLength ----------------------------------------------------------------

TEST_F(NodePageTest, RunLengthCountsUpToAndIncludingTheTerminator) {
  // Entries at 0, 6, 16 and a terminator at 24; pad bytes hold 0xAA.
  Page page({Edge(-3), Branch("abc", -4), Branch("d", -5)});
  EXPECT_EQ(vrn::RunLength(page.image()), 26);
  EXPECT_EQ(vrn::RunLength(page.image() + 6), 20);
  EXPECT_EQ(vrn::RunLength(page.image() + 24), 2);

  Page full({Leaf("", std::string(3062, 'd'))});
  EXPECT_EQ(vrn::RunLength(full.image()), vrn::kRunLimit);
}

// --- ShortenFirstEntry --------------------------------------------------------

FieldRef Ref(const std::string& s) { return FieldRef{s.data(), static_cast<int16_t>(s.size())}; }

TEST_F(NodePageTest, ShortenFirstEntryRemovesTheKeyAndClosesTheGap) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string separator;  // only its length matters
    int32_t page_number;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"leaf, odd key: data and run move by 4",
       {Leaf("abc", "xy"), Leaf("k", "zz"), Leaf("mn", "")},
       "abc",
       -4,
       {Leaf("", "xy"), Leaf("k", "zz"), Leaf("mn", "")}},
      {"leaf, even key, odd length: move by 2",
       {Leaf("ab", "x"), Leaf("q", "")},
       "ZZ",
       -4,
       {Leaf("", "x"), Leaf("q", "")}},
      {"leaf, long key",
       {Leaf(std::string(300, 'k'), "data"), Leaf("z", "")},
       std::string(300, 's'),
       -4,
       {Leaf("", "data"), Leaf("z", "")}},
      {"branch, 4-byte key: pointer and run move by 4",
       {Branch("abcd", 0x11223344), Branch("q", -88)},
       "abcd",
       6,
       {Branch("", 0x11223344), Branch("q", -88)}},
      {"branch, odd key",
       {Branch("abc", -5), Branch("xyz", -6)},
       "abc",
       6,
       {Branch("", -5), Branch("xyz", -6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page(c.before);
    const FieldRef separator = Ref(c.separator);
    uint8_t* end = page.image() + vrn::RunLength(page.image());
    EXPECT_EQ(vrn::ShortenFirstEntry(page.image(), end, &separator, c.page_number, why), 0);
    // Pad bytes carry no meaning; compare the entries' bytes, then the run.
    const bool leaf = c.page_number < 0;
    size_t offset = 0;
    for (const std::string& e : c.after) {
      EXPECT_EQ(page.Bytes(offset, e.size()), e) << "entry at " << offset;
      offset += (e.size() + 1) & ~size_t{1};
    }
    EXPECT_EQ(page.Bytes(offset, 2), Le16(0)) << "terminator at " << offset;
    EXPECT_EQ(vrn::EntryKeyLength(page.image(), leaf), 0);
    EXPECT_EQ(vrn::CheckPage(page.image(), c.page_number, why), 0);
  }
}

TEST_F(NodePageTest, ShortenFirstEntryLeavesAKeylessEntryAlone) {
  // Key length 0: nothing to do, whatever the separator's length.
  Page leaf({Leaf("", "xy"), Leaf("k", "z")});
  const std::string before = leaf.All();
  const std::string separator_bytes = "abc";
  const FieldRef separator = Ref(separator_bytes);
  EXPECT_EQ(vrn::ShortenFirstEntry(leaf.image(), leaf.image() + vrn::RunLength(leaf.image()),
                                   &separator, -4, why),
            0);
  EXPECT_EQ(leaf.All(), before);

  Page branch({Branch("", 9), Branch("k", 10)});
  const std::string branch_before = branch.All();
  EXPECT_EQ(vrn::ShortenFirstEntry(branch.image(), branch.image() + vrn::RunLength(branch.image()),
                                   &separator, 6, why),
            0);
  EXPECT_EQ(branch.All(), branch_before);
}

TEST_F(NodePageTest, ShortenFirstEntryRefusesASeparatorOfAnotherLength) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string separator;
    int32_t page_number;
  };
  const Case cases[] = {
      {"leaf key 3, separator 2", {Leaf("abc", "xy"), Leaf("k", "z")}, "ab", -4},
      {"leaf key 3, separator 4", {Leaf("abc", "xy")}, "abcd", -4},
      {"branch key 3, separator 4", {Branch("abc", 9), Branch("k", 10)}, "abcd", 6},
      {"branch key 3, empty separator", {Branch("abc", 9)}, "", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page(c.entries);
    const std::string before = page.All();
    const FieldRef separator = Ref(c.separator);
    why = vrn::Failure::kNone;
    EXPECT_EQ(vrn::ShortenFirstEntry(page.image(), page.image() + vrn::RunLength(page.image()),
                                     &separator, c.page_number, why),
              -1);
    EXPECT_EQ(why, vrn::Failure::kFileCorrupted);
    EXPECT_EQ(page.All(), before);
  }
}

// --- Byte order ----------------------------------------------------------------

// The byte order, and a comparison of an operation in that order, which leaves
// its value in the operation's match state.
TEST_F(NodePageTest, ByteOrderOrdersByUnsignedBytesThenLength) {
  struct Case {
    std::string search;
    std::string entry;
    int16_t expected;
  };
  const Case cases[] = {
      {"abc", "abd", -1},
      {"abd", "abc", 1},
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"abc", "abc", 0},
      {"", "abc", -3},
      {"abc", "", 3},
      {"", "", 0},
      {"\x80", "\x7F", 1},
      {"\x7F", "\x80", -1},
      {"a\xFF", "a\x01", 254},
      {"a\x01", "b", -1},  // the first differing byte decides, not the length
      {std::string(3054, 'k'), std::string(3054, 'k'), 0},
      {std::string(3054, 'k'), std::string(3053, 'k'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.search << "\" vs \"" << c.entry << "\"");
    // Exactly sized copies: the comparison must read no byte beyond either key.
    const std::vector<uint8_t> search(c.search.begin(), c.search.end());
    const std::vector<uint8_t> entry(c.entry.begin(), c.entry.end());
    const FieldRef key{search.data(), static_cast<int16_t>(search.size())};
    EXPECT_EQ(vrn::CompareBytes(&key, entry.data(), static_cast<int16_t>(entry.size())),
              c.expected);
    int16_t match_state = 77;
    vrn::IndexOperation op{nullptr, 0, vrn::CompareBytes, &match_state, 0, vrn::Failure::kNone};
    EXPECT_EQ(vrn::CompareKeys(op, &key, entry.data(), static_cast<int16_t>(entry.size())),
              c.expected);
    EXPECT_EQ(match_state, c.expected);
  }
}

// The comparison skips equal prefixes a word at a time; a difference in any
// byte of any word, or in the bytes after the last whole word, must give the
// same value as comparing byte by byte.
TEST_F(NodePageTest, ByteOrderGivesTheFirstByteDifferenceAtEveryPosition) {
  for (int length = 1; length <= 27; ++length) {
    for (int at = 0; at < length; ++at) {
      for (const auto& [mine, theirs] : {std::pair{0x61, 0x62}, std::pair{0xF0, 0x0F}}) {
        std::vector<uint8_t> search(static_cast<size_t>(length), 0x30);
        std::vector<uint8_t> entry(static_cast<size_t>(length + at % 3), 0x30);
        search[static_cast<size_t>(at)] = static_cast<uint8_t>(mine);
        entry[static_cast<size_t>(at)] = static_cast<uint8_t>(theirs);
        // A later difference the other way must not count.
        if (at + 1 < length) search[static_cast<size_t>(at + 1)] = 0x00;
        const FieldRef key{search.data(), static_cast<int16_t>(search.size())};
        SCOPED_TRACE(testing::Message() << "length " << length << ", difference at " << at);
        EXPECT_EQ(vrn::CompareBytes(&key, entry.data(), static_cast<int16_t>(entry.size())),
                  mine - theirs);
      }
    }
    // Equal up to the shorter key: the lengths decide.
    std::vector<uint8_t> longer(static_cast<size_t>(length + 5), 0x41);
    const FieldRef key{longer.data(), static_cast<int16_t>(length)};
    EXPECT_EQ(vrn::CompareBytes(&key, longer.data(), static_cast<int16_t>(length + 5)), -5);
  }
}

}  // namespace
