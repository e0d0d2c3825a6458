// Shadow paging over the file slots: header pages, the free and pending lists,
// copy-on-write, commit and discard.
//
// Header page (page 0 or 1), 32-bit little-endian words:
//
//   WORD     BYTES       FIELD
//   0-1      0-7         magic "DbMagic1", no terminator
//   2        8-11        next unused page: the file grows from here
//   3        12-15       root page number
//   4        16-19       top page of the free list; the header's own number (0
//                        or 1) when the whole list lies in this header page
//   5        20-23       free count: words in use in the top free-list page
//   6        24-27       0, the bottom marker of the free list
//   7-766    28-3067     free page numbers, oldest first, up to the free count
//   767      3068-3071   generation
//
// Current header: page 1, unless page 0's generation is greater (signed) and
// page 1's is not 0. The other one is the older header; the commit rewrites it.
//
// Lists (free and pending) are stacks of page numbers in chains of list pages;
// only the top page is held in a buffer. Every page below the top is full.
//
//   bottom page    laid out like a header page: words 0-5 header fields (or
//                  whatever they held), word 6 the marker 0, entries from 7
//   overflow page  word 0 links to the next lower page, words 1-766 entries,
//                  word 767 the generation stamp
//
// Pages 0 and 1 are never entries. A page stamped with the cycle's generation
// was written in this cycle: it may be changed in place and reused at once.
//
// Everything read from a header or list page is range-checked before use: the
// open fails ("Not a Vrn file", recorded by the caller) on an impossible header,
// and a list entry or link that cannot be right fails the operation with "Vrn
// file corrupted" instead of reading or writing outside a page or over a header.
#include "pagestore/shadow.h"

#include <cassert>
#include <cstring>

#include "pagestore/header_pages.h"

