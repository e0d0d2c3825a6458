// The consistency walk on database files built byte by byte: sound files give
// the full report and every record in key order; each kind of damage is found
// and named with the page that holds it; arbitrary damage never makes the walk
// read outside its buffers or run forever.
#include "check/consistency.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "index/node_page.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteWholeFile;

// Size of each page built here. The last four bytes, from offset 3068, hold a node page's stamp or
// a header's generation, so entries and free-list numbers have to end by 3068.
constexpr int kPage = 3072;

// Returns an AssertionResult rather than a bool so that a failed EXPECT_TRUE prints the whole
// problem text next to the part that was looked for.
testing::AssertionResult Mentions(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "\"" << text << "\" does not mention \"" << part << "\"";
}

// Takes an int32_t and keeps the low 16 bits, low byte first, so negative lengths can be written
// too: -1 becomes FF FF and -2 becomes FE FF.
std::string Le16(int32_t v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>((v >> 8) & 0xFF);
  return s;
}

std::string Le32(int32_t v) {
  // Unsigned, so that the shifts below are well defined for negative numbers. Child pointers to
  // leaves are negative: -3 gives FD FF FF FF.
  const auto u = static_cast<uint32_t>(v);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return s;
}

// Overwrites two bytes in place. The offset must leave room for both, because replace() near the
// end would lengthen the string and shift all later pages of the image.
void Poke16(std::string& page, int offset, int32_t v) { page.replace(offset, 2, Le16(v)); }
void Poke32(std::string& page, int offset, int32_t v) { page.replace(offset, 4, Le32(v)); }

// Entries as they are stored, without the pad byte.
std::string Leaf(const std::string& key, const std::string& data) {
  // The total length counts its own two bytes and the two of the key length, but not the pad:
  // ("d", "22") has total length 7 and takes 8 bytes in the page.
  return Le16(static_cast<int32_t>(4 + key.size() + data.size())) +
         Le16(static_cast<int32_t>(key.size())) + key + data;
}
// The lowest entry of the leftmost leaf: total length 8, key length -1 and four FF bytes as data.
// It is not a record, and the walk neither counts nor delivers it.
std::string Sentinel() { return Le16(8) + Le16(-1) + std::string(4, '\xFF'); }
std::string Branch(const std::string& key, int32_t child) {
  // A branch entry stores no key length; it follows from the total length minus 6, two bytes for
  // the length and four for the child. The sign of the child tells its kind: positive for a branch
  // page, negative for a leaf.
  return Le16(static_cast<int32_t>(key.size() + 6)) + key + Le32(child);
}
// Has the total length 5 although it takes six bytes. By the rule for branch entries its key
// length is 5 - 6 = -1, which sets it apart from an empty key with total length 6.
std::string Edge(int32_t child) { return Le16(5) + Le32(child); }

// A node page: the entries from offset 0, each at the next even offset; the
// zero bytes after them are the terminator.
std::string NodePage(const std::vector<std::string>& entries) {
  std::string page(kPage, '\0');
  size_t offset = 0;
  for (const std::string& e : entries) {
    page.replace(offset, e.size(), e);
    // Rounds up to an even size: 6 stays 6, 7 becomes 8. Nothing here checks the fit, so the
    // caller's entries must leave two zero bytes for the terminator before 3068.
    offset += (e.size() + 1) & ~size_t{1};
  }
  Poke32(page, kPage - 4, 3);  // a stamp, which the walk ignores
  return page;
}

std::string HeaderPage(int32_t generation, int32_t next_unused, int32_t root, int32_t free_top,
                       const std::vector<int32_t>& free_entries) {
  // Layout: magic at 0, next unused page at 8, root at 12, top page of the free list at 16, free
  // count at 20, free entries from 28, generation in the last four bytes. Offset 24 stays zero.
  std::string page(kPage, '\0');
  page.replace(0, 8, "DbMagic1");
  Poke32(page, 8, next_unused);
  Poke32(page, 12, root);
  Poke32(page, 16, free_top);
  // The count is in words from the start of the page, not in entries: the seven words before
  // offset 28 are included, so one free page gives 8.
  Poke32(page, 20, static_cast<int32_t>(7 + free_entries.size()));
  for (size_t i = 0; i < free_entries.size(); ++i) {
    Poke32(page, static_cast<int>(28 + 4 * i), free_entries[i]);
  }
  Poke32(page, kPage - 4, generation);
  return page;
}

