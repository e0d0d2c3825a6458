// The choice of the current header page: one table of header pairs, judged by
// ChooseHeader on the images and then, as files, by the page store's open, the
// consistency walk and the tests' file reader, which must all agree with it.
#include "pagestore/header_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "check/consistency.h"
#include "pagestore/page.h"
#include "pagestore/shadow.h"
#include "tests/support/failure_cause.h"
#include "tests/support/library_order.h"
#include "tests/support/page_file.h"
#include "tests/support/pagestore_fixture.h"

namespace {

using testing_support::PageFile;
using testing_support::WriteWholeFile;
using vrn::HeaderVerdict;

constexpr int32_t kWhole = 4 * vrn::kPageSize;  // both headers, the root and its leaf

struct HeaderCase {
  const char* name;
  int32_t generation0;
  int32_t generation1;
  const char* magic0;  // the first eight bytes of each header
  const char* magic1;
  int32_t file_size;  // a file cut short lacks the end of a header page
  HeaderVerdict verdict;
  int32_t page;
};

constexpr const char* kGood = "DbMagic1";
constexpr const char* kNone = "\0\0\0\0\0\0\0\0";

const HeaderCase kCases[] = {
    // Generations, compared signed; page 1 wins ties and whenever its stamp is 0.
    {"page 0 newer", 3, 2, kGood, kGood, kWhole, HeaderVerdict::kCurrent, 0},
    {"page 1 newer", 2, 3, kGood, kGood, kWhole, HeaderVerdict::kCurrent, 1},
    {"equal generations", 4, 4, kGood, kGood, kWhole, HeaderVerdict::kCurrent, 1},
    {"page 1 stamped 0", 5, 0, kGood, kGood, kWhole, HeaderVerdict::kCurrent, 1},
    {"both stamped 0", 0, 0, kGood, kGood, kWhole, HeaderVerdict::kCurrent, 1},
    {"page 1 negative", 7, -2, kGood, kGood, kWhole, HeaderVerdict::kCurrent, 0},
    {"page 0 negative", -5, 3, kGood, kGood, kWhole, HeaderVerdict::kCurrent, 1},
    {"both negative", -1, -5, kGood, kGood, kWhole, HeaderVerdict::kCurrent, 0},
    {"page 0 largest", INT32_MAX, INT32_MIN, kGood, kGood, kWhole, HeaderVerdict::kCurrent, 0},
    {"page 0 smallest", INT32_MIN, INT32_MAX, kGood, kGood, kWhole, HeaderVerdict::kCurrent, 1},
    // Only the chosen header's magic counts.
    {"older page lacks the magic", 3, 2, kGood, kNone, kWhole, HeaderVerdict::kCurrent, 0},
    {"older page 0 lacks the magic", 0, 2, kNone, kGood, kWhole, HeaderVerdict::kCurrent, 1},
    {"chosen page 0 lacks the magic", 3, 2, kNone, kGood, kWhole, HeaderVerdict::kNoMagic, 0},
    {"chosen page 1 lacks the magic", 5, 0, kGood, kNone, kWhole, HeaderVerdict::kNoMagic, 1},
    {"one byte of the magic differs", 2, 3, kGood, "DbMagic2", kWhole, HeaderVerdict::kNoMagic, 1},
    {"neither has the magic", 2, 3, kNone, kNone, kWhole, HeaderVerdict::kNoMagic, 1},
    // A header page that cannot be read whole: no header, whatever the other.
    {"empty file", 3, 2, kGood, kGood, 0, HeaderVerdict::kShortPage, 0},
    {"page 0 cut short", 3, 2, kGood, kGood, vrn::kPageSize - 1, HeaderVerdict::kShortPage, 0},
    {"page 1 missing", 3, 2, kGood, kGood, vrn::kPageSize, HeaderVerdict::kShortPage, 1},
    {"page 1 cut short", 3, 2, kGood, kGood, 2 * vrn::kPageSize - 4, HeaderVerdict::kShortPage, 1},
};

// Both headers name root 2 over the empty leaf 3, so whichever is chosen the
// file is sound.
std::string FileImage(const HeaderCase& c) {
  std::string image(kWhole, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(image.data());
  for (int32_t header = 0; header < 2; ++header) {
    uint8_t* page = bytes + header * vrn::kPageSize;
    std::copy_n(header == 0 ? c.magic0 : c.magic1, 8, page);
    vrn::SetPageWord(page, vrn::kHeaderNextUnused, 4);
    vrn::SetPageWord(page, vrn::kHeaderRoot, 2);
    vrn::SetPageWord(page, vrn::kHeaderFreeTop, header);
    vrn::SetPageWord(page, vrn::kHeaderFreeCount, vrn::kListFirstEntry);
    vrn::SetPageWord(page, vrn::kStampWord, header == 0 ? c.generation0 : c.generation1);
  }
  uint8_t* root = bytes + 2 * vrn::kPageSize;  // the edge entry, to leaf 3
  vrn::StoreLe16(root, 5);
  vrn::StoreLe32(root + 2, static_cast<uint32_t>(-3));
  uint8_t* leaf = bytes + 3 * vrn::kPageSize;  // the sentinel
  vrn::StoreLe16(leaf, 8);
  vrn::StoreLe16(leaf + 2, 0xFFFF);
  vrn::StoreLe32(leaf + 4, 0xFFFFFFFFu);
  image.resize(c.file_size);
  return image;
}

TEST(ChooseHeaderTest, FollowsTheTable) {
  for (const HeaderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string image = FileImage(c);
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    const bool whole0 = c.file_size >= vrn::kPageSize;
    const bool whole1 = c.file_size >= 2 * vrn::kPageSize;
    const vrn::HeaderChoice choice = vrn::ChooseHeader(
        whole0 ? bytes : nullptr, whole0, whole1 ? bytes + vrn::kPageSize : nullptr, whole1);
    EXPECT_EQ(choice.verdict, c.verdict);
    EXPECT_EQ(choice.page, c.page);
    EXPECT_EQ(choice.found(), c.verdict == HeaderVerdict::kCurrent);
  }
}

class HeaderFileTest : public testing_support::PageStoreTest {};

TEST_F(HeaderFileTest, OpenWalkAndReaderAgreeWithTheChoice) {
  const std::string path = dir_.File("headers.db");
  for (const HeaderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(path, FileImage(c));
    const bool found = c.verdict == HeaderVerdict::kCurrent;

    vrn::PageBuffer* root = nullptr;
    const int32_t slot = vrn::ShadowOpen(path.c_str(), vrn::kOpenModeReadOnly, &root, why);
    EXPECT_EQ(slot >= 0, found);
    if (slot >= 0) {
      EXPECT_EQ(vrn::g_shadow[slot].header_to_write, 1 - c.page);
      vrn::ShadowClose(slot, vrn::kCloseDiscard, root, why);
    }

    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(path.c_str(), nullptr, nullptr, testing_support::LibraryOrder());
    EXPECT_EQ(report.ok, found) << report.problem;
    if (found) {
      EXPECT_EQ(report.generation, c.page == 0 ? c.generation0 : c.generation1);
    } else {
      EXPECT_EQ(report.problem_page, c.page) << report.problem;
    }

    EXPECT_EQ(PageFile::Load(path).CurrentHeader(), found ? c.page : -1);
  }
}

}  // namespace
