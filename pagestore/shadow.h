// Shadow paging: every database file holds one complete committed state, found
// through the current one of two alternating header pages, and is updated
// without a log. During an update cycle a page of the committed state is never
// overwritten: it moves to a fresh number first (MakeWritable); fresh numbers
// come from the free list or the end of the file; numbers the committed state
// still uses are listed as pending and become free with the commit. The commit
// writes the older header page under its old stamp, syncs, and then writes the
// generation one higher into its stamp alone, as its last write.
//
// The update cycle:
//   ShadowOpen     create or update mode starts a cycle (generation = current
//                  header's + 1; 3 for a new file); read-only mode starts none.
//   MakeWritable   copy-on-write: a page stamped with an older generation moves
//                  to a fresh number, its old number goes to the pending list.
//   AllocateNewPage / FreePage   pages made and emptied by the index.
//   ShadowClose    commit (34): drain the free list into the pending list,
//                  write the root and the new header under its old stamp,
//                  flush, write the new stamp alone, flush; any other
//                  mode drops every unwritten buffer (and deletes a new file).
#ifndef PAGESTORE_SHADOW_H_
#define PAGESTORE_SHADOW_H_

#include <cstdint>

#include "pagestore/file_slots.h"

namespace vrn {

inline constexpr int32_t kOpenModeCreate = 0x1020;
inline constexpr int32_t kOpenModeReadOnly = 0x40;
inline constexpr int32_t kCloseCommit = 0x22;
inline constexpr int32_t kCloseDiscard = 0x42;
inline constexpr int32_t kCloseDelete = 0x1020;

inline constexpr char kMagic[] = "DbMagic1";  // eight characters, stored without NUL

// Header page words (header pages are pages 0 and 1).
inline constexpr int32_t kHeaderNextUnused = 2;
inline constexpr int32_t kHeaderRoot = 3;
inline constexpr int32_t kHeaderFreeTop = 4;
inline constexpr int32_t kHeaderFreeCount = 5;
inline constexpr int32_t kListBottomMarker = 6;  // 0 in a bottom page
inline constexpr int32_t kListFirstEntry = 7;    // first entry of a bottom page
inline constexpr int32_t kListLinkWord = 0;      // link of an overflow page
inline constexpr int32_t kListFullCount = 767;   // words 0..766 in use

struct ShadowState {
  int32_t generation;        // of the cycle: current header's + 1
  PageBuffer* pending_page;  // top page of the pending list
  PageBuffer* free_page;     // top page of the free list (null once drained)
  int32_t pending_count;     // words in use in the pending page
  int32_t free_count;        // words in use in the free-list page
  int32_t next_unused_page;  // the file grows from here
  int32_t open_mode;         // 0x1020 create, 0x40 read-only, else update
  int32_t header_to_write;   // 0 or 1: the older header, rewritten by the commit
  // List pages the free list may still be descended through in this cycle. A
  // sound file cannot need more; a damaged one with a cyclic chain would
  // otherwise hand out the same pages forever.
  int32_t list_descents_left;
  // Page changes of the cycle: raised by every MakeWritable, allocation and
  // free. A caller compares two readings to learn whether a failed operation
  // had begun to change pages.
  uint32_t change_count;
  // Set when an operation failed after it had renumbered a page or changed a
  // list, so that the lists may no longer account for every page: such a
  // cycle must never be committed.
  bool damaged;
};

extern ShadowState g_shadow[kFileSlotCount];
extern bool g_pending_guard;  // set while PushPending allocates a new page

// What the layers above may know of a slot's cycle.
// The file grows from here: no page in use has this number or a higher one.
inline int32_t NextUnusedPage(int32_t slot) { return g_shadow[slot].next_unused_page; }
// The change counter of the cycle (ShadowState::change_count).
inline uint32_t PageChangeCount(int32_t slot) { return g_shadow[slot].change_count; }
// True when the lists may no longer account for every page (ShadowState::damaged).
inline bool IsCycleDamaged(int32_t slot) { return g_shadow[slot].damaged; }

// Opens (or creates, mode 0x1020) a database file and hands back the root
// page's buffer; the slot number, or -1. Every failure closes the slot again
// (a created file is deleted); a header that is missing, lacks the magic or
// holds impossible numbers gives -1 with no cause: the caller names it.
int32_t ShadowOpen(const char* name, int32_t open_mode, PageBuffer** root, Failure& failure);

// Commits (34) or discards (anything else) the cycle and closes the file. The
// root buffer is written by the commit. Returns the file's counters, or null
// on failure (the file then keeps its committed state; a file created by this
// open is deleted).
const FileCounters* ShadowClose(int32_t slot, int32_t close_mode, PageBuffer* root,
                                Failure& failure);

// A page number for a new page (from the free list, else the end of the file),
// or -1.
int32_t AllocatePage(int32_t slot, Failure& failure);

// A zeroed, dirty, stamped buffer for a newly allocated page, or null.
PageBuffer* AllocateNewPage(int32_t slot, Failure& failure);

// Makes a buffer changeable in this cycle; it may get a new page number, which
// the caller must record wherever the page is referenced. Null on failure:
// either nothing changed, or the slot's cycle is marked damaged.
PageBuffer* MakeWritable(PageBuffer* buffer, Failure& failure);

// Releases a page that is no longer used: reusable at once when this cycle made
// it, after the commit otherwise. The page number, or -1 (the cycle is then
// marked damaged: the page is listed nowhere).
int32_t FreePage(PageBuffer* buffer, Failure& failure);

// Read-only handles. A writer in another process never changes a page of a
// committed state before its second commit after that state: the pages the
// state stops using are listed as pending by the next cycle, and reused only
// by the one after it. So a read-only handle reads one committed state, that
// of its generation, and whatever it read of it, in one call or several, is
// that state's as long as the state is still current afterwards.
inline constexpr int32_t kNoGeneration = INT32_MIN;
// Attempts at taking a state before a writer that keeps committing wins.
inline constexpr int32_t kStateAttempts = 1000;

// The generation of the file's current header as the file holds it now (one
// read of the two stamps), or kNoGeneration when it cannot be read.
int32_t CurrentGenerationOf(int32_t slot, Failure& failure);

// The generation of the committed state a read-only handle reads.
inline int32_t HandleGeneration(int32_t slot) { return g_shadow[slot].generation; }

// Moves a read-only handle to the file's current state: reads its header and
// hands back its root page, and the handle reads that state from then on. -1
// when the current state cannot be read (kFileCorrupted, or the read's cause);
// the handle then stays with the state it had.
int32_t TakeCurrentState(int32_t slot, PageBuffer** root, Failure& failure);

int32_t PushFree(int32_t slot, int32_t n, Failure& failure);
int32_t PushPending(int32_t slot, int32_t n, Failure& failure);

}  // namespace vrn

#endif  // PAGESTORE_SHADOW_H_