// A file image: pages by number, missing ones zero.
struct Image {
  std::vector<std::string> pages;

  std::string& Page(int32_t n) {
    // Grows the image up to page n, filling any gap with zero pages. Growing can move the strings,
    // so a reference returned earlier must not be used after a call with a higher page number.
    if (pages.size() <= static_cast<size_t>(n)) pages.resize(n + 1, std::string(kPage, '\0'));
    return pages[n];
  }
  void Set(int32_t n, std::string page) { Page(n) = std::move(page); }
  // Page n lands at offset n * 3072. The file ends with the highest page that was touched, which
  // may be below the header's next unused page.
  std::string Bytes() const {
    std::string out;
    for (const std::string& p : pages) out += p;
    return out;
  }
};

// Header page 0 current (generation 5) over an older page 1 whose numbers the
// walk must not use.
void SetHeaders(Image& image, int32_t next_unused, const std::vector<int32_t>& free_entries) {
  // Both pages are replaced whole, so a damage case can call this again on a finished image to
  // change its free list and leave the tree as it is.
  image.Set(0, HeaderPage(5, next_unused, 2, 0, free_entries));
  image.Set(1, HeaderPage(4, 99, 98, 1, {}));
}

// Root 2 -> leaf 3; leaf 3 holds the sentinel only.
Image EmptyDatabase() {
  Image image;
  SetHeaders(image, 4, {});
  image.Set(2, NodePage({Edge(-3)}));
  image.Set(3, NodePage({Sentinel()}));
  return image;
}

// Root 2 [edge -> leaf 3, "m" -> leaf 4]; leaf 3 [sentinel, b, d]; leaf 4
// [(m), p]; page 5 free.
Image TwoLevels() {
  Image image;
  // Next unused page 6 makes 2..5 the valid page numbers. Page 5 is named as free but not built,
  // so the image has five pages, 0 to 4.
  SetHeaders(image, 6, {5});
  image.Set(2, NodePage({Edge(-3), Branch("m", -4)}));
  image.Set(3, NodePage({Sentinel(), Leaf("b", "1"), Leaf("d", "22")}));
  image.Set(4, NodePage({Leaf("", "333"), Leaf("p", "")}));
  return image;
}

// Root 2 [edge -> 5, "m" -> 6]; branch 5 [edge -> leaf 3, "f" -> leaf 4];
// branch 6 [(m) -> leaf 7, "t" -> leaf 8]; leaves hold b | (f) h | (m) p |
// (t) w.
Image ThreeLevels() {
  Image image;
  SetHeaders(image, 9, {});
  image.Set(2, NodePage({Edge(5), Branch("m", 6)}));
  image.Set(5, NodePage({Edge(-3), Branch("f", -4)}));
  // The first entry of each page but the leftmost of its level has an empty key, which comes from
  // the separator above. For leaf 4 that is "f" in its parent; for leaf 7 the parent's first entry
  // is empty as well, so "m" comes from the root.
  image.Set(6, NodePage({Branch("", -7), Branch("t", -8)}));
  image.Set(3, NodePage({Sentinel(), Leaf("b", "B")}));
  image.Set(4, NodePage({Leaf("", "F"), Leaf("h", "H")}));
  image.Set(7, NodePage({Leaf("", "M"), Leaf("p", "P")}));
  image.Set(8, NodePage({Leaf("", "T"), Leaf("w", "W")}));
  return image;
}

using Records = std::vector<std::pair<std::string, std::string>>;

void Collect(void* context, const uint8_t* key, int16_t key_length, const uint8_t* data,
             int16_t data_length) {
  // The lengths are passed on explicitly because keys and data may hold zero bytes. A negative
  // length would turn into a huge size here, so the sentinel with its -1 must not reach this
  // callback.
  static_cast<Records*>(context)->emplace_back(
      std::string(reinterpret_cast<const char*>(key), key_length),
      std::string(reinterpret_cast<const char*>(data), data_length));
}