namespace vrn {

ShadowState g_shadow[kFileSlotCount];
bool g_pending_guard = false;

namespace {

// The largest page number a file may reach; page offsets stay within 64 bits
// and the counters never overflow.
constexpr int32_t kMaxPageNumber = 0x7FFFFFFE;

int32_t Word(const PageBuffer* buffer, int32_t index) { return PageWord(buffer->image, index); }
void SetWord(PageBuffer* buffer, int32_t index, int32_t value) {
  SetPageWord(buffer->image, index, value);
}

// A reusable page number must lie among the pages in use and not be a header.
bool IsPageInFile(const ShadowState& s, int32_t n) { return n >= 2 && n < s.next_unused_page; }

// A list page links to a lower list page in the file, or to the current header
// page holding the bottom of the list.
bool IsValidLink(const ShadowState& s, int32_t link) {
  return IsPageInFile(s, link) || link == 1 - s.header_to_write;
}

int32_t Corrupted(Failure& failure) {
  failure = Failure::kFileCorrupted;
  return -1;
}

// Reads the list page a link word names as the new top of the free list, which
// is full. Null on failure (the free list is left as it was).
PageBuffer* DescendFreeList(int32_t slot, int32_t link, Failure& failure) {
  ShadowState& s = g_shadow[slot];
  if (!IsValidLink(s, link) || s.list_descents_left <= 0) {
    Corrupted(failure);
    return nullptr;
  }
  PageBuffer* lower = ReadPage(slot, link, failure);
  if (lower == nullptr) return nullptr;
  --s.list_descents_left;
  return lower;
}

// Checks the current header's numbers before anything is taken from it.
bool IsSoundHeader(const PageBuffer* header, bool for_update) {
  const int32_t next_unused = Word(header, kHeaderNextUnused);
  const int32_t root = Word(header, kHeaderRoot);
  if (next_unused < 3 || next_unused > kMaxPageNumber) return false;
  if (root < 2 || root >= next_unused) return false;
  if (!for_update) return true;
  if (Word(header, kStampWord) == INT32_MAX) return false;  // no next generation
  const int32_t free_top = Word(header, kHeaderFreeTop);
  const int32_t free_count = Word(header, kHeaderFreeCount);
  if (free_count > kListFullCount) return false;
  if (free_top == 0 || free_top == 1) return free_count > kListBottomMarker;
  return free_top >= 2 && free_top < next_unused && free_top != root && free_count >= 1;
}

}  // namespace

int32_t AllocatePage(int32_t slot, Failure& failure) {
  ShadowState& s = g_shadow[slot];
  PageBuffer* top = s.free_page;
  const int32_t index = top != nullptr ? s.free_count - 1 : kListBottomMarker;
  const int32_t word = top != nullptr ? Word(top, index) : 0;

  // Word 0 of an overflow page is always its link, even when it names header
  // page 0: the bottom marker sits at word 6 of a bottom page.
  if (word == 0 && index > 0) {  // the bottom marker: the list is empty, the file grows
    if (s.next_unused_page > kMaxPageNumber) return -1;
    ++s.change_count;
    return s.next_unused_page++;
  }
  if (index > 0) {
    if (!IsPageInFile(s, word)) return Corrupted(failure);
    ++s.change_count;
    s.free_count = index;
    return word;
  }

  // Index 0 is the link word of an overflow page that is now empty; the next
  // lower page is full.
  PageBuffer* lower = DescendFreeList(slot, word, failure);
  if (lower == nullptr) return -1;
  ++s.change_count;
  if (StampOf(top) == s.generation) {
    // Written in this cycle: the emptied page itself is reused at once.
    s.free_page = lower;
    s.free_count = kListFullCount;
    return ReleasePage(top);
  }
  const int32_t result = Word(lower, kListFullCount - 1);
  if (!IsPageInFile(s, result)) {
    ReleasePage(lower);
    return Corrupted(failure);
  }
  s.free_page = lower;
  s.free_count = kListFullCount - 1;
  if (FreePage(top, failure) < 0) return -1;  // a page of the committed state: pending
  return result;
}

PageBuffer* AllocateNewPage(int32_t slot, Failure& failure) {
  // The buffer first: a number taken from the lists must not be left unused
  // when no memory can be had.
  PageBuffer* buffer = NewPageBuffer(slot, 0);
  if (buffer == nullptr) return nullptr;
  const int32_t n = AllocatePage(slot, failure);
  if (n < 0) {
    ReleasePage(buffer);
    return nullptr;
  }
  buffer->page_number = n;
  SetStamp(buffer, g_shadow[slot].generation);
  return buffer;
}

int32_t FreePage(PageBuffer* buffer, Failure& failure) {
  const int32_t slot = SlotOf(buffer);
  ShadowState& s = g_shadow[slot];
  const int32_t stamp = StampOf(buffer);
  const int32_t n = ReleasePage(buffer);
  ++s.change_count;
  if (n < 2) {  // a header page is never freed
    s.damaged = true;
    return Corrupted(failure);
  }
  const int32_t pushed =
      stamp == s.generation ? PushFree(slot, n, failure) : PushPending(slot, n, failure);
  if (pushed < 0) {
    s.damaged = true;
    return -1;
  }
  return n;
}

int32_t PushFree(int32_t slot, int32_t n, Failure& failure) {
  ShadowState& s = g_shadow[slot];
  PageBuffer* top = s.free_page;
  if (top == nullptr) return -1;  // the list was drained by a failed commit

  if (s.free_count == kListFullCount) {
    // The freed page itself becomes the new top page, linked to the full one.
    if (WritePage(top, failure) < 0) return -1;
    const int32_t old_top = ReleasePage(top);
    PageBuffer* fresh = NewPageBuffer(slot, n);  // takes the buffer just released
    if (fresh == nullptr) return -1;
    SetStamp(fresh, s.generation);
    SetWord(fresh, kListLinkWord, old_top);
    s.free_page = fresh;
    s.free_count = 1;
    ++s.list_descents_left;
    return 0;
  }
  if (StampOf(top) != s.generation) {
    // The committed state still holds this list page: move it to n instead of
    // changing it in place, and list its old number as pending.
    int32_t old_number = n;
    MarkDirty(top, &old_number);
    SetStamp(top, s.generation);
    return PushPending(slot, old_number, failure);
  }
  MarkDirty(top, nullptr);
  SetWord(top, s.free_count, n);
  ++s.free_count;
  return 0;
}

int32_t PushPending(int32_t slot, int32_t n, Failure& failure) {
  if (n == 0 || n == 1) return 0;
  ShadowState& s = g_shadow[slot];

  if (s.pending_count == kListFullCount - 1 && !g_pending_guard) {
    g_pending_guard = true;
    PageBuffer* fresh = AllocateNewPage(slot, failure);
    g_pending_guard = false;
    if (fresh == nullptr) return -1;
    PageBuffer* old = s.pending_page;
    if (s.pending_count == kListFullCount) {
      // The allocation itself listed a page and filled the old one.
      const int32_t old_number = WriteAndRelease(old, failure);
      if (old_number < 0) return -1;
      SetWord(fresh, kListLinkWord, old_number);
      s.pending_count = 1;
    } else {
      SetWord(old, kListFullCount - 1, n);
      const int32_t old_number = WriteAndRelease(old, failure);
      if (old_number < 0) return -1;
      n = old_number;  // stored next, as the link word
      s.pending_count = 0;
    }
    s.pending_page = fresh;
  }
  assert(s.pending_count < kListFullCount);
  SetWord(s.pending_page, s.pending_count, n);
  ++s.pending_count;
  return 0;
}

PageBuffer* MakeWritable(PageBuffer* buffer, Failure& failure) {
  const int32_t slot = SlotOf(buffer);
  ShadowState& s = g_shadow[slot];
  if (s.open_mode == kOpenModeReadOnly) return nullptr;  // no update cycle
  if (StampOf(buffer) == s.generation) {
    ++s.change_count;
    return MarkDirty(buffer, nullptr);
  }

  int32_t number = AllocatePage(slot, failure);
  if (number < 0) return nullptr;
  MarkDirty(buffer, &number);  // number now holds the page's old number
  SetStamp(buffer, s.generation);
  if (PushPending(slot, number, failure) < 0) {
    s.damaged = true;  // the old number is listed nowhere
    return nullptr;
  }
  return buffer;
}

namespace {

int32_t OpenNewFile(int32_t slot, PageBuffer** root, Failure& failure) {
  ShadowState& s = g_shadow[slot];
  PageBuffer* header0 = NewPageBuffer(slot, 0);
  PageBuffer* header1 = header0 ? NewPageBuffer(slot, 1) : nullptr;
  PageBuffer* root_page = header1 ? NewPageBuffer(slot, 2) : nullptr;
  if (root_page == nullptr) return -1;
  SetStamp(header0, 1);
  SetStamp(header1, 2);
  SetStamp(root_page, 3);
  s.generation = 3;
  s.next_unused_page = 3;
  s.free_page = header1;
  SetWord(header1, kListBottomMarker, 0);
  s.free_count = kListFirstEntry;
  if (WritePage(header1, failure) < 0) return -1;  // the file holds no magic yet
  s.pending_page = header0;
  SetWord(header0, kListBottomMarker, 0);
  s.pending_count = kListFirstEntry;
  s.list_descents_left = 3;
  *root = root_page;
  return 0;
}

// An open for update of an existing file.
int32_t OpenExistingFile(int32_t slot, PageBuffer** root, Failure& failure) {
  ShadowState& s = g_shadow[slot];
  PageBuffer* page0 = ReadPage(slot, 0, failure);
  PageBuffer* page1 = page0 ? ReadPage(slot, 1, failure) : nullptr;
  if (page1 == nullptr) return -1;
  const HeaderChoice choice = ChooseHeader(page0->image, true, page1->image, true);
  if (!choice.found()) return -1;
  PageBuffer* current = choice.page == 0 ? page0 : page1;
  PageBuffer* older = choice.page == 0 ? page1 : page0;
  s.header_to_write = 1 - choice.page;
  if (!IsSoundHeader(current, true)) return -1;
  // The root is a branch page: it may be kept and searched like the others.
  PageBuffer* root_page = ReadBranchPage(slot, Word(current, kHeaderRoot), failure);
  if (root_page == nullptr) return -1;

  s.next_unused_page = Word(current, kHeaderNextUnused);
  s.generation = StampOf(current) + 1;
  s.free_count = Word(current, kHeaderFreeCount);
  s.list_descents_left = s.next_unused_page / kListFullCount + 3;
  MarkDirty(older, nullptr);
  s.pending_page = older;
  const int32_t free_top = Word(current, kHeaderFreeTop);
  if (free_top > 1) {
    s.free_page = ReadPage(slot, free_top, failure);
    if (s.free_page == nullptr) return -1;
    ReleasePage(current);
  } else {
    s.free_page = current;
  }
  SetWord(older, kListBottomMarker, 0);
  s.pending_count = kListFirstEntry;
  *root = root_page;
  return 0;
}

// The current state for a read-only handle: the current header's numbers and
// its root page (in *root), with the handle's generation set to the header's.
// Every buffer it took is released again on failure.
int32_t ReadCurrentState(int32_t slot, PageBuffer** root, Failure& failure) {
  ShadowState& s = g_shadow[slot];
  PageBuffer* page0 = ReadPage(slot, 0, failure);
  PageBuffer* page1 = page0 ? ReadPage(slot, 1, failure) : nullptr;
  int32_t result = -1;
  if (page1 != nullptr) {
    const HeaderChoice choice = ChooseHeader(page0->image, true, page1->image, true);
    const PageBuffer* current = choice.page == 0 ? page0 : page1;
    if (!choice.found() || !IsSoundHeader(current, false)) {
      failure = Failure::kFileCorrupted;
    } else {
      PageBuffer* root_page = ReadBranchPage(slot, Word(current, kHeaderRoot), failure);
      if (root_page != nullptr) {
        s.header_to_write = 1 - choice.page;
        s.next_unused_page = Word(current, kHeaderNextUnused);
        s.generation = StampOf(current);
        *root = root_page;
        result = 0;
      }
    }
  }
  if (page1 != nullptr) ReleasePage(page1);
  if (page0 != nullptr) ReleasePage(page0);
  return result;
}

// The current state, taken again while a writer's commit moves the file on in
// the middle of the reads. -1 when it fails in a state that did not move.
int32_t TakeStateWhileCurrent(int32_t slot, PageBuffer** root, Failure& failure) {
  for (int32_t attempt = 0; attempt < kStateAttempts; ++attempt) {
    const int32_t before = CurrentGenerationOf(slot, failure);
    if (before == kNoGeneration) return -1;
    PageBuffer* taken = nullptr;
    const bool read = ReadCurrentState(slot, &taken, failure) == 0;
    const int32_t after = CurrentGenerationOf(slot, failure);
    if (read && after == g_shadow[slot].generation) {
      *root = taken;
      return 0;
    }
    if (read) ReleasePage(taken);
    // A failure in a state that did not move is the file's own, not a
    // writer's; and what cannot be read again cannot be vouched for.
    if (after == kNoGeneration || (!read && after == before)) return -1;
  }
  return -1;
}

// Moves every number of the free list onto the pending list, which then holds
// every page that is free in the new state. The free-list pages themselves go
// with them.
int32_t DrainFreeList(int32_t slot, Failure& failure) {
  ShadowState& s = g_shadow[slot];
  while (s.free_page != nullptr) {
    PageBuffer* top = s.free_page;
    const int32_t index = s.free_count - 1;
    const int32_t word = Word(top, index);
    if (word == 0 && index > 0) {  // the bottom marker: push the bottom page, then drop it
      if (PushPending(slot, PageNumberOf(top), failure) < 0) return -1;
      ReleasePage(s.free_page);
      s.free_page = nullptr;
      break;
    }
    if (index > 0) {
      if (!IsPageInFile(s, word)) return Corrupted(failure);
      s.free_count = index;
      if (PushPending(slot, word, failure) < 0) return -1;
      continue;
    }
    PageBuffer* lower = DescendFreeList(slot, word, failure);
    if (lower == nullptr) return -1;
    s.free_page = lower;
    s.free_count = kListFullCount;
    if (PushPending(slot, ReleasePage(top), failure) < 0) return -1;
  }
  return 0;
}

// Writes the new state: everything up to and including the new header. False
// when a step failed; the file then still holds its committed state.
bool WriteNewState(int32_t slot, PageBuffer* root, Failure& failure) {
  ShadowState& s = g_shadow[slot];
  if (root == nullptr) return false;
  // Page 1 with generation 0 stays current whatever page 0 holds: the new
  // header (generation 1, page 0) could never take effect.
  if (s.open_mode != kOpenModeCreate && s.header_to_write == 0 && s.generation == 1) {
    Corrupted(failure);
    return false;
  }
  if (DrainFreeList(slot, failure) < 0) return false;

  PageBuffer* header = s.pending_page;
  const int32_t pending_top = PageNumberOf(header);
  if (pending_top > 1) {
    // The list overflowed: its bottom was written to the older header page.
    if (WriteAndRelease(header, failure) < 0) return false;
    header = ReadPage(slot, s.header_to_write, failure);
    if (header == nullptr) return false;
    MarkDirty(header, nullptr);
  }
  SetWord(header, kHeaderFreeTop, pending_top);
  SetWord(header, kHeaderNextUnused, s.next_unused_page);
  SetWord(header, kHeaderFreeCount, s.pending_count);
  const int32_t root_number = WriteAndRelease(root, failure);
  if (root_number < 0) return false;
  SetWord(header, kHeaderRoot, root_number);
  std::memcpy(header->image, kMagic, 8);

  // The header page is written twice. First whole, still stamped as the file
  // holds it (an older generation), so that none of its bytes can decide the
  // choice of the current header however much of it reaches the disk: a
  // header page may span two disk blocks, and either may be lost. Then, once
  // the header and every page it names are on stable storage, its stamp
  // alone: four aligned bytes, which a crash keeps whole or not at all. That
  // write is the commit.
  const int32_t header_number = PageNumberOf(header);
  if (WriteAndRelease(header, failure) < 0 || SyncFileSlot(slot, failure) != 0) return false;
  return WriteStampAlone(slot, header_number, s.generation, failure) == 0 &&
         SyncFileSlot(slot, failure) == 0;
}

}  // namespace

int32_t ShadowOpen(const char* name, int32_t open_mode, PageBuffer** root, Failure& failure) {
  const int32_t slot = OpenFileSlot(name, static_cast<uint32_t>(open_mode), failure);
  if (slot < 0) return -1;
  ShadowState& s = g_shadow[slot];
  s.open_mode = open_mode;
  s.header_to_write = 0;
  s.change_count = 0;
  s.damaged = false;
  int32_t result;
  if (open_mode == kOpenModeCreate) {
    result = OpenNewFile(slot, root, failure);
  } else if (open_mode == kOpenModeReadOnly) {
    result = TakeStateWhileCurrent(slot, root, failure);
  } else {
    result = OpenExistingFile(slot, root, failure);
  }
  if (result < 0) {
    ShadowClose(slot, kCloseDiscard, nullptr, failure);
    return -1;
  }
  return slot;
}

const FileCounters* ShadowClose(int32_t slot, int32_t close_mode, PageBuffer* root,
                                Failure& failure) {
  const ShadowState& s = g_shadow[slot];
  if (close_mode == kCloseCommit && s.open_mode == kOpenModeReadOnly) close_mode = kCloseDiscard;
  // A file created by this open has no valid header until its first commit:
  // closing it in any other way deletes it rather than leaving a file that is
  // not a database under its name.
  if (close_mode != kCloseCommit && s.open_mode == kOpenModeCreate) close_mode = kCloseDelete;
  if (close_mode != kCloseCommit) return CloseFileSlot(slot, close_mode, failure);

  if (!WriteNewState(slot, root, failure)) {
    ShadowClose(slot, s.open_mode == kOpenModeCreate ? kCloseDelete : kCloseDiscard, nullptr,
                failure);
    return nullptr;
  }
  return CloseFileSlot(slot, kCloseCommit, failure);
}

int32_t CurrentGenerationOf(int32_t slot, Failure& failure) {
  int32_t stamp0 = 0;
  int32_t stamp1 = 0;
  if (!ReadHeaderStamps(slot, &stamp0, &stamp1, failure)) return kNoGeneration;
  return CurrentHeaderPage(stamp0, stamp1) == 0 ? stamp0 : stamp1;
}

int32_t TakeCurrentState(int32_t slot, PageBuffer** root, Failure& failure) {
  ShadowState& s = g_shadow[slot];
  const ShadowState kept = s;
  if (TakeStateWhileCurrent(slot, root, failure) == 0) {
    // The handle's memo stands for one committed state.
    if (s.generation != kept.generation) RaiseMemoEpoch(slot);
    return 0;
  }
  s = kept;
  return -1;
}

}  // namespace vrn
