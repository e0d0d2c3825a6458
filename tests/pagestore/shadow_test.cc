// Shadow paging: header choice, copy-on-write, the free and pending lists,
// commit and discard, and what an open does with a damaged header.
#include "pagestore/shadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tests/support/directory_db.h"
#include "tests/support/failure_cause.h"
#include "tests/support/page_file.h"
#include "tests/support/pagestore_fixture.h"

namespace {

using testing_support::AuditPageAccounting;
using testing_support::DirectoryDb;
using testing_support::FileExists;
using testing_support::PageFile;
using testing_support::ReadFreeList;
using testing_support::ReadWholeFile;
using testing_support::SnapshotDirectoryFile;
using testing_support::WriteWholeFile;

class ShadowTest : public testing_support::PageStoreTest {
 protected:
  // Creates a committed file whose root lists `pages` data pages.
  std::string MakeFile(const std::string& name, int pages) {
    std::string path = dir_.File(name);
    DirectoryDb db;
    EXPECT_TRUE(db.Open(path, vrn::kOpenModeCreate));
    for (int i = 0; i < pages; ++i) EXPECT_TRUE(db.AddPage(100 + i));
    EXPECT_TRUE(db.Close(vrn::kCloseCommit));
    return path;
  }

  void ExpectAccounted(const std::string& path) {
    const auto snapshot = SnapshotDirectoryFile(path);
    ASSERT_TRUE(snapshot.valid);
    EXPECT_EQ(AuditPageAccounting(PageFile::Load(path), snapshot.live_pages), "");
  }