class ConsistencyTest : public testing::Test {
 protected:
  // Writes the image to a file and walks it, since the walk takes a path. Without `records` no
  // callback is passed and the walk just checks. Records are appended, so the caller has to hand
  // in an empty vector.
  vrn::ConsistencyReport Walk(const std::string& bytes, Records* records = nullptr) {
    const std::string path = dir_.File("walk.db");
    // Each walk of a test uses the same path, so the write must replace the earlier contents
    // entirely.
    WriteWholeFile(path, bytes);
    return vrn::WalkDatabaseFile(path.c_str(), records ? Collect : nullptr, records,
                                 vrn::CompareBytes);
  }
  vrn::ConsistencyReport Walk(const Image& image, Records* records = nullptr) {
    return Walk(image.Bytes(), records);
  }

  TempDir dir_;
};

TEST_F(ConsistencyTest, EmptyDatabaseIsSound) {
  Records records;
  const vrn::ConsistencyReport r = Walk(EmptyDatabase(), &records);
  ASSERT_TRUE(r.ok) << r.problem;
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(r.problem_page, -1);
  EXPECT_EQ(r.generation, 5);
  EXPECT_EQ(r.root_page, 2);
  EXPECT_EQ(r.next_unused_page, 4);
  // The height counts the leaf level: one branch page above one leaf gives 2.
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.pages_per_level, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(r.records, 0);
  EXPECT_EQ(r.free_pages, 0);
  // Used bytes include pads and the two-byte terminator. The edge entry counts with the six bytes
  // it takes, not with the 5 in its length field.
  EXPECT_EQ(r.branch_used_bytes, 6 + 2);
  EXPECT_EQ(r.leaf_used_bytes, 8 + 2);
  EXPECT_TRUE(records.empty());
}

TEST_F(ConsistencyTest, TwoLevelTreeReportsRecordsInKeyOrder) {
  Records records;
  const vrn::ConsistencyReport r = Walk(TwoLevels(), &records);
  ASSERT_TRUE(r.ok) << r.problem;
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.pages_per_level, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(r.records, 4);
  // One byte each for b, d, m and p. The "m" counts as the key of a record although it is stored
  // in the branch page and not in the leaf.
  EXPECT_EQ(r.key_bytes, 4);
  EXPECT_EQ(r.data_bytes, 1 + 2 + 3 + 0);
  EXPECT_EQ(r.free_pages, 1);
  // Edge 6, the separator "m" with 7 bytes padded to 8, terminator 2.
  EXPECT_EQ(r.branch_used_bytes, 6 + 8 + 2);
  EXPECT_EQ(r.leaf_used_bytes, (8 + 6 + 8 + 2) + (8 + 6 + 2));
  // The first record of leaf 4 takes its key from the separator.
  EXPECT_EQ(records, (Records{{"b", "1"}, {"d", "22"}, {"m", "333"}, {"p", ""}}));
}

