// Kept branch pages: images of clean branch pages kept between calls, so that
// a descent reading the same page again copies it from memory instead of the
// file, and what the index learnt about the image (it passed its check, where
// its entries start) is not worked out again.
//
// A fixed, process-wide table, two ways per set, found by file slot and page
// number. Memory is fixed at build time (static storage, nothing allocated):
//   1536 images of 3072 bytes          4,718,592 bytes
//   1536 notes of 1024 bytes           1,572,864 bytes
//   1536 tags of 16 bytes, 768 ages       25,344 bytes
//   1536 pin counts of 2 bytes              3,072 bytes
//   in all about 6.0 MiB (the budget is 8 MiB; see the static_assert below).
// At 10^6 records of short keys a tree has about 1,100 branch pages.
//
// Invariants:
//  - a kept image is byte for byte what the file holds at that page: only a
//    slot whose handle holds the update lock keeps pages (no other process
//    may write the file), every write of the page number forgets it first,
//    and opening, parking (and so the re-open after it) and closing a slot
//    forget all of the slot's pages;
//  - an entry's version changes whenever its image or its note does, so a
//    buffer copied from it can tell whether the note still describes it;
//  - the note is the index layer's; the table only clears it;
//  - an image lent to a buffer (pinned) keeps its bytes until the loan ends.
#ifndef PAGESTORE_KEPT_PAGES_H_
#define PAGESTORE_KEPT_PAGES_H_

#include <cstdint>

#include "pagestore/page.h"

namespace vrn {

inline constexpr int32_t kKeptWays = 2;
inline constexpr int32_t kKeptSets = 768;
inline constexpr int32_t kKeptPages = kKeptWays * kKeptSets;
// A branch page holds at most (3068 - 2 - 6) / 6 = 510 entries after its first.
inline constexpr int32_t kKeptNoteOffsets = 510;

// What the index remembers about a kept image while it is unchanged.
struct KeptNote {
  uint8_t passed_check;  // 1: CheckPage passed it under the branch rules
  uint8_t ascending;     // 1: `offsets` lists every entry after the first, keys ascending
  uint16_t entry_count;  // entries listed in `offsets`
  uint16_t offsets[kKeptNoteOffsets];
};

struct KeptTag {
  int32_t page;  // 0: the entry is empty (pages 0 and 1 are never kept)
  int32_t slot;
  uint32_t version;  // changes with every fill and every forgetting
  int32_t unused;
};
static_assert(sizeof(KeptTag) == 16, "two tags of a set share one cache line");

inline constexpr int64_t kKeptBytes =
    static_cast<int64_t>(kKeptPages) * (kPageSize + sizeof(KeptNote) + sizeof(KeptTag) + 2) +
    kKeptSets;
static_assert(kKeptBytes <= 8 * 1024 * 1024, "kept pages stay within 8 MiB");

// The entry number holding page n of the slot, or -1.
int32_t FindKeptPage(int32_t slot, int32_t n);

// Keeps `image` as page n of the slot (replacing the older way of its set
// that is not pinned) and returns its entry number, or -1 when both ways are
// pinned; the note starts cleared.
int32_t KeepPage(int32_t slot, int32_t n, const uint8_t* image);

// A pinned entry's image is lent to a buffer and is not replaced; forgetting
// it clears only its tag and note.
void PinKeptPage(int32_t entry);
void UnpinKeptPage(int32_t entry);

// Forgets page n of the slot, or every page of the slot.
void ForgetKeptPage(int32_t slot, int32_t n);
void ForgetKeptSlot(int32_t slot);

const uint8_t* KeptImage(int32_t entry);
uint32_t KeptVersion(int32_t entry);
KeptNote* KeptNoteOf(int32_t entry);

// Marks the entry as most recently used.
void TouchKeptPage(int32_t entry);

}  // namespace vrn

#endif  // PAGESTORE_KEPT_PAGES_H_