  // Pops the whole free list of an update cycle: every number AllocatePage
  // hands out before the file would grow.
  std::vector<int32_t> DrainByAllocation(int32_t slot) {
    std::vector<int32_t> numbers;
    while (true) {
      const int32_t growth = vrn::g_shadow[slot].next_unused_page;
      const int32_t n = vrn::AllocatePage(slot, why);
      if (n == growth || n < 0) break;
      numbers.push_back(n);
    }
    return numbers;
  }
};

TEST_F(ShadowTest, NewFileAfterFirstCommitHasPageZeroCurrent) {
  const std::string path = dir_.File("new.db");
  vrn::PageBuffer* root = nullptr;
  const int32_t slot = vrn::ShadowOpen(path.c_str(), vrn::kOpenModeCreate, &root, why);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(vrn::PageNumberOf(root), 2);
  {
    // Before the commit the file holds page 1 only (stamp 2) and no magic.
    const PageFile before = PageFile::Load(path);
    EXPECT_EQ(before.page_count(), 2);
    EXPECT_EQ(before.Generation(1), 2);
    EXPECT_FALSE(before.HasMagic(0));
    EXPECT_FALSE(before.HasMagic(1));
  }
  ASSERT_NE(vrn::ShadowClose(slot, vrn::kCloseCommit, root, why), nullptr);

  const PageFile file = PageFile::Load(path);
  EXPECT_EQ(file.page_count(), 3);
  EXPECT_TRUE(file.HasMagic(0));
  EXPECT_EQ(file.Generation(0), 3);
  EXPECT_EQ(file.Word(0, vrn::kHeaderNextUnused), 3);
  EXPECT_EQ(file.Word(0, vrn::kHeaderRoot), 2);
  EXPECT_EQ(file.Word(0, vrn::kHeaderFreeTop), 0);
  EXPECT_EQ(file.Word(0, vrn::kHeaderFreeCount), 7);
  EXPECT_FALSE(file.HasMagic(1));
  EXPECT_EQ(file.Generation(1), 2);
  EXPECT_EQ(file.CurrentHeader(), 0);

  // The next open chooses page 0; its commit writes page 1 with generation 4.
  const int32_t again = vrn::ShadowOpen(path.c_str(), 0x22, &root, why);
  ASSERT_GE(again, 0);
  EXPECT_EQ(vrn::g_shadow[again].header_to_write, 1);
  EXPECT_EQ(vrn::g_shadow[again].generation, 4);
  ASSERT_NE(vrn::ShadowClose(again, vrn::kCloseCommit, root, why), nullptr);
  const PageFile second = PageFile::Load(path);
  EXPECT_TRUE(second.HasMagic(1));
  EXPECT_EQ(second.Generation(1), 4);
  EXPECT_EQ(second.CurrentHeader(), 1);
  EXPECT_EQ(second.Page(0), file.Page(0));  // the older header is untouched
}

// Builds a file whose two headers carry the given generations and different
// roots, and tells which root an open takes.
struct HeaderChoiceCase {
  int32_t generation0;
  int32_t generation1;
  int32_t expected_current;
};

class HeaderChoiceTest : public ShadowTest,
                         public ::testing::WithParamInterface<HeaderChoiceCase> {};

TEST_P(HeaderChoiceTest, ChoosesByGeneration) {
  const HeaderChoiceCase c = GetParam();
  std::string image(4 * vrn::kPageSize, '\0');
  auto set_word = [&](int32_t page, int32_t index, int32_t value) {
    vrn::SetPageWord(reinterpret_cast<uint8_t*>(image.data()) + page * vrn::kPageSize, index,
                     value);
  };
  for (int32_t header = 0; header < 2; ++header) {
    image.replace(header * vrn::kPageSize, 8, "DbMagic1");
    set_word(header, vrn::kHeaderNextUnused, 4);
    set_word(header, vrn::kHeaderRoot, 2 + header);  // header 0 -> root 2, header 1 -> root 3
    set_word(header, vrn::kHeaderFreeTop, header);
    set_word(header, vrn::kHeaderFreeCount, 7);
    set_word(header, 767, header == 0 ? c.generation0 : c.generation1);
  }
  const std::string path = dir_.File("headers.db");
  WriteWholeFile(path, image);

  for (int32_t mode : {vrn::kOpenModeReadOnly, 0x22}) {
    vrn::PageBuffer* root = nullptr;
    const int32_t slot = vrn::ShadowOpen(path.c_str(), mode, &root, why);
    ASSERT_GE(slot, 0) << "mode " << mode;
    EXPECT_EQ(vrn::PageNumberOf(root), 2 + c.expected_current);
    EXPECT_EQ(vrn::g_shadow[slot].header_to_write, 1 - c.expected_current);
    ASSERT_NE(vrn::ShadowClose(slot, vrn::kCloseDiscard, root, why), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, HeaderChoiceTest,
                         ::testing::Values(HeaderChoiceCase{5, 0, 1}, HeaderChoiceCase{3, 2, 0},
                                           HeaderChoiceCase{2, 3, 1}, HeaderChoiceCase{4, 4, 1},
                                           HeaderChoiceCase{0, 0, 1}, HeaderChoiceCase{-1, -5, 0},
                                           HeaderChoiceCase{7, -2, 0}, HeaderChoiceCase{-2, 7, 1}));

TEST_F(ShadowTest, CommitsWithoutChangeAlternateHeadersAndCarryTheFreeList) {
  // Pages freed in one cycle are pending; after its commit they form the free
  // list, which each unchanged commit carries into the other header page.
  const std::string path = MakeFile("alternate.db", 12);
  DirectoryDb db;
  ASSERT_TRUE(db.Open(path, 0x22));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(db.FreeDataPage(0));
  ASSERT_TRUE(db.Close(vrn::kCloseCommit));
  const PageFile first = PageFile::Load(path);
  std::vector<int32_t> free_numbers = ReadFreeList(first).entries;
  std::sort(free_numbers.begin(), free_numbers.end());
  ASSERT_GE(free_numbers.size(), 5u);
  ExpectAccounted(path);

  int32_t current = first.CurrentHeader();
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(db.Open(path, 0x22));
    ASSERT_TRUE(db.Close(vrn::kCloseCommit));
    const PageFile file = PageFile::Load(path);
    EXPECT_EQ(file.CurrentHeader(), 1 - current) << "round " << round;
    current = file.CurrentHeader();
    std::vector<int32_t> carried = ReadFreeList(file).entries;
    std::sort(carried.begin(), carried.end());
    EXPECT_EQ(carried, free_numbers) << "round " << round;
    ExpectAccounted(path);
  }
}

TEST_F(ShadowTest, PageChangedTwiceMovesOnceAndIsChangedInPlaceAfter) {
  const std::string path = MakeFile("cow.db", 3);
  DirectoryDb db;
  ASSERT_TRUE(db.Open(path, 0x22));
  const int32_t committed = db.entry(1);
  vrn::PageBuffer* page = vrn::ReadPage(db.slot, committed, why);
  ASSERT_NE(page, nullptr);
  const int32_t pending_before = vrn::g_shadow[db.slot].pending_count;

  ASSERT_EQ(vrn::MakeWritable(page, why), page);
  const int32_t moved = vrn::PageNumberOf(page);
  EXPECT_NE(moved, committed);
  EXPECT_EQ(vrn::StampOf(page), vrn::g_shadow[db.slot].generation);
  EXPECT_EQ(page->dirty, 1);
  EXPECT_EQ(vrn::g_shadow[db.slot].pending_count, pending_before + 1);
  EXPECT_EQ(vrn::PageWord(vrn::g_shadow[db.slot].pending_page->image, pending_before), committed);

  ASSERT_EQ(vrn::MakeWritable(page, why), page);
  EXPECT_EQ(vrn::PageNumberOf(page), moved);
  EXPECT_EQ(vrn::g_shadow[db.slot].pending_count, pending_before + 1);
  vrn::ReleasePage(page);
  ASSERT_TRUE(db.Close(vrn::kCloseDiscard));
}

TEST_F(ShadowTest, PageFreedInItsOwnCycleIsAllocatedNext) {
  const std::string path = MakeFile("reuse.db", 2);
  DirectoryDb db;
  ASSERT_TRUE(db.Open(path, 0x22));
  vrn::PageBuffer* first = vrn::AllocateNewPage(db.slot, why);
  vrn::PageBuffer* second = vrn::AllocateNewPage(db.slot, why);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const int32_t first_number = vrn::PageNumberOf(first);
  const int32_t second_number = vrn::PageNumberOf(second);

  // The free-list page still belongs to the committed state: instead of being
  // changed in place it moves to the first freed page.
  ASSERT_EQ(vrn::FreePage(first, why), first_number);
  EXPECT_EQ(vrn::PageNumberOf(vrn::g_shadow[db.slot].free_page), first_number);
  // Now the list page is this cycle's: the next freed page is an entry and is
  // the next one handed out.
  ASSERT_EQ(vrn::FreePage(second, why), second_number);
  EXPECT_EQ(vrn::AllocatePage(db.slot, why), second_number);

  // A page of the committed state, freed, is only pending: not handed out.
  vrn::PageBuffer* old = vrn::ReadPage(db.slot, db.entry(0), why);
  ASSERT_NE(old, nullptr);
  const int32_t old_number = vrn::PageNumberOf(old);
  ASSERT_EQ(vrn::FreePage(old, why), old_number);
  EXPECT_NE(vrn::AllocatePage(db.slot, why), old_number);
  ASSERT_TRUE(db.Close(vrn::kCloseDiscard));
}

class SpillTest : public ShadowTest, public ::testing::WithParamInterface<int> {};

// The parameter is the number of empty commits before the spilling cycle, so
// that the pending list spills once into header page 1 and once into header
// page 0 (whose number, as the link word of the next list page, reads like the
// bottom marker).
TEST_P(SpillTest, MoreThan766PendingNumbersSpillIntoTheOlderHeader) {
  const std::string path = dir_.File("spill.db");
  // Two directory files would be needed for 800 listed pages; a plain cycle
  // that allocates 800 pages (written, not listed) does as well.
  std::vector<int32_t> made;
  {
    DirectoryDb db;
    ASSERT_TRUE(db.Open(path, vrn::kOpenModeCreate));
    for (int i = 0; i < 800; ++i) {
      vrn::PageBuffer* page = vrn::AllocateNewPage(db.slot, why);
      ASSERT_NE(page, nullptr);
      made.push_back(vrn::WriteAndRelease(page, why));
    }
    ASSERT_TRUE(db.Close(vrn::kCloseCommit));
    for (int i = 0; i < GetParam(); ++i) {
      ASSERT_TRUE(db.Open(path, 0x22));
      ASSERT_TRUE(db.Close(vrn::kCloseCommit));
    }
  }
  const PageFile committed = PageFile::Load(path);
  const int32_t older = 1 - committed.CurrentHeader();
  EXPECT_EQ(older, GetParam() == 0 ? 1 : 0);
  const std::string older_before = committed.Page(older);

  DirectoryDb db;
  ASSERT_TRUE(db.Open(path, 0x22));
  for (size_t i = 0; i < made.size(); ++i) {
    vrn::PageBuffer* page = vrn::ReadPage(db.slot, made[i], why);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(vrn::FreePage(page, why), made[i]);
    // Words 7 to 766 of the first pending page take 760 numbers; the 760th
    // push spills it into the older header's place on disk.
    const int32_t pending_top = vrn::PageNumberOf(vrn::g_shadow[db.slot].pending_page);
    if (i == 758) {
      EXPECT_EQ(pending_top, older);
    } else if (i == 759) {
      EXPECT_GT(pending_top, 1);
    }
  }
  EXPECT_GT(vrn::PageNumberOf(vrn::g_shadow[db.slot].pending_page), 1);
  {
    // The older header now holds the bottom of the pending list, with its old
    // magic state and generation, so it stays the older header.
    const PageFile during = PageFile::Load(path);
    EXPECT_EQ(during.CurrentHeader(), committed.CurrentHeader());
    EXPECT_EQ(during.Generation(older), committed.Generation(older));
    EXPECT_EQ(during.Word(older, 7), made[0]);
    EXPECT_EQ(during.Word(older, 766), made[759]);
    EXPECT_NE(during.Page(older), older_before);
  }
  ASSERT_TRUE(db.Close(vrn::kCloseCommit));

  const PageFile file = PageFile::Load(path);
  EXPECT_EQ(file.CurrentHeader(), older);
  EXPECT_TRUE(file.HasMagic(older));
  EXPECT_GT(file.Word(older, vrn::kHeaderFreeTop), 1);
  const auto list = ReadFreeList(file);
  ASSERT_EQ(list.error, "");
  std::set<int32_t> free_set(list.entries.begin(), list.entries.end());
  EXPECT_EQ(free_set, std::set<int32_t>(made.begin(), made.end()));
  ExpectAccounted(path);

  // The next cycle hands all 800 out again before the file grows.
  ASSERT_TRUE(db.Open(path, 0x22));
  std::vector<int32_t> handed = DrainByAllocation(db.slot);
  EXPECT_EQ(std::set<int32_t>(handed.begin(), handed.end()), free_set);
  EXPECT_EQ(handed.size(), made.size());
  ASSERT_TRUE(db.Close(vrn::kCloseDiscard));
}

INSTANTIATE_TEST_SUITE_P(OlderHeader, SpillTest, ::testing::Values(0, 1));

TEST_F(ShadowTest, CloseModesDecideWhatHappensToTheFile) {
  struct Case {
    int32_t open_mode;
    int32_t close_mode;
    bool exists_after;
    bool unchanged;
  };
  const Case cases[] = {
      {vrn::kOpenModeCreate, vrn::kCloseDiscard, false, false},
      {vrn::kOpenModeCreate, vrn::kCloseDelete, false, false},
      {vrn::kOpenModeCreate, 0, false, false},  // never committed: nothing to keep
      {0x22, vrn::kCloseDiscard, true, true},
      {0x22, vrn::kCloseDelete, false, false},
      {0x22, 7, true, true},
      {vrn::kOpenModeReadOnly, vrn::kCloseCommit, true, true},
  };
  for (const Case& c : cases) {
    const std::string path = MakeFile("modes.db", 4);
    const std::string before = ReadWholeFile(path);
    const auto committed = SnapshotDirectoryFile(path);
    DirectoryDb db;
    ASSERT_TRUE(db.Open(path, c.open_mode));
    if (c.open_mode != vrn::kOpenModeReadOnly) {
      ASSERT_TRUE(db.AddPage(7));
      ASSERT_TRUE(db.ModifyPage(0, 8));
    }
    EXPECT_TRUE(db.Close(c.close_mode));
    EXPECT_EQ(FileExists(path), c.exists_after) << c.open_mode << "/" << c.close_mode;
    if (c.unchanged) {
      // Pages written in a discarded cycle lie outside the committed state.
      EXPECT_EQ(SnapshotDirectoryFile(path), committed);
      const PageFile now = PageFile::Load(path);
      const PageFile then{before};
      EXPECT_EQ(now.Page(0), then.Page(0));
      EXPECT_EQ(now.Page(1), then.Page(1));
    }
    if (c.open_mode == vrn::kOpenModeReadOnly) {
      EXPECT_EQ(ReadWholeFile(path), before);
    }
    std::remove(path.c_str());
  }
}

TEST_F(ShadowTest, CreatedThenCommittedFileReopensEmpty) {
  const std::string path = MakeFile("empty.db", 0);
  DirectoryDb db;
  ASSERT_TRUE(db.Open(path, 0x22));
  EXPECT_EQ(db.count(), 0);
  EXPECT_EQ(DrainByAllocation(db.slot).size(), 0u);
  ASSERT_TRUE(db.Close(vrn::kCloseDiscard));
}

TEST_F(ShadowTest, ParkedFileIsReopenedForUpdate) {
  const std::string path = MakeFile("park.db", 3);
  for (int32_t mode : {0x22, vrn::kOpenModeReadOnly}) {
    DirectoryDb db;
    ASSERT_TRUE(db.Open(path, mode));
    ASSERT_EQ(vrn::ParkFile(db.slot), 0);
    EXPECT_EQ(vrn::g_file_slots[db.slot].handle, -1);
    vrn::PageBuffer* page = vrn::ReadPage(db.slot, db.entry(0), why);
    ASSERT_NE(page, nullptr) << "mode " << mode;
    // The re-opened handle can write, whatever the first open's style was.
    vrn::MarkDirty(page, nullptr);
    const int32_t number = vrn::PageNumberOf(page);
    if (mode == vrn::kOpenModeReadOnly) {
      EXPECT_EQ(vrn::WritePage(page, why), number);
      vrn::ReleasePage(page);
      ASSERT_TRUE(db.Close(vrn::kCloseCommit));
    } else {
      vrn::ReleasePage(page);
      ASSERT_TRUE(db.AddPage(55));
      ASSERT_EQ(vrn::ParkFile(db.slot), 0);
      ASSERT_TRUE(db.Close(vrn::kCloseCommit));  // commit re-opens the parked file
      EXPECT_EQ(SnapshotDirectoryFile(path).data_images.size(), 4u);
    }
  }
}

TEST_F(ShadowTest, SeventeenthOpenIsRefused) {
  std::vector<DirectoryDb> open(16);
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(open[i].Open(dir_.File('f' + std::to_string(i)), vrn::kOpenModeCreate));
    EXPECT_EQ(open[i].slot, i);
  }
  why = vrn::Failure::kNone;
  vrn::PageBuffer* root = nullptr;
  EXPECT_EQ(vrn::ShadowOpen(dir_.File("f16").c_str(), vrn::kOpenModeCreate, &root, why), -1);
  EXPECT_EQ(why, vrn::Failure::kNone);
  EXPECT_FALSE(FileExists(dir_.File("f16")));
  for (auto& db : open) ASSERT_TRUE(db.Close(vrn::kCloseDiscard));
}

// Damaged headers: each open must fail cleanly, never read or write outside a
// page. Word offsets refer to the current header (page 0 of a file committed
// once).
struct HeaderDamage {
  const char* name;
  int32_t word;
  int32_t value;
  bool fails_read_only;  // read-only opens check only the magic and the root
};

class DamagedHeaderTest : public ShadowTest, public ::testing::WithParamInterface<HeaderDamage> {};

TEST_P(DamagedHeaderTest, OpenFails) {
  const HeaderDamage d = GetParam();
  const std::string path = MakeFile("damaged.db", 3);
  PageFile file = PageFile::Load(path);
  const int32_t header = file.CurrentHeader();
  vrn::SetPageWord(reinterpret_cast<uint8_t*>(file.bytes.data()) + header * vrn::kPageSize, d.word,
                   d.value);
  WriteWholeFile(path, file.bytes);
  const std::string before = ReadWholeFile(path);
  for (int32_t mode : {0x22, vrn::kOpenModeReadOnly}) {
    vrn::PageBuffer* root = nullptr;
    const int32_t slot = vrn::ShadowOpen(path.c_str(), mode, &root, why);
    if (mode == 0x22 || d.fails_read_only) {
      EXPECT_EQ(slot, -1) << d.name << " mode " << mode;
    }
    if (slot >= 0) vrn::ShadowClose(slot, vrn::kCloseDiscard, root, why);
    EXPECT_EQ(vrn::g_file_slots[0].record, nullptr);  // the slot is free again
  }
  EXPECT_EQ(ReadWholeFile(path), before);
}

INSTANTIATE_TEST_SUITE_P(Words, DamagedHeaderTest,
                         ::testing::Values(HeaderDamage{"magic", 0, 0x614d6245, true},
                                           HeaderDamage{"next_unused_zero", 2, 0, true},
                                           HeaderDamage{"next_unused_negative", 2, -5, true},
                                           HeaderDamage{"next_unused_below_root", 2, 2, true},
                                           HeaderDamage{"next_unused_huge", 2, 0x7FFFFFFF, true},
                                           HeaderDamage{"root_header0", 3, 0, true},
                                           HeaderDamage{"root_header1", 3, 1, true},
                                           HeaderDamage{"root_negative", 3, -3, true},
                                           HeaderDamage{"root_past_next_unused", 3, 100, true},
                                           HeaderDamage{"free_top_negative", 4, -1, false},
                                           HeaderDamage{"free_top_past_end", 4, 1000, false},
                                           HeaderDamage{"free_top_is_root", 4, 2, false},
                                           HeaderDamage{"free_count_zero", 5, 0, false},
                                           HeaderDamage{"free_count_in_header_fields", 5, 6, false},
                                           HeaderDamage{"free_count_past_page", 5, 768, false},
                                           HeaderDamage{"free_count_negative", 5, -1, false},
                                           HeaderDamage{"generation_at_limit", 767, 0x7FFFFFFF,
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShadowTest, ShortOrForeignFilesAreNotDatabases) {
  const std::string cases[] = {
      std::string(), std::string("hello, world\n"), std::string(vrn::kPageSize + 100, 'x'),
      std::string(2 * vrn::kPageSize, '\0'), std::string(4 * vrn::kPageSize, '\x7f')};
  for (const std::string& bytes : cases) {
    const std::string path = dir_.File("foreign.db");
    WriteWholeFile(path, bytes);
    for (int32_t mode : {0x22, vrn::kOpenModeReadOnly}) {
      vrn::PageBuffer* root = nullptr;
      EXPECT_EQ(vrn::ShadowOpen(path.c_str(), mode, &root, why), -1) << bytes.size();
    }
    EXPECT_EQ(ReadWholeFile(path), bytes);
  }
}

// A root that the header names but the file does not hold.
TEST_F(ShadowTest, RootPastTheEndOfTheFileIsRefused) {
  const std::string path = MakeFile("short.db", 0);
  PageFile file = PageFile::Load(path);
  const int32_t header = file.CurrentHeader();
  auto* image = reinterpret_cast<uint8_t*>(file.bytes.data()) + header * vrn::kPageSize;
  vrn::SetPageWord(image, vrn::kHeaderNextUnused, 50);
  vrn::SetPageWord(image, vrn::kHeaderRoot, 40);
  WriteWholeFile(path, file.bytes);
  vrn::PageBuffer* root = nullptr;
  EXPECT_EQ(vrn::ShadowOpen(path.c_str(), 0x22, &root, why), -1);
}

// Damaged list pages: the operation that meets them fails with "Vrn file
// corrupted" instead of handing out a header or a page outside the file.
TEST_F(ShadowTest, DamagedFreeListEntriesAreCorruption) {
  struct Case {
    const char* name;
    int32_t entry;
  };
  const Case cases[] = {{"header0", 0}, {"header1", 1}, {"past_end", 5000}, {"negative", -9}};
  for (const Case& c : cases) {
    const std::string path = MakeFile("list.db", 6);
    {
      DirectoryDb db;
      ASSERT_TRUE(db.Open(path, 0x22));
      ASSERT_TRUE(db.FreeDataPage(0));
      ASSERT_TRUE(db.FreeDataPage(0));
      ASSERT_TRUE(db.Close(vrn::kCloseCommit));
    }
    PageFile file = PageFile::Load(path);
    const int32_t header = file.CurrentHeader();
    ASSERT_LE(file.Word(header, vrn::kHeaderFreeTop), 1);
    const int32_t top_index = file.Word(header, vrn::kHeaderFreeCount) - 1;
    ASSERT_GE(top_index, 7);
    vrn::SetPageWord(reinterpret_cast<uint8_t*>(file.bytes.data()) + header * vrn::kPageSize,
                     top_index, c.entry == 0 ? 0x10000000 : c.entry);
    if (c.entry == 0) {
      // An entry 0 would read as the bottom marker; use it at the top instead.
      vrn::SetPageWord(reinterpret_cast<uint8_t*>(file.bytes.data()) + header * vrn::kPageSize,
                       top_index, 0x7FFFFFF0);
    }
    WriteWholeFile(path, file.bytes);

    DirectoryDb db;
    ASSERT_TRUE(db.Open(path, 0x22)) << c.name;
    why = vrn::Failure::kNone;
    EXPECT_EQ(vrn::AllocatePage(db.slot, why), -1) << c.name;
    EXPECT_EQ(why, vrn::Failure::kFileCorrupted) << c.name;
    ASSERT_TRUE(db.Close(vrn::kCloseDiscard));
    std::remove(path.c_str());
  }
}

// An overflow page of the free list that links to itself: a cycle that would
// hand out the same pages forever ends in "Vrn file corrupted".
TEST_F(ShadowTest, CyclicFreeListEndsInCorruption) {
  const std::string path = dir_.File("cycle.db");
  std::vector<int32_t> made;
  {
    DirectoryDb db;
    ASSERT_TRUE(db.Open(path, vrn::kOpenModeCreate));
    for (int i = 0; i < 800; ++i) {
      vrn::PageBuffer* page = vrn::AllocateNewPage(db.slot, why);
      ASSERT_NE(page, nullptr);
      made.push_back(vrn::WriteAndRelease(page, why));
    }
    ASSERT_TRUE(db.Close(vrn::kCloseCommit));
    ASSERT_TRUE(db.Open(path, 0x22));
    for (int32_t n : made) ASSERT_EQ(vrn::FreePage(vrn::ReadPage(db.slot, n, why), why), n);
    ASSERT_TRUE(db.Close(vrn::kCloseCommit));
  }
  PageFile file = PageFile::Load(path);
  const int32_t header = file.CurrentHeader();
  const int32_t top = file.Word(header, vrn::kHeaderFreeTop);
  ASSERT_GT(top, 1);
  // A full overflow page of valid entries whose link names itself.
  auto* top_image = reinterpret_cast<uint8_t*>(file.bytes.data()) + top * vrn::kPageSize;
  vrn::SetPageWord(top_image, 0, top);
  for (int32_t i = 1; i < 767; ++i) vrn::SetPageWord(top_image, i, made[i]);
  WriteWholeFile(path, file.bytes);
  const std::string before = ReadWholeFile(path);

  DirectoryDb db;
  ASSERT_TRUE(db.Open(path, 0x22));
  int32_t handed = 0;
  while (vrn::AllocatePage(db.slot, why) >= 0 && handed < 100000) ++handed;
  EXPECT_LT(handed, 100000);
  EXPECT_EQ(why, vrn::Failure::kFileCorrupted);
  ASSERT_TRUE(db.Close(vrn::kCloseDiscard));

  // The commit's drain meets the same cycle and fails; the file is unchanged
  // in its committed pages.
  ASSERT_TRUE(db.Open(path, 0x22));
  EXPECT_FALSE(db.Close(vrn::kCloseCommit));
  const PageFile after = PageFile::Load(path);
  const PageFile then{before};
  EXPECT_EQ(after.Page(header), then.Page(header));
  EXPECT_EQ(after.CurrentHeader(), header);
}

}  // namespace