TEST_F(ConsistencyTest, ThreeLevelTreeCarriesSeparatorsThroughFirstEntries) {
  Records records;
  const vrn::ConsistencyReport r = Walk(ThreeLevels(), &records);
  ASSERT_TRUE(r.ok) << r.problem;
  EXPECT_EQ(r.height, 3);
  EXPECT_EQ(r.pages_per_level, (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(r.records, 7);
  EXPECT_EQ(
      records,
      (Records{
          {"b", "B"}, {"f", "F"}, {"h", "H"}, {"m", "M"}, {"p", "P"}, {"t", "T"}, {"w", "W"}}));
}

TEST_F(ConsistencyTest, FreeListOverflowPageAndHeaderBottomAreAccounted) {
  // Header 1 is current and holds the full bottom of the list (pages 4..763);
  // overflow page 764 links to it and lists 765 and 766.
  Image image;
  std::vector<int32_t> bottom;
  // These 760 entries fill the header exactly: 28 + 4 * 760 = 3068, where the generation begins.
  for (int32_t p = 4; p < 764; ++p) bottom.push_back(p);
  image.Set(0, HeaderPage(7, 4, 2, 0, {}));
  image.Set(1, HeaderPage(8, 767, 2, 764, bottom));
  // HeaderPage stored 7 + 760 = 767, the count for a list whose top is the header itself. Here the
  // top is page 764, whose used words are the link and two entries, so the count is 3.
  Poke32(image.Page(1), 20, 3);  // words in use in the top page
  image.Set(2, NodePage({Edge(-3)}));
  image.Set(3, NodePage({Sentinel()}));
  std::string& overflow = image.Page(764);
  // In an overflow page word 0 is the link to the next lower page of the list, here header page 1,
  // and the free entries follow from word 1.
  Poke32(overflow, 0, 1);
  Poke32(overflow, 4, 765);
  Poke32(overflow, 8, 766);
  // Words past the count hold old data that the walk must not take.
  Poke32(overflow, 12, 3);

  const vrn::ConsistencyReport sound = Walk(image);
  ASSERT_TRUE(sound.ok) << sound.problem;
  EXPECT_EQ(sound.generation, 8);
  // The header's 760 entries, overflow page 764 itself and its two entries make 763. With two
  // headers and two tree pages that accounts for all 767 pages below next unused.
  EXPECT_EQ(sound.free_pages, 760 + 1 + 2);

  Image cycle = image;
  // The page links to itself, the shortest cycle. A walk that did not remember the list pages it
  // had visited would not end.
  Poke32(cycle.Page(764), 0, 764);
  const vrn::ConsistencyReport r1 = Walk(cycle);
  EXPECT_FALSE(r1.ok);
  EXPECT_EQ(r1.problem_page, 764) << r1.problem;
  EXPECT_TRUE(Mentions(r1.problem, "leads back"));

  Image outside = image;
  Poke32(outside.Page(764), 0, 900);
  const vrn::ConsistencyReport r2 = Walk(outside);
  EXPECT_FALSE(r2.ok);
  EXPECT_EQ(r2.problem_page, 764) << r2.problem;
  EXPECT_TRUE(Mentions(r2.problem, "link 900"));
}

TEST_F(ConsistencyTest, CurrentHeaderFollowsTheGenerationRule) {
  struct Case {
    int32_t gen0, gen1, current;
  };
  // Page 0 is current for 3 against 2 and for 7 against -2; equal generations go to page 1. The
  // pair 5 and 0 also goes to page 1, so the rule is not simply that the greater number wins.
  const Case cases[] = {
      {3, 2, 0}, {5, 0, 1}, {4, 4, 1}, {2, 3, 1}, {7, -2, 0}, {-5, 3, 1}, {0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "generations " << c.gen0 << ", " << c.gen1);
    Image image = EmptyDatabase();
    // Only the header that must be chosen is sound.
    image.Set(c.current, HeaderPage(c.current == 0 ? c.gen0 : c.gen1, 4, 2, 0, {}));
    // The other header has a generation but no magic and no root, so a walk that chose it would
    // fail. This matters most for equal generations, where the reported generation could not show
    // which page was taken.
    std::string stale(kPage, '\0');
    Poke32(stale, kPage - 4, c.current == 0 ? c.gen1 : c.gen0);
    image.Set(1 - c.current, stale);
    const vrn::ConsistencyReport r = Walk(image);
    EXPECT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.generation, c.current == 0 ? c.gen0 : c.gen1);
  }
}

struct DamageCase {
  const char* name;
  // A plain function pointer, to which the lambdas below convert because they capture nothing.
  // Each call builds a fresh image, so no case sees the damage of another.
  Image (*make)();
  int32_t page;          // expected problem_page
  const char* fragment;  // expected in the problem text
};

const DamageCase kDamage[] = {
    // Separators and key order.
    {"first key below differs from the separator",
     [] {
       Image i = TwoLevels();
       i.Set(4, NodePage({Leaf("n", "333"), Leaf("p", "")}));
       return i;
     },
     4, "differs from the separator"},
    {"leaf first entry stores its key",
     [] {
       Image i = TwoLevels();
       // The stored key equals the separator and is still wrong: a first entry below a separator
       // has to leave its key empty.
       i.Set(4, NodePage({Leaf("m", "333"), Leaf("p", "")}));
       return i;
     },
     4, "stores its key"},
    {"first entry two levels down stores its key",
     [] {
       Image i = ThreeLevels();
       // The fault is on leaf 7, but the text names page 2: the parent's first entry is empty, so
       // the separator "m" that applies here is the root's.
       i.Set(7, NodePage({Leaf("m", "M"), Leaf("p", "P")}));
       return i;
     },
     7, "separator in page 2"},
    {"separator above a key of its child",
     [] {
       Image i = TwoLevels();
       // The first record of leaf 4 takes the key "q", and the stored "p" after it is then too
       // small. The fault therefore shows in the child.
       i.Set(2, NodePage({Edge(-3), Branch("q", -4)}));
       return i;
     },
     4, "not greater"},
    {"separator not above the keys before it",
     [] {
       Image i = TwoLevels();
       // Leaf 3 ends with "d", so "c" is too small as the next key. Here the separator is at
       // fault, and the page that holds it is named.
       i.Set(2, NodePage({Edge(-3), Branch("c", -4)}));
       return i;
     },
     2, "not greater"},
    {"keys out of order in a leaf",
     [] {
       Image i = TwoLevels();
       i.Set(3, NodePage({Sentinel(), Leaf("d", "22"), Leaf("b", "1")}));
       return i;
     },
     3, "not greater"},
    {"equal keys",
     [] {
       Image i = TwoLevels();
       i.Set(3, NodePage({Sentinel(), Leaf("b", "1"), Leaf("b", "22")}));
       return i;
     },
     3, "not greater"},
    {"byte 0x80 after 0x7F is out of order when reversed",
     [] {
       Image i = TwoLevels();
       // Keys compare as unsigned bytes. With signed char 0x80 would be negative and sort before
       // 0x7F, and this leaf would wrongly pass.
       i.Set(3, NodePage({Sentinel(), Leaf("b\x80", "1"), Leaf("b\x7F", "22")}));
       return i;
     },
     3, "not greater"},
    // First entries and the sentinel.
    {"missing sentinel",
     [] {
       Image i = TwoLevels();
       // Four data bytes give this entry the sentinel's total length of 8, so the key length, 0
       // instead of -1, is what gives it away.
       i.Set(3, NodePage({Leaf("", "xxxx"), Leaf("b", "1"), Leaf("d", "22")}));
       return i;
     },
     3, "sentinel"},
    {"sentinel with other data",
     [] {
       Image i = TwoLevels();
       // Writes FF 00 over bytes 6 and 7, so just the last of the sentinel's four FF data bytes
       // changes.
       Poke16(i.Page(3), 6, 0x00FF);
       return i;
     },
     3, "sentinel"},
    {"key length -1 outside the sentinel",
     [] {
       Image i = TwoLevels();
       i.Set(4, NodePage({Leaf("", "333"), Le16(6) + Le16(-1) + "zz"}));
       return i;
     },
     4, "-1"},
    {"root starts without an edge entry",
     [] {
       Image i = TwoLevels();
       i.Set(2, NodePage({Branch("", -3), Branch("m", -4)}));
       return i;
     },
     2, "edge"},
    {"edge entry after the first entry",
     [] {
       Image i = TwoLevels();
       i.Set(2, NodePage({Edge(-3), Edge(-4)}));
       return i;
     },
     2, "-1"},
    {"leftmost branch of a level starts without an edge entry",
     [] {
       Image i = ThreeLevels();
       i.Set(5, NodePage({Branch("", -3), Branch("f", -4)}));
       return i;
     },
     5, "edge"},
    {"inner branch starts with an edge entry",
     [] {
       Image i = ThreeLevels();
       i.Set(6, NodePage({Edge(-7), Branch("t", -8)}));
       return i;
     },
     6, "not 6"},
    {"unequal leaf depth",
     [] {
       Image i = ThreeLevels();
       // Leaf 7 now hangs directly under the root, one level above leaves 3 and 4. Pages 6 and 8
       // also drop out of the tree, but the depth fault is the one that has to be reported.
       i.Set(2, NodePage({Edge(5), Branch("m", -7)}));
       return i;
     },
     7, "depth"},
    // Child pointers.
    {"child pointer to a header page",
     [] {
       Image i = TwoLevels();
       i.Set(2, NodePage({Edge(-3), Branch("m", -1)}));
       return i;
     },
     2, "outside 2..5"},
    {"child pointer past next unused",
     [] {
       Image i = TwoLevels();
       // Page 6 is the next unused page itself, the first number past the valid range.
       i.Set(2, NodePage({Edge(-3), Branch("m", -6)}));
       return i;
     },
     2, "outside 2..5"},
    {"child pointer 0",
     [] {
       Image i = TwoLevels();
       i.Set(2, NodePage({Edge(-3), Branch("m", 0)}));
       return i;
     },
     2, "child pointer 0"},
    {"child pointer back to the root",
     [] {
       Image i = TwoLevels();
       i.Set(2, NodePage({Edge(-3), Branch("m", 2)}));
       return i;
     },
     2, "already in the tree"},
    {"two child pointers to one leaf",
     [] {
       Image i = TwoLevels();
       i.Set(2, NodePage({Edge(-3), Branch("m", -3)}));
       return i;
     },
     2, "already in the tree"},
    // Page accounting and the free list.
    {"page both in the tree and on the free list",
     [] {
       Image i = TwoLevels();
       // Page 5 is now in neither place, a second fault, but the report names one page and page 4
       // is expected.
       SetHeaders(i, 6, {4});
       return i;
     },
     4, "both a tree page and a free entry"},
    {"page in neither",
     [] {
       Image i = TwoLevels();
       SetHeaders(i, 6, {});
       return i;
     },
     5, "neither"},
    {"free entry listed twice",
     [] {
       Image i = TwoLevels();
       // Next unused is raised to 7 so that free entry 6 is valid and the repeated 5 is the only
       // fault.
       SetHeaders(i, 7, {5, 6, 5});
       return i;
     },
     5, "twice"},
    {"free entry outside the file",
     [] {
       Image i = TwoLevels();
       SetHeaders(i, 6, {5, 6});
       return i;
     },
     0, "free entry 6"},
    {"free entry naming a header page",
     [] {
       Image i = TwoLevels();
       SetHeaders(i, 6, {5, 1});
       return i;
     },
     0, "free entry 1"},
    {"free count leaves out the bottom marker",
     [] {
       Image i = TwoLevels();
       Poke32(i.Page(0), 20, 3);
       return i;
     },
     0, "free count"},
    {"top free-list page is a tree page",
     [] {
       Image i = TwoLevels();
       i.Set(0, HeaderPage(5, 6, 2, 3, {}));
       // A count of 1 covers just the link word. Read as a link, the leaf's first bytes 08 00 FF
       // FF would be outside the file, so the overlap with the tree has to be noticed before the
       // link is judged.
       Poke32(i.Page(0), 20, 1);
       return i;
     },
     3, "both a tree page and a free-list page"},
    // The run of a page.
    {"run without terminator",
     [] {
       Image i = TwoLevels();
       std::string& p = i.Page(4);
       // Thirty entries of 100 bytes reach offset 3000. Those after the first have key length 0
       // and so equal keys; the missing terminator must be reported before key order is.
       for (int offset = 0; offset < 3000; offset += 100) Poke16(p, offset, 100);
       Poke16(p, 3000, 68);  // ends exactly at 3068: no room for the terminator
       return i;
     },
     4, "no terminator"},
    {"used size too big",
     [] {
       Image i = TwoLevels();
       // The first entry takes 8 bytes; the second would take 3065 padded to 3066, and the
       // terminator 2 more: 8 + 3066 + 2 = 3076, the number expected in the text.
       Poke16(i.Page(4), 8, 3065);  // the second entry would end past 3068
       return i;
     },
     4, "used size 3076"},
    {"first total length 0",
     [] {
       Image i = TwoLevels();
       i.Set(4, std::string(kPage, '\0'));
       return i;
     },
     4, "first total length is 0"},
    {"negative total length",
     [] {
       Image i = TwoLevels();
       Poke16(i.Page(3), 8, -2);
       return i;
     },
     3, "negative"},
    {"key longer than its entry",
     [] {
       Image i = TwoLevels();
       // Offset 8 is where "b" starts after the sentinel, so its key length is at 10. Total length
       // 6 leaves 6 - 4 = 2 bytes for key and data, too few for a key of 3.
       Poke16(i.Page(3), 10, 3);  // entry "b" has total length 6
       return i;
     },
     3, "does not fit"},
    {"key length below -1",
     [] {
       Image i = TwoLevels();
       Poke16(i.Page(3), 10, -2);
       return i;
     },
     3, "key length -2"},
    // Headers.
    {"current header without magic",
     [] {
       Image i = TwoLevels();
       // The generation still makes page 0 current. The walk must report it and not fall back to
       // the older header, which has its magic.
       i.Page(0)[7] = '2';
       return i;
     },
     0, "magic"},
    {"root outside the file",
     [] {
       Image i = TwoLevels();
       Poke32(i.Page(0), 12, 1);
       return i;
     },
     0, "outside 2..5"},
};

TEST_F(ConsistencyTest, DamageIsFoundOnItsPage) {
  for (const DamageCase& c : kDamage) {
    SCOPED_TRACE(c.name);
    const vrn::ConsistencyReport r = Walk(c.make());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.problem_page, c.page) << r.problem;
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the page prefix.
    EXPECT_EQ(r.problem.rfind("page " + std::to_string(c.page) + ": ", 0), 0u) << r.problem;
    EXPECT_TRUE(Mentions(r.problem, c.fragment));
  }
}

