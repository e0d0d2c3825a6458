// The page memo: everything the library remembers about a page between calls.
// Nothing else outlives a call with knowledge of a page's bytes.
//
// A memo is of page n of a slot and describes bytes: the file's (a kept image
// of a branch page, a mark that a leaf in the file passed the index's check)
// or a buffer's (the buffer's own memo: that its image passed the check, and
// the index's note on it). Each holds
//   sound   0, or the code (1 to 3, the index's) of the rules under which the
//           index checked these bytes and found them sound;
//   uses    the index's count of searches since the memo was cleared;
//   note    words whose layout the index defines (index/entry_list.h); a
//           note whose first word is 0 holds nothing.
//
// The one rule: a memo stands only while the bytes it describes are unchanged.
// Only the page store moves what decides it:
//  - the slot's epoch, raised on open, park, re-open and close (and each time
//    a read-only handle takes a newer committed state): every memo of the
//    file's bytes made before is stale at once, with no walk over the tables;
//  - ForgetPageMemo(slot, n), called before every write of page n to the file
//    (WritePage, WriteStampAlone, the only two): the file's bytes of a page
//    change nowhere else. A new kind of write calls it too;
//  - a buffer's own memo is cleared when the buffer is taken for a page (a
//    read, an allocation) and by MarkDirty, which every change of a buffer
//    (making it writable, renumbering it) goes through; MarkDirty keeps the
//    note's words beyond the first, so that the index can carry its note
//    across its own change (index/entry_list.h). A freed page's buffer goes
//    to the pool, its memo with it.
// Only a slot whose handle holds the update lock keeps memos of the file's
// bytes: no other process may write the file while it does. A read-only
// handle's epoch moves whenever it takes a newer committed state, so memos it
// may keep one day (once nothing can empty the file under it) stand for one
// committed state: a writer never changes a page a committed state names
// while that state or the next one is current.
//
// Memory is fixed at build time (static storage, nothing allocated):
//   1536 kept images of 3072 bytes        4,718,592 bytes
//   1536 memos of 1548 bytes              2,377,728 bytes
//   1536 tags of 16 bytes, 768 ages, pins    28,416 bytes
//   65,536 sound marks of 8 bytes, ages     557,056 bytes
// in all about 7.3 MiB; the budget is 8 MiB (see the static_assert in
// page_memo.cc). At 10^6 records of short keys a tree has about 1,100 branch
// pages and 74,000 leaves.
//
// Checked builds (VRN_CHECK_SEARCH) verify every hit: a kept image against the
// file, a sound mark by checking the page again, a note against a fresh one.
#ifndef PAGESTORE_PAGE_MEMO_H_
#define PAGESTORE_PAGE_MEMO_H_

#include <cstdint>

#include "pagestore/page.h"

namespace vrn {

struct PageBuffer;

// Room for a list of 768 two-byte offsets and a header of four words.
inline constexpr int32_t kPageNoteWords = 772;

struct PageNote {
  uint16_t words[kPageNoteWords];
};

struct PageMemo {
  uint8_t sound;
  uint8_t uses;
  uint16_t unused;
  PageNote note;
};

// The slot's epoch moves on: every memo of the file's bytes is stale.
void RaiseMemoEpoch(int32_t slot);

// Page n of the slot changes (or may): its memos are forgotten.
void ForgetPageMemo(int32_t slot, int32_t n);

// The memo the index reads and writes for the buffer's image: the kept
// image's when the buffer is clean and lent an unchanged kept image, else the
// buffer's own (MemoOf, pagestore/file_slots.h, asks this only of a buffer
// copied from a kept image).
PageMemo* KeptMemoOf(PageBuffer* buffer);

// Clears a memo (sound, uses and the note's first word).
void ClearMemo(PageMemo* memo);

// Sound marks of pages in the file: the rules code page n of the slot was
// marked with since it last changed (0: none), and the marking of a page whose
// bytes the file holds as the index checked them (ignored for a slot that
// keeps no memos of the file, for the header pages and for pages from 2^30 on).
int32_t PageMarkedSound(int32_t slot, int32_t n);
void MarkPageSound(int32_t slot, int32_t n, int32_t rules);

// Kept images of branch pages.
inline constexpr int32_t kKeptWays = 2;
inline constexpr int32_t kKeptSets = 768;
inline constexpr int32_t kKeptPages = kKeptWays * kKeptSets;

// The entry number holding page n of the slot, or -1.
int32_t FindKeptPage(int32_t slot, int32_t n);

// Keeps `image` as page n of the slot (replacing the older way of its set
// that is not pinned) and returns its entry number, or -1 when both ways are
// pinned; its memo starts cleared.
int32_t KeepPage(int32_t slot, int32_t n, const uint8_t* image);

// A pinned entry's image is lent to a buffer and is not replaced; forgetting
// it clears only its tag and memo.
void PinKeptPage(int32_t entry);
void UnpinKeptPage(int32_t entry);

const uint8_t* KeptImage(int32_t entry);
// Changes with every fill and every forgetting of the entry.
uint32_t KeptVersion(int32_t entry);
PageMemo* KeptMemo(int32_t entry);

// Marks the entry as most recently used.
void TouchKeptPage(int32_t entry);

}  // namespace vrn

#endif  // PAGESTORE_PAGE_MEMO_H_
