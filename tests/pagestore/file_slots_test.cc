// Tests of the file slots and page buffers: which slot an open takes and how a
// failed open leaves it, page transfers at page number x 3072, the buffer chain
// of a slot and the process-wide pool (last in, first out), parking a file and
// re-opening it on demand, and what closing drops, deletes and reports.
//
// The pool outlives every test in this process, so no test assumes it is empty
// or knows its size; tests compare counts before and after, and a test that
// needs a fresh allocation first takes every pooled buffer. Each test runs in a
// fresh temporary directory; the fixture disarms faults and closes every slot
// still occupied, so one failing test does not use up slots for the next.
#include "pagestore/file_slots.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/shared_state.h"
#include "platform/platform.h"
#include "tests/support/failure_cause.h"
#include "tests/support/temp_dir.h"

namespace vrn {
namespace {

using testing_support::FileExists;
using testing_support::ReadWholeFile;
using testing_support::TempDir;
using testing_support::WriteWholeFile;

// Opens a file that need not exist yet. Tests that start from nothing use this style, since the
// update style below refuses a missing file.
constexpr uint32_t kCreateStyle = platform::kOpenCreate | platform::kOpenReadWrite;
// Needs an existing file: the "missing file" case of FailedOpenLeavesTheSlotFree expects -1 and no
// file created. OpenWithPages therefore writes the file before it opens it.
constexpr uint32_t kUpdateStyle = platform::kOpenReadWrite;
// The close mode that removes the file: 0x1000 + 0x20 = 4096 + 32. A deletion that fails still
// frees the slot, but the close then gives nullptr.
constexpr int32_t kDeleteOnClose = 0x1020;  // 4128
// A close mode that leaves the file in place, 64 + 2. CloseDropsEveryBufferAndFreesTheSlot shows
// that 0x22 and 0 keep the file too.
constexpr int32_t kKeepOnClose = 0x42;      // 66

// A page of bytes that differs from page to page and is nowhere all zero, so a
// transfer at the wrong offset or of the wrong buffer shows.
std::string PageBytes(int seed) {
  // Sized with kPageSize up front because the bytes include zeros; the length, not a terminator,
  // says where the page ends.
  std::string bytes(kPageSize, '\0');
  for (int i = 0; i < kPageSize; ++i) {
    // Without the i / 256 term the pattern would repeat every 256 bytes, as 256 * 7 is a multiple
    // of 256, and a transfer shifted by 256 bytes would go unseen. With seed 0, byte 0 is 1 and
    // byte 256 is 1792 + 1 + 1 = 1794, which masks to 2. Seed 1 starts with 38. Since 37 is odd,
    // seeds less than 256 apart give different pages.
    bytes[i] = static_cast<char>((seed * 37 + i * 7 + i / 256 + 1) & 0xFF);
  }
  return bytes;
}

// Pages 0 .. count-1, page n filled with PageBytes(n).
std::string FilePages(int count) {
  // A count of 0 gives an empty string, which is how OpenWithPages(name, 0) makes an empty file.
  std::string bytes;
  for (int n = 0; n < count; ++n) bytes += PageBytes(n);
  return bytes;
}

std::string ImageOf(const PageBuffer* buffer) {
  // The explicit length matters: a page image holds zero bytes, and a copy that stopped at the
  // first one would compare too little.
  return std::string(reinterpret_cast<const char*>(buffer->image), kPageSize);
}

void Fill(PageBuffer* buffer, const std::string& bytes) {
  // The string must hold at least kPageSize bytes. The dirty flag is left alone, so a buffer that
  // came clean from ReadPage needs MarkDirty as well before WritePage will store the new bytes.
  std::memcpy(buffer->image, bytes.data(), kPageSize);
}

// Page n of the file as it is on disk ("" when the file is shorter).
std::string PageOnDisk(const std::string& path, int n) {
  // Reads the file by name instead of through a slot, so the result shows what reached the file
  // and not what a buffer holds.
  const std::string bytes = ReadWholeFile(path);
  const size_t offset = static_cast<size_t>(n) * kPageSize;
  // A page counts only when it is whole: page 1 needs 2 * 3072 = 6144 bytes, and a file of 6143
  // bytes gives "".
  if (bytes.size() < offset + kPageSize) return "";
  return bytes.substr(offset, kPageSize);
}

// The slot's chain from its head, with every backward link and owner checked
// on the way.
std::vector<PageBuffer*> ChainOf(int32_t slot) {
  std::vector<PageBuffer*> chain;
  const PageBuffer* previous = nullptr;
  for (PageBuffer* b = g_file_slots[slot].chain; b != nullptr; b = b->next) {
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns the chain.
    EXPECT_EQ(b->previous, previous) << "backward link of chain entry " << chain.size();
    EXPECT_EQ(b->owner, &g_file_slots[slot]) << "owner of chain entry " << chain.size();
    chain.push_back(b);
    previous = b;
    // A chain linked into a ring would otherwise keep this loop running for ever. The check comes
    // after the push, so the walk stops with 100001 entries collected.
    if (chain.size() > 100000) {
      ADD_FAILURE() << "chain of slot " << slot << " does not end";
      break;
    }
  }
  return chain;
}

using Chain = std::vector<PageBuffer*>;

// fcntl must run before errno is looked at, which the order of && ensures. Ask right after the
// close: the system hands out descriptor numbers again, so a later open could make the same number
// valid.
bool IsClosedDescriptor(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Whether the file system refuses to open a read-only file for writing; it
// does not for a privileged user.
bool ReadOnlyIsEnforced(const std::string& path) {
  // Any failure to open counts as a refusal, a missing file included, so the caller must create
  // the file and set its mode first.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  close(fd);
  return false;
}

// Gives each test a fresh directory and sixteen free slots. SetUp insists on the free slots and
// TearDown restores them, which lets tests expect exact slot numbers such as 0 for the first open.
// Pool contents carry over between tests, so they are compared only by difference or after being
// drained.
class FileSlotTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::DisarmFaults();
    ResetSharedStateForTesting();
    for (int32_t i = 0; i < kFileSlotCount; ++i) {
      // A fatal failure in SetUp keeps the test body from running, so a leaked slot is reported
      // here and not as a puzzling wrong slot number later on.
      ASSERT_EQ(g_file_slots[i].record, nullptr) << "slot " << i << " left occupied";
    }
  }

