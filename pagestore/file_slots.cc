// File slots, page transfers and the buffer pool. Pages move only as whole
// 3072-byte blocks at multiples of 3072; clean buffers are dropped unwritten.
//
// Built with VRN_POOL_POISON (test builds), a released buffer's image is filled
// with a poison byte and must still hold it when the buffer is taken again: a
// write through a reference kept past ReleasePage aborts the process at the
// next take, and a read through one sees poison instead of the old page. Under
// AddressSanitizer the image is also marked unaddressable while pooled, so
// such a read or write is reported where it happens.
#include "pagestore/file_slots.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "pagestore/page_memo.h"

#if defined(VRN_POOL_POISON)
#include <cstdio>
#if defined(__SANITIZE_ADDRESS__)
#define VRN_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VRN_POOL_ASAN 1
#endif
#endif
#if defined(VRN_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace vrn {

FileSlot g_file_slots[kFileSlotCount] = {
    {nullptr, -1, nullptr, {}, 0}, {nullptr, -1, nullptr, {}, 0}, {nullptr, -1, nullptr, {}, 0},
    {nullptr, -1, nullptr, {}, 0}, {nullptr, -1, nullptr, {}, 0}, {nullptr, -1, nullptr, {}, 0},
    {nullptr, -1, nullptr, {}, 0}, {nullptr, -1, nullptr, {}, 0}, {nullptr, -1, nullptr, {}, 0},
    {nullptr, -1, nullptr, {}, 0}, {nullptr, -1, nullptr, {}, 0}, {nullptr, -1, nullptr, {}, 0},
    {nullptr, -1, nullptr, {}, 0}, {nullptr, -1, nullptr, {}, 0}, {nullptr, -1, nullptr, {}, 0},
    {nullptr, -1, nullptr, {}, 0}};

namespace {

PageBuffer* g_pool = nullptr;

int64_t PageOffset(int32_t n) { return static_cast<int64_t>(n) * kPageSize; }

#if defined(VRN_POOL_POISON)
constexpr uint8_t kPoisonByte = 0xA5;

// A buffer enters the pool: its image becomes poison.
void PoisonImage(PageBuffer* buffer) {
  std::memset(buffer->storage, kPoisonByte, sizeof(buffer->storage));
#if defined(VRN_POOL_ASAN)
  ASAN_POISON_MEMORY_REGION(buffer->storage, sizeof(buffer->storage));
#endif
}

// A buffer leaves the pool: its image must still be all poison, else someone
// wrote through a reference to it after it was released.
void CheckPoison(PageBuffer* buffer) {
#if defined(VRN_POOL_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(buffer->storage, sizeof(buffer->storage));
#endif
  for (int32_t i = 0; i < kPageSize; ++i) {
    if (buffer->storage[i] != kPoisonByte) {
      std::fprintf(stderr,
                   "vrn: page buffer %p (released as page %d) was written while in the pool: "
                   "byte %d is 0x%02x\n",
                   static_cast<void*>(buffer), static_cast<int>(buffer->page_number),
                   static_cast<int>(i), static_cast<unsigned>(buffer->storage[i]));
      std::abort();
    }
  }
}
#else
inline void PoisonImage(PageBuffer*) {}
inline void CheckPoison(PageBuffer*) {}
#endif

// Ends a loan: the buffer's image is its storage again, holding nothing
// unless `copy` asks for the lent bytes.
void EndLoan(PageBuffer* buffer, bool copy) {
  if (buffer->lent == 0) return;
  if (copy) std::memcpy(buffer->storage, buffer->image, kPageSize);
  if (buffer->lent == 1) {
    UnpinKeptPage(buffer->kept_entry);
  } else {
    platform::ReturnMapped(buffer->owner->handle);
  }
  buffer->image = buffer->storage;
  buffer->lent = 0;
}

// Re-opens a parked file from its record with read and write access.
bool ReopenOnDemand(FileSlot& slot, Failure& failure) {
  if (slot.handle >= 0) return true;
  platform::FileHandle handle = platform::OpenFileByName(nullptr, slot.record, kReopenStyle);
  if (handle < 0) {
    failure = Failure::kOpenFile;
    return false;
  }
  slot.handle = handle;
  // The file was closed while parked: nothing remembered from before is trusted.
  RaiseMemoEpoch(static_cast<int32_t>(&slot - g_file_slots));
  slot.keeps_pages = platform::MayKeepImages(handle) ? 1 : 0;
  return true;
}

}  // namespace