TEST_F(ConsistencyTest, TreeDepthIsBounded) {
  // A chain of branch pages, each leading only to the next, never to a leaf.
  Image image;
  SetHeaders(image, 100, {});
  // Page 2 is level 1, so level n is page n + 1 and the deepest level allowed is page 2 +
  // kMaxTreeDepth - 1. The chain has 98 levels and must stay longer than the limit, or the last
  // pointer, to page 100, would be the fault found.
  for (int32_t p = 2; p < 100; ++p) image.Set(p, NodePage({Edge(p + 1)}));
  const vrn::ConsistencyReport r = Walk(image);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.problem_page, 2 + vrn::kMaxTreeDepth - 1) << r.problem;
  EXPECT_TRUE(Mentions(r.problem, "deeper"));
}

TEST_F(ConsistencyTest, ShortFileIsReportedNotRead) {
  const std::string whole = TwoLevels().Bytes();
  struct Case {
    size_t size;
    int32_t page;
  };
  // Page 5 is free and need not be in the file at all.
  const Case cases[] = {{0, 0}, {kPage + 100, 1}, {3 * kPage, 3}, {4 * kPage + 3071, 4}};
  // The sizes cut the file before header 0, inside header 1, right before leaf 3, and one byte
  // short of the end of leaf 4. A partly present page counts as unreadable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const vrn::ConsistencyReport r = Walk(whole.substr(0, c.size));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.problem_page, c.page) << r.problem;
    EXPECT_TRUE(Mentions(r.problem, "read"));
  }
  EXPECT_TRUE(Walk(whole.substr(0, 5 * kPage)).ok);
}

