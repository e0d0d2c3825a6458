// The page memo's tables. Kept images and sound marks are found by slot and
// page number in sets of two ways, the way used longer ago replaced first;
// every tag holds the slot's epoch when it was made, so raising an epoch makes
// all of the slot's tags stale without touching them. Epochs are drawn from
// one counter and never repeat; one that would wrap clears every table.
#include "pagestore/page_memo.h"

#include <cstring>

#include "pagestore/file_slots.h"

namespace vrn {

namespace {

inline constexpr int32_t kMarkWays = 2;
inline constexpr int32_t kMarkSets = 32768;

struct KeptTag {
  int32_t page;  // 0: the entry is empty (pages 0 and 1 are never kept)
  int32_t slot;
  uint32_t epoch;
  uint32_t version;  // changes with every fill and every forgetting
};
static_assert(sizeof(KeptTag) == 16, "two tags of a set share one cache line");

struct MarkTag {
  uint32_t page_rules;  // page number x 4 + rules code; 0: empty
  uint32_t epoch;       // the slot's epoch when marked; 0 never names a slot's
};
constexpr int32_t kFirstUnmarkedPage = 1 << 30;

alignas(64) KeptTag g_kept_tags[kKeptPages];
uint8_t g_kept_older_way[kKeptSets];  // the way to replace next in each set
alignas(64) uint8_t g_kept_images[kKeptPages][kPageSize];
PageMemo g_kept_memos[kKeptPages];
uint16_t g_kept_pins[kKeptPages];
uint32_t g_last_version = 0;

alignas(64) MarkTag g_marks[kMarkSets * kMarkWays];
uint8_t g_mark_older_way[kMarkSets];

uint32_t g_slot_epochs[kFileSlotCount];  // 0 until the slot is first opened
uint32_t g_last_epoch = 0;

inline constexpr int64_t kMemoBytes =
    sizeof(g_kept_tags) + sizeof(g_kept_older_way) + sizeof(g_kept_images) + sizeof(g_kept_memos) +
    sizeof(g_kept_pins) + sizeof(g_marks) + sizeof(g_mark_older_way) + sizeof(g_slot_epochs);
static_assert(kMemoBytes <= 8 * 1024 * 1024, "the page memo stays within 8 MiB");

uint32_t NextVersion() {
  if (++g_last_version == 0) ++g_last_version;  // 0 never names an entry
  return g_last_version;
}

int32_t SetOf(int32_t slot, int32_t n, int32_t sets) {
  const uint32_t h =
      static_cast<uint32_t>(n) * 0x9E3779B1u + static_cast<uint32_t>(slot) * 0x85EBCA77u;
  return static_cast<int32_t>((h >> 8) % static_cast<uint32_t>(sets));
}

void ForgetKept(int32_t entry) {
  g_kept_tags[entry].page = 0;
  g_kept_tags[entry].slot = -1;
  g_kept_tags[entry].epoch = 0;
  g_kept_tags[entry].version = NextVersion();
  ClearMemo(&g_kept_memos[entry]);
}

// Whether a kept entry holds a page of a slot's present epoch.
inline bool IsLive(const KeptTag& tag) {
  return tag.page != 0 && tag.epoch == g_slot_epochs[tag.slot];
}

int32_t FindMark(int32_t slot, int32_t n) {
  const int32_t first = SetOf(slot, n, kMarkSets) * kMarkWays;
  const uint32_t epoch = g_slot_epochs[slot];
  for (int32_t way = 0; way < kMarkWays; ++way) {
    const MarkTag& tag = g_marks[first + way];
    if (tag.page_rules >> 2 == static_cast<uint32_t>(n) && tag.epoch == epoch) return first + way;
  }
  return -1;
}

bool IsMarkable(int32_t slot, int32_t n) {
  return slot >= 0 && slot < kFileSlotCount && n >= 2 && n < kFirstUnmarkedPage &&
         g_slot_epochs[slot] != 0;
}

}  // namespace

void ClearMemo(PageMemo* memo) {
  memo->sound = 0;
  memo->uses = 0;
  memo->note.words[0] = 0;
}

void RaiseMemoEpoch(int32_t slot) {
  if (slot < 0 || slot >= kFileSlotCount) return;
  if (g_last_epoch == UINT32_MAX) {
    for (int32_t entry = 0; entry < kKeptPages; ++entry) ForgetKept(entry);
    std::memset(g_marks, 0, sizeof g_marks);
    g_last_epoch = 0;
    for (uint32_t& epoch : g_slot_epochs) epoch = ++g_last_epoch;
  }
  g_slot_epochs[slot] = ++g_last_epoch;
}

void ForgetPageMemo(int32_t slot, int32_t n) {
  if (slot < 0 || slot >= kFileSlotCount) return;
  const int32_t kept = FindKeptPage(slot, n);
  if (kept >= 0) ForgetKept(kept);
  if (n < 0 || n >= kFirstUnmarkedPage) return;
  const int32_t mark = FindMark(slot, n);
  if (mark >= 0) g_marks[mark].page_rules = 0;
}

PageMemo* KeptMemoOf(PageBuffer* buffer) {
  const int32_t entry = buffer->kept_entry;
  const KeptTag& tag = g_kept_tags[entry];
  if (tag.version == buffer->kept_version && IsLive(tag)) return &g_kept_memos[entry];
  return &buffer->memo;
}

int32_t PageMarkedSound(int32_t slot, int32_t n) {
  if (!IsMarkable(slot, n)) return 0;
  const int32_t mark = FindMark(slot, n);
  if (mark < 0) return 0;
  g_mark_older_way[mark / kMarkWays] = static_cast<uint8_t>(1 - mark % kMarkWays);
  return static_cast<int32_t>(g_marks[mark].page_rules & 3);
}

void MarkPageSound(int32_t slot, int32_t n, int32_t rules) {
  if (!IsMarkable(slot, n) || rules < 1 || rules > 3) return;
  int32_t mark = FindMark(slot, n);
  if (mark < 0) {
    const int32_t set = SetOf(slot, n, kMarkSets);
    mark = set * kMarkWays + g_mark_older_way[set];
    g_marks[mark].epoch = g_slot_epochs[slot];
  }
  g_marks[mark].page_rules = static_cast<uint32_t>(n) << 2 | static_cast<uint32_t>(rules);
  g_mark_older_way[mark / kMarkWays] = static_cast<uint8_t>(1 - mark % kMarkWays);
}

int32_t FindKeptPage(int32_t slot, int32_t n) {
  if (slot < 0 || slot >= kFileSlotCount) return -1;
  const int32_t first = SetOf(slot, n, kKeptSets) * kKeptWays;
  const uint32_t epoch = g_slot_epochs[slot];
  for (int32_t way = 0; way < kKeptWays; ++way) {
    const KeptTag& tag = g_kept_tags[first + way];
    if (tag.page == n && tag.slot == slot && tag.epoch == epoch) return first + way;
  }
  return -1;
}

void TouchKeptPage(int32_t entry) {
  g_kept_older_way[entry / kKeptWays] = static_cast<uint8_t>(1 - entry % kKeptWays);
}

int32_t KeepPage(int32_t slot, int32_t n, const uint8_t* image) {
  int32_t entry = FindKeptPage(slot, n);
  if (entry >= 0 && g_kept_pins[entry] != 0) {
    ForgetKept(entry);  // its image is lent: the page is not kept anew
    return -1;
  }
  if (entry < 0) {
    const int32_t set = SetOf(slot, n, kKeptSets);
    const int32_t first = set * kKeptWays;
    // An empty (or stale) way first, else the older one; a pinned way never.
    const int32_t older = first + g_kept_older_way[set];
    const int32_t newer = older == first ? first + 1 : first;
    if (g_kept_pins[first] == 0 && !IsLive(g_kept_tags[first])) {
      entry = first;
    } else if (g_kept_pins[first + 1] == 0 && !IsLive(g_kept_tags[first + 1])) {
      entry = first + 1;
    } else if (g_kept_pins[older] == 0) {
      entry = older;
    } else if (g_kept_pins[newer] == 0) {
      entry = newer;
    } else {
      return -1;
    }
  }
  ForgetKept(entry);
  std::memcpy(g_kept_images[entry], image, kPageSize);
  g_kept_tags[entry].page = n;
  g_kept_tags[entry].slot = slot;
  g_kept_tags[entry].epoch = g_slot_epochs[slot];
  TouchKeptPage(entry);
  return entry;
}

void PinKeptPage(int32_t entry) { ++g_kept_pins[entry]; }
void UnpinKeptPage(int32_t entry) { --g_kept_pins[entry]; }

const uint8_t* KeptImage(int32_t entry) { return g_kept_images[entry]; }
uint32_t KeptVersion(int32_t entry) { return g_kept_tags[entry].version; }
PageMemo* KeptMemo(int32_t entry) { return &g_kept_memos[entry]; }

}  // namespace vrn
