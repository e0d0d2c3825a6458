// Kept branch pages behind ReadBranchPage: a page read again is what the file
// holds after every way the file can change under a slot (a write of the page,
// a failed write, parking, closing and opening again), a served copy counts
// and fails like a read of the file, slots without the update lock and
// replaced read calls always read the file, and a buffer's link to its kept
// entry holds only while both are unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pagestore/file_slots.h"
#include "pagestore/page_memo.h"
#include "platform/platform.h"
#include "tests/support/failure_cause.h"
#include "tests/support/temp_dir.h"

namespace vrn {
namespace {

using testing_support::TempDir;
using testing_support::WriteWholeFile;

constexpr uint32_t kUpdateStyle = platform::kOpenReadWrite;
constexpr uint32_t kReadStyle = platform::kOpenRead | platform::kShareDenyNone;

std::string PageBytes(int seed) {
  std::string bytes(kPageSize, '\0');
  for (int i = 0; i < kPageSize; ++i) bytes[i] = static_cast<char>((seed * 31 + i * 11 + 5) & 0xFF);
  return bytes;
}

std::string FilePages(int count) {
  std::string bytes;
  for (int n = 0; n < count; ++n) bytes += PageBytes(n);
  return bytes;
}

// Overwrites page n of the file behind the library's back.
void WriteBehind(const std::string& path, int32_t n, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(n) * kPageSize),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string Image(const PageBuffer* buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->image), kPageSize);
}

class KeptPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DisarmFaults();
    path_ = dir_.File("kept.db");
    WriteWholeFile(path_, FilePages(8));
  }
  void TearDown() override {
    platform::DisarmFaults();
    platform::CurrentFileOps() = platform::PosixFileOps();
    for (int32_t slot = 0; slot < kFileSlotCount; ++slot) {
      if (g_file_slots[slot].record != nullptr) CloseFileSlot(slot, 0x42, why);
    }
  }

  // Reads page n through ReadBranchPage and drops the buffer; its image.
  std::string ReadOnce(int32_t slot, int32_t n) {
    PageBuffer* buffer = ReadBranchPage(slot, n, why);
    if (buffer == nullptr) return "(failed)";
    const std::string image = Image(buffer);
    ReleasePage(buffer);
    return image;
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(KeptPagesTest, ServedCopyCountsAndFailsLikeARead) {
  const int32_t slot = OpenFileSlot(path_.c_str(), kUpdateStyle, why);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(ReadOnce(slot, 3), PageBytes(3));  // read from the file and kept
  const int32_t reads = g_file_slots[slot].counters.read_count;
  const int64_t calls = platform::FaultCount(platform::kFaultRead);
  EXPECT_EQ(ReadOnce(slot, 3), PageBytes(3));  // served from the kept image
  EXPECT_EQ(g_file_slots[slot].counters.read_count, reads + 1);
  EXPECT_EQ(platform::FaultCount(platform::kFaultRead), calls + 1);

  platform::FaultPlan plan;
  plan.fail_at[platform::kFaultRead] = 1;
  platform::ArmFaults(plan);
  const int32_t pooled = PooledBufferCount();
  EXPECT_EQ(ReadBranchPage(slot, 3, why), nullptr);
  EXPECT_EQ(PooledBufferCount(), pooled);  // the buffer went back to the pool
  EXPECT_EQ(g_file_slots[slot].chain, nullptr);
  EXPECT_EQ(g_file_slots[slot].counters.read_count, reads + 2);
  platform::DisarmFaults();
  EXPECT_EQ(ReadOnce(slot, 3), PageBytes(3));
}

// Each way the page can change between two reads; the second read must show
// the new bytes.
struct Change {
  const char* name;
  std::function<void(KeptPagesTest*, int32_t&, const std::string&)> apply;
};

TEST_F(KeptPagesTest, ReadAfterEveryChangeIsWhatTheFileHolds) {
  const std::string fresh = PageBytes(77);
  const std::vector<Change> changes = {
      {"written through the slot",
       [&](KeptPagesTest*, int32_t& slot, const std::string&) {
         PageBuffer* b = NewPageBuffer(slot, 4);
         std::memcpy(b->image, fresh.data(), kPageSize);
         ASSERT_EQ(WriteAndRelease(b, why), 4);
       }},
      {"torn write through the slot",
       [&](KeptPagesTest*, int32_t& slot, const std::string&) {
         PageBuffer* b = NewPageBuffer(slot, 4);
         std::memcpy(b->image, fresh.data(), kPageSize);
         platform::FaultPlan plan;
         plan.fail_at[platform::kFaultWrite] = 1;
         platform::ArmFaults(plan);
         EXPECT_EQ(WritePage(b, why), -1);
         platform::DisarmFaults();
         ReleasePage(b);
         // What a write that failed half-way may have left.
         WriteBehind(this->path_, 4, fresh);
       }},
      {"changed while parked",
       [&](KeptPagesTest*, int32_t& slot, const std::string& path) {
         ASSERT_EQ(ParkFile(slot), 0);
         WriteBehind(path, 4, fresh);
       }},
      {"changed between close and open",
       [&](KeptPagesTest*, int32_t& slot, const std::string& path) {
         ASSERT_NE(CloseFileSlot(slot, 0x42, why), nullptr);
         WriteBehind(path, 4, fresh);
         slot = OpenFileSlot(path.c_str(), kUpdateStyle, why);
         ASSERT_GE(slot, 0);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    WriteWholeFile(path_, FilePages(8));
    int32_t slot = OpenFileSlot(path_.c_str(), kUpdateStyle, why);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(ReadOnce(slot, 4), PageBytes(4));
    ASSERT_EQ(ReadOnce(slot, 4), PageBytes(4));
    change.apply(this, slot, path_);
    EXPECT_EQ(ReadOnce(slot, 4), fresh);
    EXPECT_EQ(ReadOnce(slot, 5), PageBytes(5));  // other pages are untouched
    ASSERT_NE(CloseFileSlot(slot, 0x42, why), nullptr);
  }
}

TEST_F(KeptPagesTest, WithoutTheUpdateLockOrWithReplacedReadsTheFileIsRead) {
  // A read-only handle leaves others free to write the file.
  int32_t slot = OpenFileSlot(path_.c_str(), kReadStyle, why);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(ReadOnce(slot, 2), PageBytes(2));
  WriteBehind(path_, 2, PageBytes(50));
  EXPECT_EQ(ReadOnce(slot, 2), PageBytes(50));
  ASSERT_NE(CloseFileSlot(slot, 0x42, why), nullptr);

  // A replaced read call sees every read, kept page or not.
  slot = OpenFileSlot(path_.c_str(), kUpdateStyle, why);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(ReadOnce(slot, 2), PageBytes(50));
  static int32_t replaced_reads;
  replaced_reads = 0;
  platform::CurrentFileOps().read_at = [](platform::FileHandle file, int64_t offset, void* buffer,
                                          int32_t count) -> int32_t {
    ++replaced_reads;
    return platform::PosixFileOps().read_at(file, offset, buffer, count);
  };
  EXPECT_EQ(ReadOnce(slot, 2), PageBytes(50));
  EXPECT_EQ(replaced_reads, 1);
}

TEST_F(KeptPagesTest, BufferLinkHoldsWhileBothAreUnchanged) {
  const int32_t slot = OpenFileSlot(path_.c_str(), kUpdateStyle, why);
  ASSERT_GE(slot, 0);
  PageBuffer* first = ReadBranchPage(slot, 6, why);
  ASSERT_NE(first, nullptr);
  const int32_t entry = KeptEntryOf(first);
  ASSERT_GE(entry, 0);
  PageBuffer* second = ReadBranchPage(slot, 6, why);
  EXPECT_EQ(KeptEntryOf(second), entry);
  MarkDirty(second, nullptr);
  EXPECT_EQ(KeptEntryOf(second), -1);
  EXPECT_EQ(KeptEntryOf(first), entry);  // the file still holds the kept bytes
  ASSERT_EQ(WritePage(second, why), 6);  // the page is written: the kept image is old
  EXPECT_EQ(KeptEntryOf(first), -1);
  EXPECT_EQ(FindKeptPage(slot, 6), -1);
  EXPECT_EQ(Image(first), PageBytes(6)) << "a lent image keeps its bytes while lent";
  ReleasePage(first);
  // Read again, the page is kept anew: the memo follows it.
  PageBuffer* third = ReadBranchPage(slot, 6, why);
  ASSERT_GE(KeptEntryOf(third), 0);
  EXPECT_EQ(MemoOf(third), KeptMemo(KeptEntryOf(third)));
  MemoOf(third)->sound = 2;
  ReleasePage(third);
  PageBuffer* fourth = ReadBranchPage(slot, 6, why);
  EXPECT_EQ(MemoOf(fourth)->sound, 2) << "the memo of a kept image outlives its buffers";
  MarkDirty(fourth, nullptr);
  EXPECT_EQ(MemoOf(fourth), &fourth->memo);
  EXPECT_EQ(MemoOf(fourth)->sound, 0);
  // A buffer from ReadPage or NewPageBuffer is never linked.
  PageBuffer* plain = ReadPage(slot, 6, why);
  EXPECT_EQ(KeptEntryOf(plain), -1);
  EXPECT_EQ(KeptEntryOf(NewPageBuffer(slot, 7)), -1);
}

TEST_F(KeptPagesTest, ASlotsEpochMakesOnlyItsOwnPagesStale) {
  const std::string other = dir_.File("other.db");
  WriteWholeFile(other, FilePages(8));
  const int32_t a = OpenFileSlot(path_.c_str(), kUpdateStyle, why);
  const int32_t b = OpenFileSlot(other.c_str(), kUpdateStyle, why);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (const int32_t slot : {a, b}) ASSERT_EQ(ReadOnce(slot, 4), PageBytes(4));
  ASSERT_GE(FindKeptPage(a, 4), 0);
  ASSERT_GE(FindKeptPage(b, 4), 0);
  MarkPageSound(a, 5, 1);
  MarkPageSound(b, 5, 1);
  ASSERT_EQ(ParkFile(a), 0);
  EXPECT_EQ(FindKeptPage(a, 4), -1);
  EXPECT_EQ(PageMarkedSound(a, 5), 0);
  EXPECT_GE(FindKeptPage(b, 4), 0) << "another slot keeps its pages";
  EXPECT_EQ(PageMarkedSound(b, 5), 1);
  // A slot's page forgotten leaves the same page of another slot kept.
  ForgetPageMemo(a, 4);
  EXPECT_GE(FindKeptPage(b, 4), 0);
}

TEST_F(KeptPagesTest, MorePagesThanTheTableHoldsAllReadBackRight) {
  constexpr int32_t kPages = kKeptPages * 2 + 37;
  std::string bytes;
  for (int32_t n = 0; n < kPages; ++n) {
    std::string page(kPageSize, '\0');
    std::memcpy(page.data(), &n, sizeof n);
    bytes += page;
  }
  WriteWholeFile(path_, bytes);
  const int32_t slot = OpenFileSlot(path_.c_str(), kUpdateStyle, why);
  ASSERT_GE(slot, 0);
  for (int32_t round = 0; round < 3; ++round) {
    for (int32_t n = 2; n < kPages; n += 1 + round) {
      PageBuffer* b = ReadBranchPage(slot, n, why);
      ASSERT_NE(b, nullptr);
      int32_t stored;
      std::memcpy(&stored, b->image, sizeof stored);
      ASSERT_EQ(stored, n) << "round " << round;
      ReleasePage(b);
    }
  }
  EXPECT_EQ(ReadBranchPage(slot, kPages, why), nullptr);  // past the end, kept or not
}

}  // namespace
}  // namespace vrn