TEST_F(ConsistencyTest, MissingFileIsReported) {
  const vrn::ConsistencyReport r =
      vrn::WalkDatabaseFile(dir_.File("absent.db").c_str(), nullptr, nullptr, vrn::CompareBytes);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(Mentions(r.problem, "cannot be opened"));
  EXPECT_FALSE(vrn::WalkDatabaseFile(nullptr, nullptr, nullptr, vrn::CompareBytes).ok);
}

// Random byte damage to the pages of a sound tree: every walk ends, and one
// that finds no fault has delivered ascending keys. The sanitizer build turns
// any read outside a buffer into a failure here.
TEST_F(ConsistencyTest, RandomDamageNeverMisleadsTheWalk) {
  const Image sound = ThreeLevels();
  // A fixed seed with plain remainders instead of a library distribution gives the same damage on
  // every platform, so a failing round can be repeated.
  std::mt19937 random(20240611);
  int faults_found = 0;
  for (int round = 0; round < 1500; ++round) {
    Image image = sound;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < changes; ++k) {
      const auto page = static_cast<int32_t>(random() % 9);
      // Mostly where the entries and header fields are.
      const int offset = static_cast<int>(random() % 4 == 0 ? random() % kPage : random() % 40);
      image.Page(page)[offset] = static_cast<char>(random() & 0xFF);
    }
    Records records;
    const vrn::ConsistencyReport r = Walk(image, &records);
    // A round may also stay sound, when the new byte equals the old one or falls where the walk
    // does not look. Neither outcome is required of a single round.
    if (!r.ok) {
      ++faults_found;
      EXPECT_EQ(r.problem.rfind("page " + std::to_string(r.problem_page) + ": ", 0), 0u)
          << r.problem;
      continue;
    }
    EXPECT_EQ(static_cast<int64_t>(records.size()), r.records);
    for (size_t i = 1; i < records.size(); ++i) {
      // Strictly less, so equal keys fail too. std::string compares chars as unsigned bytes, which
      // suits damaged keys with bytes of 0x80 and above.
      EXPECT_LT(records[i - 1].first, records[i].first) << "round " << round;
    }
  }
  // Guards the test itself: if the damage had no effect, all rounds would pass without testing
  // anything.
  EXPECT_GT(faults_found, 0);
}

}  // namespace