int32_t SlotOf(const PageBuffer* buffer) {
  return static_cast<int32_t>(buffer->owner - g_file_slots);
}

int32_t OpenFileSlot(const char* name, uint32_t style, Failure& failure) {
  int32_t number = 0;
  while (number < kFileSlotCount && g_file_slots[number].record != nullptr) ++number;
  if (number == kFileSlotCount) return -1;
  // Styles that only parse, delete or test a name open no file; what the
  // platform returns for them is not a handle.
  if ((style & (platform::kOpenParse | platform::kOpenDelete | platform::kOpenExist)) != 0) {
    failure = Failure::kOpenFile;
    return -1;
  }

  auto* record = static_cast<platform::OpenFileRecord*>(
      platform::AllocZeroed(sizeof(platform::OpenFileRecord)));
  if (record == nullptr) {
    failure = Failure::kMemoryAllocation;
    return -1;
  }
  platform::FileHandle handle = platform::OpenFileByName(name, record, style);
  if (handle < 0) {
    platform::FreeMemory(record);
    failure = Failure::kOpenFile;
    return -1;
  }
  FileSlot& slot = g_file_slots[number];
  slot.record = record;
  slot.handle = handle;
  slot.chain = nullptr;
  slot.counters = {0, 0};
  RaiseMemoEpoch(number);
  slot.keeps_pages = platform::MayKeepImages(handle) ? 1 : 0;
  return number;
}

const FileCounters* CloseFileSlot(int32_t number, int32_t close_mode, Failure& failure) {
  FileSlot& slot = g_file_slots[number];
  if (!ReopenOnDemand(slot, failure)) return nullptr;
  while (slot.chain != nullptr) ReleasePage(slot.chain);
  RaiseMemoEpoch(number);
  slot.keeps_pages = 0;

  bool failed = platform::CloseFile(slot.handle) != 0;
  slot.handle = -1;
  if (close_mode == 0x1020 && platform::RemoveFile(slot.record->path_name) != 0) failed = true;
  platform::FreeMemory(slot.record);
  slot.record = nullptr;
  return failed ? nullptr : &slot.counters;
}

int32_t ParkFile(int32_t number) {
  FileSlot& slot = g_file_slots[number];
  if (slot.handle < 0) return -1;
  // The mapping goes with the handle.
  for (PageBuffer* b = slot.chain; b != nullptr; b = b->next) EndLoan(b, true);
  RaiseMemoEpoch(number);
  slot.keeps_pages = 0;
  // A file held for update keeps its lock while parked, so that no other
  // process can take it for update in the middle of this one's cycle.
  int32_t result = platform::ParkHandle(slot.handle, slot.record) == 0 ? 0 : -1;
  slot.handle = -1;
  return result;
}

const char* FileNameOf(int32_t number) { return g_file_slots[number].record->path_name; }

namespace {

// A buffer from the pool (or new) at the head of the slot's chain. Its image
// is zeroed unless the caller overwrites all of it at once.
PageBuffer* TakeBuffer(int32_t number, int32_t n, bool zeroed) {
  PageBuffer* buffer = g_pool;
  if (buffer != nullptr) {
    g_pool = buffer->next;
    CheckPoison(buffer);
    if (zeroed) std::memset(buffer->storage, 0, sizeof(buffer->storage));
  } else {
    buffer = static_cast<PageBuffer*>(platform::AllocZeroed(sizeof(PageBuffer)));
    if (buffer == nullptr) return nullptr;
  }
  buffer->image = buffer->storage;
  buffer->lent = 0;
  FileSlot& slot = g_file_slots[number];
  buffer->owner = &slot;
  buffer->page_number = n;
  buffer->previous = nullptr;
  buffer->next = slot.chain;
  if (slot.chain != nullptr) slot.chain->previous = buffer;
  slot.chain = buffer;
  buffer->dirty = 1;
  buffer->kept_entry = -1;
  buffer->kept_version = 0;
  ClearMemo(&buffer->memo);
  return buffer;
}

}  // namespace

