// Buffers lent their bytes instead of given a copy (a kept branch image, or
// the page in place in the file's mapping), and the page memo's sound marks: a
// lent image keeps its bytes until the loan ends whatever else is kept
// meanwhile, a buffer made dirty or parked gets its own copy and never writes
// through the loan, and a sound mark lasts only until the page is written or
// the slot is opened, parked or closed (a buffer of the page made dirty leaves
// the file as it is), and vouches only for the rules it was made under.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pagestore/file_slots.h"
#include "pagestore/page_memo.h"
#include "pagestore/shadow.h"
#include "platform/platform.h"
#include "tests/support/failure_cause.h"
#include "tests/support/temp_dir.h"

namespace vrn {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TempDir;
using testing_support::WriteWholeFile;

constexpr uint32_t kUpdateStyle = platform::kOpenReadWrite;

std::string PageBytes(int seed) {
  std::string bytes(kPageSize, '\0');
  for (int i = 0; i < kPageSize; ++i) bytes[i] = static_cast<char>((seed * 37 + i * 13 + 1) & 0xFF);
  return bytes;
}

std::string Image(const PageBuffer* buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->image), kPageSize);
}

class LentPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("lent.db");
    std::string file;
    for (int n = 0; n < kPages; ++n) file += PageBytes(n);
    WriteWholeFile(path_, file);
    slot_ = OpenFileSlot(path_.c_str(), kUpdateStyle, why);
    ASSERT_GE(slot_, 0);
  }
  void TearDown() override {
    for (int32_t slot = 0; slot < kFileSlotCount; ++slot) {
      if (g_file_slots[slot].record != nullptr) CloseFileSlot(slot, 0x42, why);
    }
  }

  // More pages than the kept table holds, so reading them all replaces
  // every way that is not pinned.
  static constexpr int kPages = kKeptPages + 64;
  TempDir dir_;
  std::string path_;
  int32_t slot_ = -1;
};

TEST_F(LentPagesTest, LentKeptImageOutlastsEveryReplacement) {
  ASSERT_NE(ReadBranchPage(slot_, 3, why), nullptr);  // read from the file and kept
  PageBuffer* lent = ReadBranchPage(slot_, 3, why);   // lent the kept image
  ASSERT_NE(lent, nullptr);
  ASSERT_EQ(lent->lent, 1);
  for (int n = 2; n < kPages; ++n) {
    PageBuffer* other = ReadBranchPage(slot_, n == 3 ? 4 : n, why);
    ASSERT_NE(other, nullptr);
    ReleasePage(other);
  }
  EXPECT_EQ(Image(lent), PageBytes(3));
  // The loan ends with a copy when the buffer is made dirty; its changes stay
  // in the buffer.
  MarkDirty(lent, nullptr);
  EXPECT_EQ(lent->lent, 0);
  EXPECT_EQ(lent->image, lent->storage);
  lent->image[0] ^= 0xFF;
  PageBuffer* again = ReadBranchPage(slot_, 3, why);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Image(again), PageBytes(3));
}

