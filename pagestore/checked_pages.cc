// The checked-page table: a tag holds the page number and the slot with the
// slot's epoch, so a slot forgets all its pages by moving its epoch on. An
// epoch that would wrap clears the whole table instead.
#include "pagestore/checked_pages.h"

#include <cstring>

#include "pagestore/kept_pages.h"
#include "pagestore/page.h"

namespace vrn {

namespace {

struct CheckedTag {
  int32_t page;    // 0: empty (pages 0 and 1 are never noted)
  uint32_t owner;  // slot + 16 x epoch
};

alignas(64) CheckedTag g_checked[kCheckedSets * kCheckedWays];
uint8_t g_older_way[kCheckedSets];
uint32_t g_epochs[kFileSlotCount];

static_assert(kKeptBytes + sizeof(g_checked) + sizeof(g_older_way) + sizeof(g_epochs) <=
                  8 * 1024 * 1024,
              "kept and checked pages together stay within 8 MiB");

uint32_t OwnerOf(int32_t slot) {
  return static_cast<uint32_t>(slot) + static_cast<uint32_t>(kFileSlotCount) * g_epochs[slot];
}

int32_t SetOf(int32_t slot, int32_t n) {
  const uint32_t h =
      static_cast<uint32_t>(n) * 0x9E3779B1u + static_cast<uint32_t>(slot) * 0x85EBCA77u;
  return static_cast<int32_t>((h >> 8) % kCheckedSets);
}

int32_t Find(int32_t slot, int32_t n) {
  const int32_t first = SetOf(slot, n) * kCheckedWays;
  const uint32_t owner = OwnerOf(slot);
  for (int32_t way = 0; way < kCheckedWays; ++way) {
    const CheckedTag& tag = g_checked[first + way];
    if (tag.page == n && tag.owner == owner) return first + way;
  }
  return -1;
}

}  // namespace

bool IsPageChecked(int32_t slot, int32_t n) {
  if (slot < 0 || slot >= kFileSlotCount || n < 2) return false;
  const int32_t entry = Find(slot, n);
  if (entry < 0) return false;
  g_older_way[entry / kCheckedWays] = static_cast<uint8_t>(1 - entry % kCheckedWays);
  return true;
}

void NotePageChecked(int32_t slot, int32_t n) {
  if (slot < 0 || slot >= kFileSlotCount || n < 2) return;
  int32_t entry = Find(slot, n);
  if (entry < 0) {
    const int32_t set = SetOf(slot, n);
    entry = set * kCheckedWays + g_older_way[set];
    g_checked[entry].page = n;
    g_checked[entry].owner = OwnerOf(slot);
  }
  g_older_way[entry / kCheckedWays] = static_cast<uint8_t>(1 - entry % kCheckedWays);
}

void ForgetCheckedPage(int32_t slot, int32_t n) {
  if (slot < 0 || slot >= kFileSlotCount) return;
  const int32_t entry = Find(slot, n);
  if (entry >= 0) g_checked[entry].page = 0;
}

void ForgetCheckedSlot(int32_t slot) {
  if (slot < 0 || slot >= kFileSlotCount) return;
  if (g_epochs[slot] == UINT32_MAX / kFileSlotCount) {
    std::memset(g_checked, 0, sizeof g_checked);
    for (uint32_t& epoch : g_epochs) epoch = 0;
    return;
  }
  ++g_epochs[slot];
}

}  // namespace vrn