PageBuffer* NewPageBuffer(int32_t number, int32_t n) { return TakeBuffer(number, n, true); }

PageBuffer* ReadPage(int32_t number, int32_t n, Failure& failure) {
  // The read fills the whole image; a short read releases the buffer.
  PageBuffer* buffer = TakeBuffer(number, n, false);
  if (buffer == nullptr) return nullptr;
  buffer->dirty = 0;
  FileSlot& slot = g_file_slots[number];
  if (!ReopenOnDemand(slot, failure)) {
    ReleasePage(buffer);
    return nullptr;
  }
  ++slot.counters.read_count;
  if (n < 0 ||
      platform::ReadAt(slot.handle, PageOffset(n), buffer->image, kPageSize) != kPageSize) {
    ReleasePage(buffer);
    return nullptr;
  }
  return buffer;
}

PageBuffer* ReadBranchPage(int32_t number, int32_t n, Failure& failure) {
  FileSlot& slot = g_file_slots[number];
  if (slot.keeps_pages == 0 || slot.handle < 0 || n < 2 || !platform::ReadsAreSystems()) {
    return ReadPage(number, n, failure);
  }
  const int32_t entry = FindKeptPage(number, n);
  if (entry < 0) {
    PageBuffer* buffer = ReadPage(number, n, failure);
    if (buffer != nullptr) {
      buffer->kept_entry = KeepPage(number, n, buffer->image);
      buffer->kept_version = buffer->kept_entry < 0 ? 0 : KeptVersion(buffer->kept_entry);
    }
    return buffer;
  }
  // The steps of ReadPage, with the copy from the kept image for the read.
  PageBuffer* buffer = TakeBuffer(number, n, false);
  if (buffer == nullptr) return nullptr;
  buffer->dirty = 0;
  ++slot.counters.read_count;
  if (platform::CountKeptRead(slot.handle, kPageSize) != kPageSize) {
    ReleasePage(buffer);
    return nullptr;
  }
  // Lent, not copied: the pin keeps the image from being replaced.
  buffer->image = const_cast<uint8_t*>(KeptImage(entry));
  buffer->lent = 1;
  PinKeptPage(entry);
#if defined(VRN_CHECK_SEARCH)
  uint8_t file_image[kPageSize];
  if (platform::PosixFileOps().read_at(slot.handle, PageOffset(n), file_image, kPageSize) !=
          kPageSize ||
      std::memcmp(file_image, buffer->image, kPageSize) != 0) {
    std::abort();  // the kept image is not what the file holds
  }
#endif
  TouchKeptPage(entry);
  buffer->kept_entry = entry;
  buffer->kept_version = KeptVersion(entry);
  return buffer;
}

PageBuffer* ReadLeafPage(int32_t number, int32_t n, bool to_change, Failure& failure) {
  FileSlot& slot = g_file_slots[number];
  if (to_change || slot.keeps_pages == 0 || slot.handle < 0 || n < 2 ||
      !platform::ReadsAreSystems()) {
    return ReadPage(number, n, failure);
  }
  const uint8_t* mapped = platform::BorrowMapped(slot.handle, PageOffset(n), kPageSize);
  if (mapped == nullptr) return ReadPage(number, n, failure);
  PageBuffer* buffer = TakeBuffer(number, n, false);
  if (buffer == nullptr) {
    platform::ReturnMapped(slot.handle);
    return nullptr;
  }
  buffer->dirty = 0;
  ++slot.counters.read_count;
  if (platform::CountKeptRead(slot.handle, kPageSize) != kPageSize) {
    platform::ReturnMapped(slot.handle);
    ReleasePage(buffer);
    return nullptr;
  }
  buffer->image = const_cast<uint8_t*>(mapped);
  buffer->lent = 2;
  // The page is searched entry by entry, each address following from the
  // length before it; asking for all its lines at once overlaps their misses.
  for (int32_t line = 0; line < kPageSize; line += 64) __builtin_prefetch(mapped + line);
  return buffer;
}

int32_t KeptEntryOf(const PageBuffer* buffer) {
  if (buffer->dirty != 0 || buffer->kept_version == 0) return -1;
  return KeptVersion(buffer->kept_entry) == buffer->kept_version ? buffer->kept_entry : -1;
}

