// File slots and page buffers: the lowest layer of the page store.
//
// Sixteen file slots, numbered like the databases that use them, each keep an
// open-file record (the full path), a handle (-1 while the file is parked) and
// the chain of page buffers currently held for the file. Released buffers go to
// one process-wide pool, reused last in, first out, and are never given back.
// ReadPage always reads the file; ReadBranchPage may lend a kept image
// (page_memo.h) instead, and ReadLeafPage the file's mapping.
//
// Invariants:
//  - a buffer is in exactly one slot's chain or in the pool;
//  - a slot is free (no record, handle -1), open (handle >= 0) or parked
//    (record present, handle -1); a parked file is re-opened for reading and
//    writing by the next page access or close;
//  - a failed read or write never changes a buffer's page number or dirty flag;
//  - a buffer's memo is cleared whenever it is taken for a page and by every
//    MarkDirty, so it never outlives the image it was made from unless the
//    index itself carries it across its own change (page_memo.h).
#ifndef PAGESTORE_FILE_SLOTS_H_
#define PAGESTORE_FILE_SLOTS_H_

#include <cstdint>

#include "pagestore/failure.h"
#include "pagestore/page.h"
#include "pagestore/page_memo.h"
#include "platform/platform.h"

namespace vrn {

struct FileSlot;

struct PageBuffer {
  // The page's bytes: `storage`, or, while the buffer is clean, a kept image
  // or the file's mapping lent to it (`lent`). MarkDirty copies a lent image
  // into storage first, so only storage is ever written; a pointer into the
  // image taken before MarkDirty must not be written through.
  uint8_t* image;
  FileSlot* owner;
  int32_t page_number;
  PageBuffer* next;      // next in the slot's chain, or in the pool
  PageBuffer* previous;  // previous in the chain; null for the head
  int32_t dirty;         // 1: must be written before it is dropped
  // The kept page the image was copied from, while the copy is unchanged:
  // valid when the buffer is clean and the entry's version still equals
  // kept_version (0: not copied from a kept page).
  int32_t kept_entry;
  uint32_t kept_version;
  int32_t lent;  // 0: image is storage; 1: the kept image kept_entry (pinned); 2: the mapping
  // What is known of the image while it is the buffer's own (MemoOf): a
  // write of a sound buffer that reaches the file as it stands marks the page
  // sound in the file.
  PageMemo memo;
  uint8_t storage[kPageSize];
};

// Page transfers started since the file was opened, in this order.
struct FileCounters {
  int32_t read_count;
  int32_t write_count;
};

struct FileSlot {
  platform::OpenFileRecord* record;  // null: the slot is free
  platform::FileHandle handle;       // -1 while parked or free
  PageBuffer* chain;                 // most recently created first
  FileCounters counters;
  int32_t keeps_pages;  // 1: the handle holds the update lock (page_memo.h)
};

extern FileSlot g_file_slots[kFileSlotCount];

// Style of every re-open on demand: read and write access at the kept path.
inline constexpr uint32_t kReopenStyle = platform::kOpenReopen | platform::kOpenReadWrite;

// Opens a file in the lowest free slot; the slot number, or -1 (all slots in
// use: no cause; no record: kMemoryAllocation; the file cannot be opened, or
// the style only parses, deletes or tests a name: kOpenFile).
int32_t OpenFileSlot(const char* name, uint32_t style, Failure& failure);

// Releases every buffer of the slot unwritten, closes the file, deletes it for
// close mode 0x1020 and frees the slot. Returns the slot's counters, or null
// when a parked file cannot be re-opened (kOpenFile; then nothing changes) or
// when the close or the deletion failed (the slot is free all the same).
const FileCounters* CloseFileSlot(int32_t slot, int32_t close_mode, Failure& failure);

// Closes the slot's handle and keeps everything else (a buffer lent the
// file's mapping gets its own copy first): 0, or -1 when closing failed or
// the file was already parked.
int32_t ParkFile(int32_t slot);

// The full path name kept for the slot. Requires: the slot is occupied.
const char* FileNameOf(int32_t slot);

// A zeroed, dirty buffer for page n at the head of the slot's chain, or null
// when no memory can be had (no cause).
PageBuffer* NewPageBuffer(int32_t slot, int32_t n);

// A clean buffer holding page n, or null (a parked file that cannot be
// re-opened: kOpenFile; a page at or past the end of the file, an I/O error or
// no memory for a buffer: no cause).
PageBuffer* ReadPage(int32_t slot, int32_t n, Failure& failure);

// ReadPage for a branch page (of a descent, or the root at open): when the
// slot keeps pages, a page read before and not written since is lent its
// kept image (counted as a read, and failed by the fault plan, like a read of
// the file), and a page read from the file is kept for the next time.
PageBuffer* ReadBranchPage(int32_t slot, int32_t n, Failure& failure);

// ReadPage for a leaf page of a descent: when the slot keeps pages, the
// buffer is lent the page's bytes in the file's mapping (counted as a read
// like a kept image) instead of a copy, unless the leaf is read `to_change`
// (a copy made at once costs less than searching in place and copying after).
PageBuffer* ReadLeafPage(int32_t slot, int32_t n, bool to_change, Failure& failure);

// Whether the buffer shows its page in place in the file's mapping: a clean
// buffer whose bytes are the file's at this moment.
inline bool IsLentFromFile(const PageBuffer* buffer) { return buffer->lent == 2; }

// The memo of the buffer's image (page_memo.h): a kept image's, or its own.
inline PageMemo* MemoOf(PageBuffer* buffer) {
  if (buffer->dirty != 0 || buffer->kept_version == 0) return &buffer->memo;
  return KeptMemoOf(buffer);
}

// The kept entry whose image the buffer still holds unchanged, or -1.
int32_t KeptEntryOf(const PageBuffer* buffer);

// Writes a dirty buffer (a clean one is not written); its page number, or -1
// (kOpenFile when a parked file cannot be re-opened).
int32_t WritePage(PageBuffer* buffer, Failure& failure);

// Moves the buffer from its chain to the pool unwritten; its page number.
int32_t ReleasePage(PageBuffer* buffer);

// WritePage, then ReleasePage when the write succeeded; page number or -1.
int32_t WriteAndRelease(PageBuffer* buffer, Failure& failure);

// Sets the dirty flag and clears the buffer's own memo (keeping the words of
// its note past the first: page_memo.h). With `exchange` given, the
// buffer takes the number *exchange holds and *exchange receives the buffer's
// old number.
PageBuffer* MarkDirty(PageBuffer* buffer, int32_t* exchange);

// Writes the generation stamp (the last word) of page n alone: one write call
// of four aligned bytes, which a crash or a power loss keeps whole or not at
// all. Counted as part of the page's own write, not as a page write of its
// own. 0, or -1 (kOpenFile when a parked file cannot be re-opened).
int32_t WriteStampAlone(int32_t slot, int32_t n, int32_t generation, Failure& failure);

// Reads the generation stamps of both header pages (pages 0 and 1) as the
// file holds them now, in one transfer that is not counted as a page read.
// false when they cannot be read (kOpenFile when a parked file cannot be
// re-opened; a file shorter than two pages or an I/O error: no cause).
bool ReadHeaderStamps(int32_t slot, int32_t* stamp0, int32_t* stamp1, Failure& failure);

// Forces everything written to the slot's file to stable storage (re-opening
// a parked file first); 0 or -1.
int32_t SyncFileSlot(int32_t slot, Failure& failure);

inline int32_t PageNumberOf(const PageBuffer* buffer) { return buffer->page_number; }
int32_t SlotOf(const PageBuffer* buffer);

// Generation stamp of a page image (its last word).
inline int32_t StampOf(const PageBuffer* buffer) { return PageWord(buffer->image, kStampWord); }
inline void SetStamp(PageBuffer* buffer, int32_t generation) {
  SetPageWord(buffer->image, kStampWord, generation);
}

// Number of buffers waiting in the pool (for tests and statistics).
int32_t PooledBufferCount();

}  // namespace vrn

#endif  // PAGESTORE_FILE_SLOTS_H_