  void TearDown() override {
    // Has to come before the closes below: closing a parked file re-opens it, and an open fault
    // still armed by a failed test would make that fail.
    platform::DisarmFaults();
    for (int32_t i = 0; i < kFileSlotCount; ++i) {
      FileSlot& slot = g_file_slots[i];
      if (slot.record == nullptr) continue;
      // nullptr alone does not mean the slot is still taken; a close whose deletion failed gives
      // nullptr as well but has freed the slot. Only a record that is still there calls for the
      // cleanup by hand.
      if (CloseFileSlot(i, kKeepOnClose, why) == nullptr && slot.record != nullptr) {
        // The file could not be re-opened: free the slot by hand so later
        // tests still have all sixteen.
        ADD_FAILURE() << "slot " << i << " could not be closed";
        while (slot.chain != nullptr) ReleasePage(slot.chain);
        // The buffers went to the pool first, while their owner was still an occupied slot.
        // Freeing the record and clearing the pointer together keeps a later test from seeing the
        // slot as occupied through a dangling pointer.
        platform::FreeMemory(slot.record);
        slot.record = nullptr;
        // A free slot has handle -1 as well as no record; FailedOpenLeavesTheSlotFree checks for
        // both.
        slot.handle = -1;
      }
    }
    ResetSharedStateForTesting();
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // Writes `pages` pages (page n holds PageBytes(n)) and opens the file.
  int32_t OpenWithPages(const std::string& name, int pages, uint32_t style = kUpdateStyle) {
    // Replaces whatever an earlier round of a table-driven test left under this name, so each case
    // starts from the same bytes.
    WriteWholeFile(Path(name), FilePages(pages));
    // A failed open is recorded as a test failure but still returned as -1. Callers must stop on a
    // negative slot before they index g_file_slots with it.
    const int32_t slot = OpenFileSlot(Path(name).c_str(), style, why);
    EXPECT_GE(slot, 0) << "opening " << name;
    return slot;
  }

  // Puts a fresh buffer into the pool and gives it: the next buffer taken from
  // the pool is this one.
  PageBuffer* PoolHead(int32_t slot) {
    // The page number does not matter, as ReleasePage writes nothing. If the pool had a buffer,
    // that one is taken and put back and the count stays the same; if it was empty, the pool ends
    // up with one. The pointer returned belongs to the pool and serves for comparison only.
    PageBuffer* buffer = NewPageBuffer(slot, 999);
    EXPECT_NE(buffer, nullptr);
    if (buffer != nullptr) ReleasePage(buffer);
    return buffer;
  }

  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Opening

TEST_F(FileSlotTest, OpenTakesTheLowestFreeSlot) {
  // Fills slots 0 to 2, frees the one in the middle and opens two more files. The first must fill
  // the gap at 1; the second must go to 3, since 0 to 2 are taken again.
  const char* names[] = {"a.db", "b.db", "c.db"};
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(OpenFileSlot(Path(names[i]).c_str(), kCreateStyle, why), i);
    EXPECT_NE(g_file_slots[i].record, nullptr);
    EXPECT_GE(g_file_slots[i].handle, 0);
    EXPECT_EQ(g_file_slots[i].chain, nullptr);
  }
  // Freeing the middle slot, not the last, tells "lowest free" from "next after the highest used".
  ASSERT_NE(CloseFileSlot(1, kKeepOnClose, why), nullptr);
  EXPECT_EQ(OpenFileSlot(Path("d.db").c_str(), kCreateStyle, why), 1);
  EXPECT_EQ(OpenFileSlot(Path("e.db").c_str(), kCreateStyle, why), 3);
  // Slot 1 must report the new file, with nothing left of the name b.db that it held before.
  EXPECT_STREQ(FileNameOf(1), Path("d.db").c_str());
}

// Checks the limit of the slot table and that running into it disturbs neither the sixteen open
// files nor the recorded cause.
TEST_F(FileSlotTest, SixteenSlotsOpenAndTheSeventeenthIsRefused) {
  for (int32_t i = 0; i < kFileSlotCount; ++i) {
    ASSERT_EQ(OpenFileSlot(Path('f' + std::to_string(i) + ".db").c_str(), kCreateStyle, why), i);
  }
  // A value unrelated to opening is planted, so that the check below notices any assignment to the
  // cause, even one that sets it to kNone.
  why = Failure::kRecordNotFound;
  // The sixteen opens above made allocations and opens of their own; the counts must start from
  // zero to show that the refused one makes none.
  platform::ResetFaultCounts();
  EXPECT_EQ(OpenFileSlot(Path("extra.db").c_str(), kCreateStyle, why), -1);
  EXPECT_EQ(why, Failure::kRecordNotFound) << "the cause must stay as it was";
  // Refused before anything is allocated or opened.
  EXPECT_EQ(platform::FaultCount(platform::kFaultAlloc), 0);
  EXPECT_EQ(platform::FaultCount(platform::kFaultOpen), 0);
  EXPECT_FALSE(FileExists(Path("extra.db")));
  for (int32_t i = 0; i < kFileSlotCount; ++i) {
    EXPECT_GE(g_file_slots[i].handle, 0) << "slot " << i;
    EXPECT_STREQ(FileNameOf(i), Path('f' + std::to_string(i) + ".db").c_str());
  }
}

TEST_F(FileSlotTest, FailedOpenLeavesTheSlotFree) {
  // Each row makes the open fail at another stage: the file is missing, the record cannot be
  // allocated, or the system's open fails.
  struct Case {
    const char* what;
    bool file_exists;
    int fault;  // a FaultKind whose first call fails, or -1
    const char* message;
  };
  const Case cases[] = {
      {"missing file", false, -1, kOpenFileError},
      {"record allocation fails", true, platform::kFaultAlloc, kMemoryAllocationError},
      {"open fails", true, platform::kFaultOpen, kOpenFileError},
  };
  // Slot 0 is taken, so the lowest free slot is 1.
  ASSERT_EQ(OpenFileSlot(Path("busy.db").c_str(), kCreateStyle, why), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("target.db");
    // The file from the previous row has to go first, or the "missing file" state would depend on
    // the order of the rows.
    std::remove(path.c_str());
    if (c.file_exists) WriteWholeFile(path, FilePages(1));
    if (c.fault >= 0) {
      platform::FaultPlan plan;
      // Fails the first call of the kind counted from here. Arming after the file is written makes
      // that call one that OpenFileSlot makes.
      plan.fail_at[c.fault] = 1;
      platform::ArmFaults(plan);
    }
    why = Failure::kNone;
    EXPECT_EQ(OpenFileSlot(path.c_str(), kUpdateStyle, why), -1);
    // Disarmed before the results are checked, so that the retry at the end of the round meets no
    // fault.
    platform::DisarmFaults();
    EXPECT_STREQ(TextOf(why), c.message);
    EXPECT_EQ(g_file_slots[1].record, nullptr);
    EXPECT_EQ(g_file_slots[1].handle, -1);
    EXPECT_EQ(FileExists(path), c.file_exists) << "an update open must not create the file";
    EXPECT_GE(g_file_slots[0].handle, 0);
    // Nothing was held back by the failure: the slot can be had at once.
    if (c.file_exists) {
      // The same slot number must come back. Had the failed open kept slot 1, this would give 2.
      EXPECT_EQ(OpenFileSlot(path.c_str(), kUpdateStyle, why), 1);
      EXPECT_NE(CloseFileSlot(1, kKeepOnClose, why), nullptr);
    }
  }
}

// Opens one file under three spellings and expects the same kind of answer each time: an absolute
// path with "." and ".." folded away.
TEST_F(FileSlotTest, FileNameOfIsTheFullPath) {
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  struct RestoreDirectory {
    const char* path;
    // Runs on early returns from a failed ASSERT too. The working directory belongs to the whole
    // process, so leaving it inside the temporary directory would affect later tests.
    ~RestoreDirectory() { EXPECT_EQ(chdir(path), 0); }
  } restore{saved};

  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  char here[PATH_MAX];
  // Asked of the system and not taken from dir_.path(), because getcwd gives a path without
  // symbolic links. Relative names are expected against this form, the absolute one against the
  // directory as dir_ spells it.
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // lexically_normal works on the text alone. The directory "sub" used in the names below is never
  // created, so a lookup that walked through it would fail; only folding the text first can
  // succeed.
  const std::string expected =
      (std::filesystem::path(dir_.path()) / "f.db").lexically_normal().string();

  struct Case {
    std::string name;
    std::string full;
  };
  const Case cases[] = {
      {"f.db", std::string(here) + "/f.db"},           // relative to the directory
      {"./sub/../f.db", std::string(here) + "/f.db"},  // folded as text
      {dir_.path() + "//./sub/.././f.db", expected},   // absolute, folded
  };
  WriteWholeFile(expected, FilePages(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t slot = OpenFileSlot(c.name.c_str(), kUpdateStyle, why);
    // Each round closes its slot, so slot 0 is the lowest free one every time.
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(std::string(FileNameOf(slot)), c.full);
    ASSERT_NE(CloseFileSlot(slot, kKeepOnClose, why), nullptr);
  }
}

// ---------------------------------------------------------------------------
// New buffers and the pool

TEST_F(FileSlotTest, NewBufferIsZeroedDirtyAndAtTheHeadOfTheChain) {
  // An empty file is enough: NewPageBuffer takes page numbers 4 to 6 although the file has no such
  // pages, as nothing is read.
  const int32_t slot = OpenWithPages("f.db", 0);
  ASSERT_GE(slot, 0);
  // Give the pool a buffer full of bytes, so the first one below may be a
  // reused buffer that must be cleared.
  PageBuffer* used = NewPageBuffer(slot, 0);
  ASSERT_NE(used, nullptr);
  Fill(used, PageBytes(5));
  ReleasePage(used);

  PageBuffer* a = NewPageBuffer(slot, 4);
  PageBuffer* b = NewPageBuffer(slot, 5);
  PageBuffer* c = NewPageBuffer(slot, 6);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  const std::string zeros(kPageSize, '\0');
  int32_t expected_page = 4;
  for (const PageBuffer* buffer : {a, b, c}) {
    SCOPED_TRACE(expected_page);
    EXPECT_EQ(ImageOf(buffer), zeros);
    EXPECT_EQ(buffer->dirty, 1);
    // The loop visits the buffers in the order they were made, so the expected number runs 4, 5,
    // 6.
    EXPECT_EQ(PageNumberOf(buffer), expected_page++);
    EXPECT_EQ(SlotOf(buffer), slot);
  }
  // Each new buffer goes in front, so the chain lists them newest first, the reverse of the loop
  // above.
  EXPECT_EQ(ChainOf(slot), (Chain{c, b, a}));
}

// Moves two buffers from one slot to another by way of the pool, which shows that the pool is
// shared by all slots and works as a stack.
TEST_F(FileSlotTest, ReleasedBuffersAreReusedLastInFirstOut) {
  const int32_t from = OpenWithPages("from.db", 3);
  ASSERT_GE(from, 0);
  const int32_t to = OpenWithPages("to.db", 0);
  ASSERT_GE(to, 0);
  PageBuffer* first = ReadPage(from, 1, why);
  PageBuffer* second = ReadPage(from, 2, why);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Taken after the reads, since they may themselves have used pooled buffers. From here the count
  // must go up by one per release and down by one per reuse.
  const int32_t pooled = PooledBufferCount();

  // ReleasePage returns the number of the page the buffer held, here 1 and then 2, not a status of
  // 0.
  EXPECT_EQ(ReleasePage(first), 1);
  EXPECT_EQ(PooledBufferCount(), pooled + 1);
  EXPECT_EQ(ReleasePage(second), 2);
  EXPECT_EQ(PooledBufferCount(), pooled + 2);
  EXPECT_EQ(ChainOf(from), Chain{});

  // The clean buffers come back, last released first, cleared and dirty for
  // the other slot and page.
  PageBuffer* reused = NewPageBuffer(to, 9);
  // Comparing pointers is what proves the reuse; equal contents would not tell a pooled buffer
  // from a new allocation.
  EXPECT_EQ(reused, second);
  EXPECT_EQ(PooledBufferCount(), pooled + 1);
  PageBuffer* reused_next = NewPageBuffer(to, 10);
  EXPECT_EQ(reused_next, first);
  EXPECT_EQ(PooledBufferCount(), pooled);
  ASSERT_NE(reused, nullptr);
  ASSERT_NE(reused_next, nullptr);
  const std::string zeros(kPageSize, '\0');
  for (const PageBuffer* buffer : {reused, reused_next}) {
    EXPECT_EQ(ImageOf(buffer), zeros);
    EXPECT_EQ(SlotOf(buffer), to);
    EXPECT_EQ(buffer->dirty, 1);
  }
  EXPECT_EQ(PageNumberOf(reused), 9);
  EXPECT_EQ(PageNumberOf(reused_next), 10);
  EXPECT_EQ(ChainOf(to), (Chain{reused_next, reused}));
}

TEST_F(FileSlotTest, NoBufferWhenNoMemoryCanBeHad) {
  const int32_t slot = OpenWithPages("f.db", 1);
  ASSERT_GE(slot, 0);
  // Takes buffers until the pool is empty, so that the next request has to allocate. They stay in
  // this slot's chain, and TearDown's close returns them to the pool.
  for (int32_t n = 0; PooledBufferCount() > 0; ++n) ASSERT_NE(NewPageBuffer(slot, n), nullptr);
  const Chain before = ChainOf(slot);

  platform::FaultPlan plan;
  plan.fail_at[platform::kFaultAlloc] = 1;
  // The failure must last, because both NewPageBuffer and ReadPage below ask for memory. With a
  // single failure the second call would succeed.
  plan.persistent[platform::kFaultAlloc] = true;
  platform::ArmFaults(plan);
  why = Failure::kRecordNotFound;
  EXPECT_EQ(NewPageBuffer(slot, 100), nullptr);
  EXPECT_EQ(ReadPage(slot, 0, why), nullptr);
  // ReadPage must get its buffer before it touches the file, so with no memory the read count
  // stays at 0.
  EXPECT_EQ(platform::FaultCount(platform::kFaultRead), 0) << "read without a buffer";
  platform::DisarmFaults();

  EXPECT_EQ(why, Failure::kRecordNotFound) << "the cause must stay as it was";
  EXPECT_EQ(ChainOf(slot), before);
  EXPECT_EQ(PooledBufferCount(), 0);
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(FileSlotTest, ReadPageGivesACleanBufferWithTheBytesOnDisk) {
  const int32_t slot = OpenWithPages("f.db", 3);
  ASSERT_GE(slot, 0);
  Chain expected_chain;
  // Out of order on purpose: a read that went on from the last file position, instead of seeking
  // to page n, would deliver the wrong bytes.
  for (int32_t n : {2, 0, 1}) {
    SCOPED_TRACE(n);
    PageBuffer* buffer = ReadPage(slot, n, why);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->dirty, 0);
    EXPECT_EQ(PageNumberOf(buffer), n);
    EXPECT_EQ(SlotOf(buffer), slot);
    EXPECT_EQ(ImageOf(buffer), PageBytes(n));
    // Mirrors the chain, where the buffer read last comes first. After pages 2, 0, 1 the chain is
    // 1, 0, 2.
    expected_chain.insert(expected_chain.begin(), buffer);
  }
  EXPECT_EQ(ChainOf(slot), expected_chain);

  // A page written through a buffer reads back into another.
  PageBuffer* written = NewPageBuffer(slot, 3);
  ASSERT_NE(written, nullptr);
  Fill(written, PageBytes(30));
  // Page 3 lies just past the end of a file with pages 0 to 2, so this write makes the file one
  // page longer. Success is shown by the page number, not by 0.
  ASSERT_EQ(WritePage(written, why), 3);
  PageBuffer* read = ReadPage(slot, 3, why);
  ASSERT_NE(read, nullptr);
  // ReadPage does not look for a buffer already holding the page. Two buffers for page 3 are now
  // in the chain, and a change to one does not show in the other.
  EXPECT_NE(read, written);
  EXPECT_EQ(read->dirty, 0);
  EXPECT_EQ(ImageOf(read), PageBytes(30));

  const FileCounters* counters = CloseFileSlot(slot, kKeepOnClose, why);
  ASSERT_NE(counters, nullptr);
  // Pages 2, 0, 1 and then 3 make four reads; the single write is that of page 3.
  EXPECT_EQ(counters->read_count, 4);
  EXPECT_EQ(counters->write_count, 1);
}

// A page that is not wholly in the file gives nullptr and leaves the cause, the chain and the file
// untouched.
TEST_F(FileSlotTest, ReadOutsideTheFileGivesNothing) {
  struct Case {
    const char* what;
    int pages;
    int extra_bytes;  // a partial page after the whole ones
    int32_t n;
    bool counts_as_read;
  };
  const Case cases[] = {
      {"page at the end", 3, 0, 3, true},
      {"page past the end", 3, 0, 10, true},
      {"partial last page", 3, 100, 3, true},
      {"negative page number", 3, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("f.db");
    // In the partial case the file has 3 * 3072 + 100 = 9316 bytes. Page 3 starts at 9216 and has
    // only 100 of its 3072 bytes, which must not pass for a page.
    const std::string bytes = FilePages(c.pages) + std::string(c.extra_bytes, 'x');
    WriteWholeFile(path, bytes);
    const int32_t slot = OpenFileSlot(path.c_str(), kUpdateStyle, why);
    ASSERT_GE(slot, 0);
    // Gives the chain an entry that must survive the failed read, and accounts for one of the two
    // reads counted at the end.
    PageBuffer* held = ReadPage(slot, 0, why);
    ASSERT_NE(held, nullptr);
    const int32_t pooled = PooledBufferCount();

    why = Failure::kRecordNotFound;
    EXPECT_EQ(ReadPage(slot, c.n, why), nullptr);
    EXPECT_EQ(why, Failure::kRecordNotFound) << "the cause must stay as it was";
    EXPECT_EQ(ChainOf(slot), Chain{held});
    // If the pool had buffers, one is taken and put back, so the count is unchanged. If it was
    // empty, a buffer is allocated and then pooled, which makes 1. max covers both.
    EXPECT_EQ(PooledBufferCount(), std::max(pooled, 1)) << "the buffer goes back to the pool";

    const FileCounters* counters = CloseFileSlot(slot, kKeepOnClose, why);
    ASSERT_NE(counters, nullptr);
    // Whether a negative page number adds to the read count is left open; only the cases that
    // reach the file are held to 2.
    if (c.counts_as_read) {
      EXPECT_EQ(counters->read_count, 2);
    }
    EXPECT_EQ(counters->write_count, 0);
    EXPECT_EQ(ReadWholeFile(path), bytes);
  }
}

TEST_F(FileSlotTest, FailedReadReleasesItsBuffer) {
  const int32_t slot = OpenWithPages("f.db", 2);
  ASSERT_GE(slot, 0);
  PageBuffer* held = ReadPage(slot, 0, why);
  ASSERT_NE(held, nullptr);
  // Puts a known buffer at the head of the pool, so that the end of the test can tell whether the
  // failed read gave back the very buffer it took.
  PageBuffer* spare = PoolHead(slot);

  platform::FaultPlan plan;
  plan.fail_at[platform::kFaultRead] = 1;
  platform::ArmFaults(plan);
  why = Failure::kRecordNotFound;
  EXPECT_EQ(ReadPage(slot, 1, why), nullptr);
  EXPECT_EQ(platform::FaultCount(platform::kFaultRead), 1);
  EXPECT_EQ(why, Failure::kRecordNotFound) << "the cause must stay as it was";
  EXPECT_EQ(ChainOf(slot), Chain{held});
  // The read took the pool's head and put it back there.
  EXPECT_EQ(NewPageBuffer(slot, 5), spare);
}

// ---------------------------------------------------------------------------
// Writing and releasing

TEST_F(FileSlotTest, CleanBufferIsNotWritten) {
  const int32_t slot = OpenWithPages("f.db", 2);
  ASSERT_GE(slot, 0);
  PageBuffer* buffer = ReadPage(slot, 1, why);
  ASSERT_NE(buffer, nullptr);
  Fill(buffer, PageBytes(40));  // changed without MarkDirty
  platform::ResetFaultCounts();
  // Writing a clean buffer is a success, not an error: it returns the page number without touching
  // the file. A caller that forgets MarkDirty gets no sign that its change was not stored.
  EXPECT_EQ(WritePage(buffer, why), 1);
  EXPECT_EQ(platform::FaultCount(platform::kFaultWrite), 0);
  EXPECT_EQ(buffer->dirty, 0);
  EXPECT_EQ(ReadWholeFile(Path("f.db")), FilePages(2));
  const FileCounters* counters = CloseFileSlot(slot, kKeepOnClose, why);
  ASSERT_NE(counters, nullptr);
  EXPECT_EQ(counters->write_count, 0);
}

TEST_F(FileSlotTest, DirtyBufferIsWrittenEveryTime) {
  const int32_t slot = OpenWithPages("f.db", 0);
  ASSERT_GE(slot, 0);
  PageBuffer* buffer = NewPageBuffer(slot, 1);
  ASSERT_NE(buffer, nullptr);
  Fill(buffer, PageBytes(50));
  EXPECT_EQ(WritePage(buffer, why), 1);
  // WritePage does not clear the flag, which is why the second write below needs no MarkDirty to
  // reach the file.
  EXPECT_EQ(buffer->dirty, 1);
  // Page 1 goes to offset 3072 of an empty file. The skipped page 0 reads as zeros, so the file is
  // 6144 bytes long.
  EXPECT_EQ(ReadWholeFile(Path("f.db")), std::string(kPageSize, '\0') + PageBytes(50));

  Fill(buffer, PageBytes(51));
  EXPECT_EQ(WritePage(buffer, why), 1);
  EXPECT_EQ(buffer->dirty, 1);
  EXPECT_EQ(PageOnDisk(Path("f.db"), 1), PageBytes(51));

  const FileCounters* counters = CloseFileSlot(slot, kKeepOnClose, why);
  ASSERT_NE(counters, nullptr);
  EXPECT_EQ(counters->write_count, 2);
  EXPECT_EQ(counters->read_count, 0);
}

// A failed write must lose nothing: the buffer keeps its number, flag and place in the chain, so
// the caller can try again or discard it.
TEST_F(FileSlotTest, FailedWriteKeepsTheBufferAsItWas) {
  struct Case {
    const char* what;
    int32_t page;
    bool inject;
    bool and_release;  // WriteAndRelease rather than WritePage
  };
  const Case cases[] = {
      {"write fails", 1, true, false},
      {"write fails, then no release", 1, true, true},
      {"negative page number", -1, false, false},
      {"negative page number, then no release", -1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t slot = OpenWithPages("f.db", 2);
    ASSERT_GE(slot, 0);
    // Neighbours on both sides make a buffer that was unlinked and put back elsewhere show up as a
    // changed chain order.
    PageBuffer* before = NewPageBuffer(slot, 0);
    PageBuffer* buffer = NewPageBuffer(slot, c.page);
    PageBuffer* after = NewPageBuffer(slot, 3);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(after, nullptr);
    Fill(buffer, PageBytes(60));
    const int32_t pooled = PooledBufferCount();
    if (c.inject) {
      platform::FaultPlan plan;
      plan.fail_at[platform::kFaultWrite] = 1;
      platform::ArmFaults(plan);
    }
    // Both functions report failure as -1. WriteAndRelease must then skip the release, or the only
    // copy of the changed page would go to the pool.
    EXPECT_EQ(c.and_release ? WriteAndRelease(buffer, why) : WritePage(buffer, why), -1);
    platform::DisarmFaults();
    EXPECT_EQ(PageNumberOf(buffer), c.page);
    EXPECT_EQ(buffer->dirty, 1);
    EXPECT_EQ(ChainOf(slot), (Chain{after, buffer, before}));
    EXPECT_EQ(PooledBufferCount(), pooled);
    EXPECT_EQ(ReadWholeFile(Path("f.db")), FilePages(2));
    ASSERT_NE(CloseFileSlot(slot, kKeepOnClose, why), nullptr);
  }
}

TEST_F(FileSlotTest, WriteAndReleaseMovesTheWrittenBufferToThePool) {
  const int32_t slot = OpenWithPages("f.db", 0);
  ASSERT_GE(slot, 0);
  PageBuffer* kept = NewPageBuffer(slot, 0);
  PageBuffer* buffer = NewPageBuffer(slot, 1);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(buffer, nullptr);
  Fill(buffer, PageBytes(70));
  // Counted after both buffers are taken, so the release below accounts for exactly one more.
  const int32_t pooled = PooledBufferCount();
  EXPECT_EQ(WriteAndRelease(buffer, why), 1);
  EXPECT_EQ(PageOnDisk(Path("f.db"), 1), PageBytes(70));
  EXPECT_EQ(ChainOf(slot), Chain{kept});
  EXPECT_EQ(PooledBufferCount(), pooled + 1);
  // The pool works last in, first out, so getting the same pointer proves that the written buffer
  // went to its head.
  EXPECT_EQ(NewPageBuffer(slot, 2), buffer);
}

// Releasing is how changes are thrown away: a changed page from disk and a new page are both dirty
// here, and neither may reach the file.
TEST_F(FileSlotTest, ReleasePageNeverWrites) {
  const int32_t slot = OpenWithPages("f.db", 2);
  ASSERT_GE(slot, 0);
  PageBuffer* changed = ReadPage(slot, 1, why);
  ASSERT_NE(changed, nullptr);
  // With a null second argument the page number stays as it is and only the dirty flag changes.
  MarkDirty(changed, nullptr);
  Fill(changed, PageBytes(80));
  PageBuffer* fresh = NewPageBuffer(slot, 2);
  ASSERT_NE(fresh, nullptr);
  Fill(fresh, PageBytes(81));
  const int32_t pooled = PooledBufferCount();

  platform::ResetFaultCounts();
  EXPECT_EQ(ReleasePage(changed), 1);
  EXPECT_EQ(ReleasePage(fresh), 2);
  EXPECT_EQ(platform::FaultCount(platform::kFaultWrite), 0);
  EXPECT_EQ(ReadWholeFile(Path("f.db")), FilePages(2));
  EXPECT_EQ(ChainOf(slot), Chain{});
  EXPECT_EQ(PooledBufferCount(), pooled + 2);
}

TEST_F(FileSlotTest, ReleaseUnlinksFromAnyPlaceInTheChain) {
  struct Case {
    const char* what;
    int released;  // index into the chain, head first
  };
  const Case cases[] = {{"head", 0}, {"middle", 1}, {"tail", 2}};
  const int32_t slot = OpenWithPages("f.db", 0);
  ASSERT_GE(slot, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tail is made first because each new buffer goes to the front of the chain.
    PageBuffer* tail = NewPageBuffer(slot, 0);
    PageBuffer* middle = NewPageBuffer(slot, 1);
    PageBuffer* head = NewPageBuffer(slot, 2);
    ASSERT_NE(tail, nullptr);
    ASSERT_NE(middle, nullptr);
    ASSERT_NE(head, nullptr);
    Chain chain{head, middle, tail};
    ASSERT_EQ(ChainOf(slot), chain);
    PageBuffer* released = chain[c.released];
    EXPECT_EQ(ReleasePage(released), PageNumberOf(released));
    // The expected chain loses the same entry. ChainOf then checks the order and, on its way, that
    // the backward links were joined again across the gap.
    chain.erase(chain.begin() + c.released);
    EXPECT_EQ(ChainOf(slot), chain);
    EXPECT_EQ(released->previous, nullptr);
    // This takes the buffer back into the chain, and the loop that follows empties the chain, so
    // the next case starts with none.
    EXPECT_EQ(NewPageBuffer(slot, 5), released) << "released buffer heads the pool";
    while (g_file_slots[slot].chain != nullptr) ReleasePage(g_file_slots[slot].chain);
  }
}

// With a number passed in, MarkDirty swaps it with the buffer's own. This suits copy-on-write: the
// changed page moves to a new place and the caller gets the old number back.
TEST_F(FileSlotTest, MarkDirtyWithAndWithoutExchange) {
  struct Case {
    const char* what;
    bool exchange;
    int32_t page_after;
  };
  const Case cases[] = {{"with exchange", true, 12}, {"without exchange", false, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Eight pages, 0 to 7, so page 12 lies outside the file until the buffer is written there.
    const int32_t slot = OpenWithPages("f.db", 8);
    ASSERT_GE(slot, 0);
    PageBuffer* buffer = ReadPage(slot, 7, why);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->dirty, 0);
    int32_t number = 12;
    EXPECT_EQ(MarkDirty(buffer, c.exchange ? &number : nullptr), buffer);
    EXPECT_EQ(PageNumberOf(buffer), c.page_after);
    // After the swap the buffer has 12 and the variable has 7; without it they keep 7 and 12.
    EXPECT_EQ(number, c.exchange ? 7 : 12);
    EXPECT_EQ(buffer->dirty, 1);
    EXPECT_EQ(ImageOf(buffer), PageBytes(7));
    // The buffer is now written where its number says.
    EXPECT_EQ(WritePage(buffer, why), c.page_after);
    EXPECT_EQ(PageOnDisk(Path("f.db"), c.page_after), PageBytes(7));
    // The old page must be intact in both cases. With the exchange the write went to page 12, and
    // page 7 still holds its earlier version.
    EXPECT_EQ(PageOnDisk(Path("f.db"), 7), PageBytes(7));
    ASSERT_NE(CloseFileSlot(slot, kKeepOnClose, why), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Parking and re-opening

TEST_F(FileSlotTest, ParkClosesTheHandleOnce) {
  const int32_t slot = OpenWithPages("f.db", 1);
  ASSERT_GE(slot, 0);
  PageBuffer* dirty = NewPageBuffer(slot, 1);
  ASSERT_NE(dirty, nullptr);
  // The record, not the handle, marks a slot as occupied, so it has to be the same object after
  // parking.
  const platform::OpenFileRecord* record = g_file_slots[slot].record;
  // Saved now because parking sets the slot's handle to -1, and the check below needs the real
  // descriptor.
  const int fd = g_file_slots[slot].handle;

  platform::ResetFaultCounts();
  EXPECT_EQ(ParkFile(slot), 0);
  EXPECT_EQ(g_file_slots[slot].handle, -1);
  EXPECT_TRUE(IsClosedDescriptor(fd));
  EXPECT_EQ(g_file_slots[slot].record, record);
  EXPECT_EQ(ChainOf(slot), Chain{dirty});
  EXPECT_EQ(platform::FaultCount(platform::kFaultWrite), 0) << "parking writes nothing";

  // A file already parked has no handle to close, so the second call reports -1 and must leave
  // record, chain and name as they are. It must not re-open the file either.
  EXPECT_EQ(ParkFile(slot), -1);
  EXPECT_EQ(g_file_slots[slot].handle, -1);
  EXPECT_EQ(g_file_slots[slot].record, record);
  EXPECT_EQ(ChainOf(slot), Chain{dirty});
  EXPECT_STREQ(FileNameOf(slot), Path("f.db").c_str());
  EXPECT_EQ(platform::FaultCount(platform::kFaultOpen), 0);
}

TEST_F(FileSlotTest, ParkedFileIsReopenedForReadingAndWriting) {
  // Opened for reading only: the re-open still gives write access.
  const int32_t slot = OpenWithPages("f.db", 2, platform::kOpenRead | platform::kShareDenyNone);
  ASSERT_GE(slot, 0);
  const std::string path = Path("f.db");

  ASSERT_EQ(ParkFile(slot), 0);
  PageBuffer* buffer = ReadPage(slot, 1, why);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(ImageOf(buffer), PageBytes(1));
  ASSERT_GE(g_file_slots[slot].handle, 0);
  // F_GETFL returns other status flags as well; O_ACCMODE keeps just the access mode, which must
  // now be read and write.
  EXPECT_EQ(fcntl(g_file_slots[slot].handle, F_GETFL) & O_ACCMODE, O_RDWR);
  MarkDirty(buffer, nullptr);
  Fill(buffer, PageBytes(90));
  EXPECT_EQ(WritePage(buffer, why), 1);
  EXPECT_EQ(PageOnDisk(path, 1), PageBytes(90));

  // Writing, syncing and closing re-open a parked file as well.
  ASSERT_EQ(ParkFile(slot), 0);
  // The buffer is still dirty from the first write, so filling it again is enough for WritePage to
  // store it.
  Fill(buffer, PageBytes(91));
  EXPECT_EQ(WritePage(buffer, why), 1);
  EXPECT_GE(g_file_slots[slot].handle, 0);
  EXPECT_EQ(PageOnDisk(path, 1), PageBytes(91));

  ASSERT_EQ(ParkFile(slot), 0);
  EXPECT_EQ(SyncFileSlot(slot, why), 0);
  EXPECT_GE(g_file_slots[slot].handle, 0);

  ASSERT_EQ(ParkFile(slot), 0);
  const FileCounters* counters = CloseFileSlot(slot, kKeepOnClose, why);
  ASSERT_NE(counters, nullptr);
  // One read and two writes over four parkings: the counts belong to the slot's whole time open
  // and do not start again when the file is re-opened.
  EXPECT_EQ(counters->read_count, 1);
  EXPECT_EQ(counters->write_count, 2);
  EXPECT_EQ(g_file_slots[slot].record, nullptr);
}

// Ways a parked file can fail to be re-opened.
enum class ReopenBlock { kReadOnly, kRenamed, kOpenFails };

// Holds one scenario that the tests below run with different obstacles. It states the rule for a
// parked file that cannot be re-opened: each operation fails, and the slot, its buffers and the
// file stay as they were until the obstacle is gone.
class FileSlotParkedTest : public FileSlotTest {
 protected:
  // Parks a file with a dirty buffer, blocks the re-open, and checks that every
  // page access fails and closing changes nothing; then unblocks and closes.
  void ExpectParkedFileUnusable(ReopenBlock block) {
    const std::string path = Path("f.db");
    const std::string moved = Path("moved.db");
    // A handle held for update keeps its file while parked (see
    // ParkedUpdateHandleKeepsItsLock); a reader's handle is given up, so a
    // renamed file is lost to it.
    const uint32_t style = block == ReopenBlock::kRenamed
                               ? platform::kOpenRead | platform::kShareDenyNone
                               : kUpdateStyle;
    const int32_t slot = OpenWithPages("f.db", 2, style);
    ASSERT_GE(slot, 0);
    PageBuffer* dirty = ReadPage(slot, 0, why);
    ASSERT_NE(dirty, nullptr);
    // The buffer must be dirty, or WritePage would succeed without needing the file and the
    // failure would not show.
    MarkDirty(dirty, nullptr);
    Fill(dirty, PageBytes(95));
    ASSERT_EQ(ParkFile(slot), 0);
    const platform::OpenFileRecord* record = g_file_slots[slot].record;

    switch (block) {
      case ReopenBlock::kReadOnly:
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        break;
      case ReopenBlock::kRenamed:
        ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
        break;
      case ReopenBlock::kOpenFails: {
        platform::FaultPlan plan;
        plan.fail_at[platform::kFaultOpen] = 1;
        // Each access below tries the re-open afresh, so a fault that struck just once would let
        // the second one through.
        plan.persistent[platform::kFaultOpen] = true;
        platform::ArmFaults(plan);
        break;
      }
    }
    // After the rename the bytes are found under the new name, while the slot goes on reporting
    // the old path.
    const std::string& file_now = block == ReopenBlock::kRenamed ? moved : path;

    const int32_t pooled = PooledBufferCount();
    why = Failure::kRecordNotFound;
    EXPECT_EQ(ReadPage(slot, 1, why), nullptr);
    // Unlike a read past the end, which leaves the cause alone, a failed re-open replaces the
    // planted value with kOpenFile.
    EXPECT_EQ(why, Failure::kOpenFile);
    EXPECT_EQ(ChainOf(slot), Chain{dirty});
    EXPECT_EQ(PooledBufferCount(), std::max(pooled, 1)) << "the buffer goes back to the pool";

    EXPECT_EQ(WritePage(dirty, why), -1);
    EXPECT_EQ(dirty->dirty, 1);
    EXPECT_EQ(PageNumberOf(dirty), 0);
    // The release must not happen when the write failed, so the buffer is still in the chain for
    // the later calls.
    EXPECT_EQ(WriteAndRelease(dirty, why), -1);
    EXPECT_EQ(ChainOf(slot), Chain{dirty});
    EXPECT_EQ(SyncFileSlot(slot, why), -1);

    // Closing fails and changes nothing, whatever the close mode.
    for (int32_t mode : {kKeepOnClose, kDeleteOnClose}) {
      SCOPED_TRACE(mode);
      // nullptr with the record still in place means the close did not happen and can be tried
      // again. Delete mode must not remove the file in this state.
      EXPECT_EQ(CloseFileSlot(slot, mode, why), nullptr);
      EXPECT_EQ(g_file_slots[slot].record, record);
      EXPECT_EQ(g_file_slots[slot].handle, -1);
      EXPECT_EQ(ChainOf(slot), Chain{dirty});
      EXPECT_STREQ(FileNameOf(slot), path.c_str());
      EXPECT_TRUE(FileExists(file_now));
    }
    EXPECT_EQ(ReadWholeFile(file_now), FilePages(2)) << "nothing may have been written";

    // Undoes the obstacle, since the close that follows has to re-open the file to succeed. In the
    // renamed case the old name must exist again, as that is the path the slot knows.
    switch (block) {
      case ReopenBlock::kReadOnly:
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        break;
      case ReopenBlock::kRenamed:
        ASSERT_EQ(std::rename(moved.c_str(), path.c_str()), 0);
        break;
      case ReopenBlock::kOpenFails:
        platform::DisarmFaults();
        break;
    }
    EXPECT_NE(CloseFileSlot(slot, kKeepOnClose, why), nullptr);
    EXPECT_EQ(g_file_slots[slot].record, nullptr);
    // The dirty page 0 was dropped by the close and not written, so the file still has its first
    // contents.
    EXPECT_EQ(ReadWholeFile(path), FilePages(2));
  }
};

TEST_F(FileSlotParkedTest, ReopenOfReadOnlyFileFails) {
  const std::string probe = Path("probe.db");
  WriteWholeFile(probe, "x");
  ASSERT_EQ(chmod(probe.c_str(), 0444), 0);
  // Mode bits do not hold back a privileged user, so the re-open would succeed there and the
  // scenario would fail for the wrong reason. The probe finds out by trying.
  if (!ReadOnlyIsEnforced(probe)) {
    GTEST_SKIP() << "read-only files can be opened for writing here (privileged user); "
                    "the renamed and injected cases cover the failed re-open";
  }
  ExpectParkedFileUnusable(ReopenBlock::kReadOnly);
}

TEST_F(FileSlotParkedTest, ReopenOfRenamedFileFails) {
  ExpectParkedFileUnusable(ReopenBlock::kRenamed);
}

TEST_F(FileSlotParkedTest, ParkedUpdateHandleKeepsItsLock) {
  // While a file held for update is parked, no other opener may take it for
  // update; its next access finds the same file again, even under a new name.
  const std::string path = Path("f.db");
  const int32_t slot = OpenWithPages("f.db", 2);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(ParkFile(slot), 0);
  // The slot shows no handle although the lock is still held, so handle == -1 does not mean that
  // the file is free for others.
  EXPECT_EQ(g_file_slots[slot].handle, -1);

  // Opened through the platform layer with a record of its own, so this opener stands apart from
  // the slots.
  platform::OpenFileRecord other{};
  EXPECT_EQ(platform::OpenFileByName(path.c_str(), &other, kUpdateStyle), platform::kNoFile);
  const platform::FileHandle reader = platform::OpenFileByName(
      path.c_str(), &other, platform::kOpenRead | platform::kShareDenyNone);
  EXPECT_GE(reader, 0) << "readers that deny nothing may still open it";
  if (reader >= 0) platform::CloseFile(reader);

  // The path kept for the slot now leads nowhere. The read below can succeed only if the file is
  // reached by something other than its name.
  ASSERT_EQ(std::rename(path.c_str(), Path("moved.db").c_str()), 0);
  const PageBuffer* page = ReadPage(slot, 1, why);
  ASSERT_NE(page, nullptr);
  // Bytes 3072 to 6143 of the two-page image, which is page 1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->image), kPageSize),
            FilePages(2).substr(kPageSize, kPageSize));
  EXPECT_NE(CloseFileSlot(slot, kKeepOnClose, why), nullptr);

  // Once closed, the lock is gone.
  const platform::FileHandle writer =
      platform::OpenFileByName(Path("moved.db").c_str(), &other, kUpdateStyle);
  EXPECT_GE(writer, 0);
  if (writer >= 0) platform::CloseFile(writer);
}

TEST_F(FileSlotParkedTest, ReopenFailsWhenTheOpenFails) {
  ExpectParkedFileUnusable(ReopenBlock::kOpenFails);
}

// ---------------------------------------------------------------------------
// Closing and syncing

TEST_F(FileSlotTest, CloseDropsEveryBufferAndFreesTheSlot) {
  struct Case {
    int32_t mode;
    bool deletes;
  };
  // One mode that deletes and three that do not. In all four, dirty buffers are dropped and the
  // slot is freed.
  const Case cases[] = {{kDeleteOnClose, true}, {0x22, false}, {0x42, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string path = Path("f.db");
    const int32_t slot = OpenFileSlot(path.c_str(), kCreateStyle, why);
    ASSERT_GE(slot, 0);
    // Two writes and three reads, so the two counts cannot be mistaken.
    for (int32_t n : {0, 1}) {
      PageBuffer* written = NewPageBuffer(slot, n);
      ASSERT_NE(written, nullptr);
      Fill(written, PageBytes(n));
      ASSERT_EQ(WritePage(written, why), n);
    }
    // Page 0 is read twice to get a third buffer, as each read takes one of its own.
    for (int32_t n : {0, 1, 0}) ASSERT_NE(ReadPage(slot, n, why), nullptr);
    // The head is the buffer read last, a second copy of page 0. It is changed but never written,
    // so PageBytes(20) must not turn up in the file.
    MarkDirty(g_file_slots[slot].chain, nullptr);
    Fill(g_file_slots[slot].chain, PageBytes(20));
    PageBuffer* fresh = NewPageBuffer(slot, 2);
    ASSERT_NE(fresh, nullptr);
    Fill(fresh, PageBytes(21));
    const size_t chain_length = ChainOf(slot).size();
    // Two written, three read and one new buffer; WritePage does not release what it writes.
    ASSERT_EQ(chain_length, 6u);
    const int32_t pooled = PooledBufferCount();
    const int fd = g_file_slots[slot].handle;

    platform::ResetFaultCounts();
    const FileCounters* counters = CloseFileSlot(slot, c.mode, why);
    ASSERT_NE(counters, nullptr);
    EXPECT_EQ(counters->read_count, 3);
    EXPECT_EQ(counters->write_count, 2);
    EXPECT_EQ(platform::FaultCount(platform::kFaultWrite), 0) << "dirty buffers are dropped";
    // All six buffers go to the pool, whether clean or dirty.
    EXPECT_EQ(PooledBufferCount(), pooled + static_cast<int32_t>(chain_length));
    EXPECT_EQ(g_file_slots[slot].record, nullptr);
    EXPECT_EQ(g_file_slots[slot].handle, -1);
    EXPECT_EQ(g_file_slots[slot].chain, nullptr);
    EXPECT_TRUE(IsClosedDescriptor(fd));
    if (c.deletes) {
      EXPECT_FALSE(FileExists(path));
    } else {
      // Only the two explicit writes count: pages 0 and 1 as stored, and no page 2.
      EXPECT_EQ(ReadWholeFile(path), FilePages(2));
    }
  }
}

TEST_F(FileSlotTest, CountsStartAgainWithEachOpen) {
  const int32_t slot = OpenWithPages("f.db", 2);
  ASSERT_GE(slot, 0);
  ASSERT_NE(ReadPage(slot, 0, why), nullptr);
  ASSERT_NE(ReadPage(slot, 1, why), nullptr);
  PageBuffer* written = NewPageBuffer(slot, 1);
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(WritePage(written, why), 1);
  const FileCounters* counters = CloseFileSlot(slot, kKeepOnClose, why);
  ASSERT_NE(counters, nullptr);
  EXPECT_EQ(counters->read_count, 2);
  EXPECT_EQ(counters->write_count, 1);

  // The same slot is taken again, so counts left over from the first use would show as 3 reads and
  // 1 write.
  ASSERT_EQ(OpenFileSlot(Path("f.db").c_str(), kUpdateStyle, why), slot);
  ASSERT_NE(ReadPage(slot, 0, why), nullptr);
  counters = CloseFileSlot(slot, kKeepOnClose, why);
  ASSERT_NE(counters, nullptr);
  EXPECT_EQ(counters->read_count, 1);
  EXPECT_EQ(counters->write_count, 0);
}

TEST_F(FileSlotTest, FailedDeletionStillFreesTheSlot) {
  const int32_t slot = OpenWithPages("f.db", 1);
  ASSERT_GE(slot, 0);
  // The file is removed behind the slot's back while it is open, so the close itself can work but
  // the deletion finds nothing to delete.
  ASSERT_EQ(std::remove(Path("f.db").c_str()), 0);
  // Here nullptr comes with a freed slot, in contrast to the failed re-open of a parked file,
  // where the slot stays occupied. A caller must look at the record to tell the two apart.
  EXPECT_EQ(CloseFileSlot(slot, kDeleteOnClose, why), nullptr);
  EXPECT_EQ(g_file_slots[slot].record, nullptr);
  EXPECT_EQ(g_file_slots[slot].handle, -1);
}

TEST_F(FileSlotTest, SyncReportsTheOutcome) {
  struct Case {
    const char* what;
    bool parked;
    bool inject;
    int32_t result;
  };
  const Case cases[] = {
      {"open file", false, false, 0},
      {"parked file", true, false, 0},
      {"sync fails", false, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t slot = OpenWithPages("f.db", 0);
    ASSERT_GE(slot, 0);
    PageBuffer* written = NewPageBuffer(slot, 0);
    ASSERT_NE(written, nullptr);
    ASSERT_EQ(WritePage(written, why), 0);
    if (c.parked) {
      ASSERT_EQ(ParkFile(slot), 0);
    }
    platform::FaultPlan plan;
    if (c.inject) plan.fail_at[platform::kFaultSync] = 1;
    // Armed in every case, even with an empty plan, so that the sync count covers only the call
    // that follows.
    platform::ArmFaults(plan);
    EXPECT_EQ(SyncFileSlot(slot, why), c.result);
    // One sync per call, also when it fails: there is no retry.
    EXPECT_EQ(platform::FaultCount(platform::kFaultSync), 1);
    platform::DisarmFaults();
    // A failed sync leaves the file open, and a parked one has been re-opened to be synced, so the
    // close below works in all three cases.
    EXPECT_GE(g_file_slots[slot].handle, 0);
    ASSERT_NE(CloseFileSlot(slot, kKeepOnClose, why), nullptr);
  }
}

}  // namespace
}  // namespace vrn