int32_t WritePage(PageBuffer* buffer, Failure& failure) {
  if (buffer->dirty == 0) return buffer->page_number;
  FileSlot& slot = *buffer->owner;
  if (!ReopenOnDemand(slot, failure)) return -1;
  // Whatever part of the write reaches the file, what was known of it is old.
  ForgetPageMemo(SlotOf(buffer), buffer->page_number);
  ++slot.counters.write_count;
  if (buffer->page_number < 0 || platform::WriteAt(slot.handle, PageOffset(buffer->page_number),
                                                   buffer->image, kPageSize) != kPageSize) {
    return -1;
  }
  // The file now holds a page known sound, unless the write was only
  // pretended (a fault plan, a replaced write call).
  if (buffer->memo.sound != 0 && slot.keeps_pages != 0 && platform::WritesAreSystems()) {
    MarkPageSound(SlotOf(buffer), buffer->page_number, buffer->memo.sound);
  }
  return buffer->page_number;
}

int32_t ReleasePage(PageBuffer* buffer) {
  FileSlot& slot = *buffer->owner;
  if (buffer->next != nullptr) buffer->next->previous = buffer->previous;
  if (buffer->previous != nullptr) {
    buffer->previous->next = buffer->next;
  } else {
    assert(slot.chain == buffer);
    slot.chain = buffer->next;
  }
  buffer->previous = nullptr;
  buffer->next = g_pool;
  g_pool = buffer;
  EndLoan(buffer, false);
  PoisonImage(buffer);
  return buffer->page_number;
}

int32_t WriteAndRelease(PageBuffer* buffer, Failure& failure) {
  if (WritePage(buffer, failure) < 0) return -1;
  return ReleasePage(buffer);
}

PageBuffer* MarkDirty(PageBuffer* buffer, int32_t* exchange) {
  // A note kept with a lent image goes with the bytes into the buffer's own
  // memo, so that the index can carry it across the change it is about to
  // make. The memos of the file's bytes stand until the page is written.
  PageMemo* memo = MemoOf(buffer);
  if (memo != &buffer->memo) buffer->memo = *memo;
  if (exchange != nullptr) {
    int32_t old_number = buffer->page_number;
    buffer->page_number = *exchange;
    *exchange = old_number;
  }
  EndLoan(buffer, true);
  buffer->dirty = 1;
  buffer->kept_version = 0;
  // Words past the first stay: the index's note of the image before the change.
  buffer->memo.sound = 0;
  buffer->memo.note.words[0] = 0;
  return buffer;
}

int32_t WriteStampAlone(int32_t number, int32_t n, int32_t generation, Failure& failure) {
  FileSlot& slot = g_file_slots[number];
  if (n < 0 || !ReopenOnDemand(slot, failure)) return -1;
  ForgetPageMemo(number, n);
  uint8_t word[4];
  StoreLe32(word, static_cast<uint32_t>(generation));
  const int64_t offset = PageOffset(n) + int64_t{kStampWord} * 4;
  return platform::WriteAt(slot.handle, offset, word, 4) == 4 ? 0 : -1;
}

bool ReadHeaderStamps(int32_t number, int32_t* stamp0, int32_t* stamp1, Failure& failure) {
  FileSlot& slot = g_file_slots[number];
  if (!ReopenOnDemand(slot, failure)) return false;
  // Page 0's stamp is the last word before page 1, whose stamp ends it.
  constexpr int32_t kSpan = kPageSize + 4;
  uint8_t bytes[kSpan];
  if (platform::ReadAt(slot.handle, kPageSize - 4, bytes, kSpan) != kSpan) return false;
  *stamp0 = static_cast<int32_t>(LoadLe32(bytes));
  *stamp1 = static_cast<int32_t>(LoadLe32(bytes + kSpan - 4));
  return true;
}

int32_t SyncFileSlot(int32_t number, Failure& failure) {
  FileSlot& slot = g_file_slots[number];
  if (!ReopenOnDemand(slot, failure)) return -1;
  return platform::SyncFile(slot.handle) == 0 ? 0 : -1;
}

int32_t PooledBufferCount() {
  int32_t count = 0;
  for (const PageBuffer* b = g_pool; b != nullptr; b = b->next) ++count;
  return count;
}

}  // namespace vrn