TEST_F(LentPagesTest, LeafLentFromTheFileIsCopiedBeforeAnyChange) {
  struct Case {
    const char* name;
    bool park;  // park the file instead of making the buffer dirty
  };
  const Case cases[] = {{"made dirty", false}, {"parked", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageBuffer* leaf = ReadLeafPage(slot_, 9, false, why);
    ASSERT_NE(leaf, nullptr);
    ASSERT_TRUE(IsLentFromFile(leaf));
    EXPECT_EQ(Image(leaf), PageBytes(9));
    if (c.park) {
      ASSERT_EQ(ParkFile(slot_), 0);
      EXPECT_FALSE(IsLentFromFile(leaf));
      EXPECT_EQ(Image(leaf), PageBytes(9));
    } else {
      MarkDirty(leaf, nullptr);
      EXPECT_FALSE(IsLentFromFile(leaf));
      std::memset(leaf->image, 0x5A, 100);  // changes the buffer, not the file
    }
    EXPECT_EQ(ReadWholeFile(path_).substr(9 * kPageSize, kPageSize), PageBytes(9));
    ReleasePage(leaf);
  }
  // A leaf read to be changed gets its own copy at once.
  PageBuffer* copied = ReadLeafPage(slot_, 11, true, why);
  ASSERT_NE(copied, nullptr);
  EXPECT_FALSE(IsLentFromFile(copied));
  EXPECT_EQ(copied->image, copied->storage);
  EXPECT_EQ(Image(copied), PageBytes(11));
  ReleasePage(copied);
  // A lent page released goes back to the pool like any other.
  const int32_t pooled = PooledBufferCount();
  PageBuffer* leaf = ReadLeafPage(slot_, 10, false, why);
  ASSERT_NE(leaf, nullptr);
  ReleasePage(leaf);
  EXPECT_EQ(PooledBufferCount(), pooled);
}

TEST_F(LentPagesTest, LentLeafReadFailsLikeARead) {
  platform::FaultPlan plan;
  plan.fail_at[platform::kFaultRead] = 1;
  platform::ArmFaults(plan);
  EXPECT_EQ(ReadLeafPage(slot_, 9, false, why), nullptr);
  platform::DisarmFaults();
  EXPECT_EQ(g_file_slots[slot_].chain, nullptr);
  PageBuffer* leaf = ReadLeafPage(slot_, 9, false, why);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(Image(leaf), PageBytes(9));
}

TEST_F(LentPagesTest, SoundMarkLastsUntilTheNextChange) {
  struct Change {
    const char* name;
    void (*apply)(int32_t& slot, const std::string& path);
  };
  const Change changes[] = {
      {"the page written",
       [](int32_t& slot, const std::string&) {
         PageBuffer* b = NewPageBuffer(slot, 5);
         ASSERT_EQ(WriteAndRelease(b, why), 5);
       }},
      {"the page's stamp written alone",
       [](int32_t& slot, const std::string&) { ASSERT_EQ(WriteStampAlone(slot, 5, 9, why), 0); }},
      {"a buffer of the page made dirty, then written",
       [](int32_t& slot, const std::string&) {
         PageBuffer* b = ReadPage(slot, 5, why);
         ASSERT_NE(b, nullptr);
         MarkDirty(b, nullptr);
         EXPECT_EQ(PageMarkedSound(slot, 5), 1) << "the file still holds the marked bytes";
         ASSERT_EQ(WriteAndRelease(b, why), 5);
       }},
      {"another page renumbered to it, then written",
       [](int32_t& slot, const std::string&) {
         PageBuffer* b = ReadPage(slot, 8, why);
         ASSERT_NE(b, nullptr);
         int32_t number = 5;
         MarkDirty(b, &number);
         EXPECT_EQ(number, 8);
         EXPECT_EQ(PageMarkedSound(slot, 5), 1);
         ASSERT_EQ(WriteAndRelease(b, why), 5);
       }},
      {"the file parked", [](int32_t& slot, const std::string&) { ASSERT_EQ(ParkFile(slot), 0); }},
      {"closed and opened",
       [](int32_t& slot, const std::string& path) {
         ASSERT_NE(CloseFileSlot(slot, 0x42, why), nullptr);
         slot = OpenFileSlot(path.c_str(), kUpdateStyle, why);
         ASSERT_GE(slot, 0);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    EXPECT_EQ(PageMarkedSound(slot_, 5), 0);
    MarkPageSound(slot_, 5, 1);
    MarkPageSound(slot_, 6, 2);
    EXPECT_EQ(PageMarkedSound(slot_, 5), 1);
    EXPECT_EQ(PageMarkedSound(slot_ + 1, 5), 0) << "another slot's page 5";
    change.apply(slot_, path_);
    EXPECT_EQ(PageMarkedSound(slot_, 5), 0);
    RaiseMemoEpoch(slot_);
    EXPECT_EQ(PageMarkedSound(slot_, 6), 0);
  }
  MarkPageSound(slot_, 7, 1);
  MarkPageSound(slot_, 7, 2);  // marked again under other rules
  EXPECT_EQ(PageMarkedSound(slot_, 7), 2);
  ForgetPageMemo(slot_, 7);
  EXPECT_EQ(PageMarkedSound(slot_, 7), 0);
  MarkPageSound(slot_, 0, 1);  // header pages are never marked
  EXPECT_EQ(PageMarkedSound(slot_, 0), 0);
  MarkPageSound(slot_, 1 << 30, 1);  // nor pages past what a mark holds
  EXPECT_EQ(PageMarkedSound(slot_, 1 << 30), 0);
}

}  // namespace
}  // namespace vrn
