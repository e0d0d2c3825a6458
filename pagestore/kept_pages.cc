// The kept-page table: sets of two ways, the way used longer ago replaced
// first. Tags lie apart from the images so that a probe reads one cache line.
#include "pagestore/kept_pages.h"

#include <cstring>

namespace vrn {

namespace {

alignas(64) KeptTag g_tags[kKeptPages];
uint8_t g_older_way[kKeptSets];  // the way to replace next in each set
alignas(64) uint8_t g_images[kKeptPages][kPageSize];
KeptNote g_notes[kKeptPages];
uint16_t g_pins[kKeptPages];
uint32_t g_last_version = 0;

uint32_t NextVersion() {
  if (++g_last_version == 0) ++g_last_version;  // 0 never names an entry
  return g_last_version;
}

int32_t SetOf(int32_t slot, int32_t n) {
  const uint32_t h =
      static_cast<uint32_t>(n) * 0x9E3779B1u + static_cast<uint32_t>(slot) * 0x85EBCA77u;
  return static_cast<int32_t>((h >> 8) % kKeptSets);
}

void Forget(int32_t entry) {
  g_tags[entry].page = 0;
  g_tags[entry].slot = -1;
  g_tags[entry].version = NextVersion();
  g_notes[entry].passed_check = 0;
  g_notes[entry].ascending = 0;
}

}  // namespace

int32_t FindKeptPage(int32_t slot, int32_t n) {
  const int32_t first = SetOf(slot, n) * kKeptWays;
  for (int32_t way = 0; way < kKeptWays; ++way) {
    const KeptTag& tag = g_tags[first + way];
    if (tag.page == n && tag.slot == slot) return first + way;
  }
  return -1;
}

void TouchKeptPage(int32_t entry) {
  g_older_way[entry / kKeptWays] = static_cast<uint8_t>(1 - entry % kKeptWays);
}

int32_t KeepPage(int32_t slot, int32_t n, const uint8_t* image) {
  int32_t entry = FindKeptPage(slot, n);
  if (entry >= 0 && g_pins[entry] != 0) {
    Forget(entry);  // its image is lent: the page is not kept anew
    return -1;
  }
  if (entry < 0) {
    const int32_t set = SetOf(slot, n);
    const int32_t first = set * kKeptWays;
    // An empty way first, else the older one; a pinned way never.
    const int32_t older = first + g_older_way[set];
    const int32_t newer = older == first ? first + 1 : first;
    if (g_pins[first] == 0 && g_tags[first].page == 0) {
      entry = first;
    } else if (g_pins[first + 1] == 0 && g_tags[first + 1].page == 0) {
      entry = first + 1;
    } else if (g_pins[older] == 0) {
      entry = older;
    } else if (g_pins[newer] == 0) {
      entry = newer;
    } else {
      return -1;
    }
  }
  Forget(entry);
  std::memcpy(g_images[entry], image, kPageSize);
  g_tags[entry].page = n;
  g_tags[entry].slot = slot;
  TouchKeptPage(entry);
  return entry;
}

void ForgetKeptPage(int32_t slot, int32_t n) {
  const int32_t entry = FindKeptPage(slot, n);
  if (entry >= 0) Forget(entry);
}

void ForgetKeptSlot(int32_t slot) {
  for (int32_t entry = 0; entry < kKeptPages; ++entry) {
    if (g_tags[entry].page != 0 && g_tags[entry].slot == slot) Forget(entry);
  }
}

void PinKeptPage(int32_t entry) { ++g_pins[entry]; }
void UnpinKeptPage(int32_t entry) { --g_pins[entry]; }

const uint8_t* KeptImage(int32_t entry) { return g_images[entry]; }
uint32_t KeptVersion(int32_t entry) { return g_tags[entry].version; }
KeptNote* KeptNoteOf(int32_t entry) { return &g_notes[entry]; }

}  // namespace vrn
