// Check-once and bisection for kept branch pages.
//
// The walk of SearchPage compares entries 1, 2, ... while the key is greater
// and stops at the first entry whose key is not less than the search key.
// With keys strictly ascending in byte order that entry is the first one the
// search key is not greater than, which a bisection finds without touching
// the match state; CompareKeys on it (or on the last entry when there is
// none) is then the walk's last comparison, with its exact value.
#include "index/branch_index.h"

#include <cstdlib>

#include "index/key_order.h"
#include "pagestore/checked_pages.h"
#include "pagestore/kept_pages.h"

namespace vrn {

namespace {

#if defined(VRN_FLAVOR_VRN)
// Lists the entries after the first and tells whether their keys ascend.
void IndexEntries(const uint8_t* image, KeptNote* note) {
  note->ascending = 0;
  int32_t count = 0;
  const uint8_t* previous = nullptr;
  for (const uint8_t* e = NextEntry(image); EntryLength(e) != 0; e = NextEntry(e)) {
    if (count == kKeptNoteOffsets) return;
    if (previous != nullptr) {
      const FieldRef before{EntryKey(previous, false), EntryKeyLength(previous, false)};
      if (CompareBytes(&before, EntryKey(e, false), EntryKeyLength(e, false)) >= 0) return;
    }
    note->offsets[count++] = static_cast<uint16_t>(e - image);
    previous = e;
  }
  note->entry_count = static_cast<uint16_t>(count);
  note->ascending = 1;
}
#endif

}  // namespace

int32_t CheckDescendedPage(PageBuffer* page, int32_t page_number, Failure& failure) {
  if (IsLeafPointer(page_number)) {
    // A leaf shown in place in the file is checked once until it is written.
    const bool in_file = IsLentFromFile(page);
    if (in_file && IsPageChecked(SlotOf(page), PageNumberOf(page))) {
#if defined(VRN_CHECK_SEARCH)
      if (CheckPage(page->image, page_number, failure) != 0) std::abort();
#endif
      page->passed_leaf_check = 1;
      return 0;
    }
    if (CheckPage(page->image, page_number, failure) != 0) return -1;
    if (in_file) NotePageChecked(SlotOf(page), PageNumberOf(page));
    page->passed_leaf_check = 1;
    return 0;
  }
  const int32_t entry = KeptEntryOf(page);
  if (entry < 0) return CheckPage(page->image, page_number, failure);
  KeptNote* note = KeptNoteOf(entry);
  if (note->passed_check != 0) {
#if defined(VRN_CHECK_SEARCH)
    if (CheckPage(page->image, page_number, failure) != 0) std::abort();
#endif
    return 0;
  }
  if (CheckPage(page->image, page_number, failure) != 0) return -1;
  note->passed_check = 1;
#if defined(VRN_FLAVOR_VRN)
  IndexEntries(page->image, note);
#endif
  return 0;
}

uint8_t* BisectBranchPage(IndexOperation& op, PageBuffer* page, const FieldRef* key, int32_t mode) {
#if defined(VRN_FLAVOR_VRN)
  if (key->length < 0 || op.order != CompareBytes) return nullptr;
  const int32_t entry = KeptEntryOf(page);
  if (entry < 0) return nullptr;
  const KeptNote* note = KeptNoteOf(entry);
  if (note->passed_check == 0 || note->ascending == 0) return nullptr;
  uint8_t* image = page->image;
  const int32_t count = note->entry_count;
  if (count == 0) return image;  // only the first entry: nothing compared

  // The first listed entry whose key the search key is not greater than.
  int32_t low = 0;
  int32_t high = count;
  while (low < high) {
    const int32_t middle = (low + high) / 2;
    const uint8_t* e = image + note->offsets[middle];
    if (CompareBytes(key, EntryKey(e, false), EntryKeyLength(e, false)) > 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  const int32_t last = low < count ? low : count - 1;
  uint8_t* e = image + note->offsets[last];
  const int16_t result = CompareKeys(op, key, EntryKey(e, false), EntryKeyLength(e, false));
  uint8_t* before = last == 0 ? image : image + note->offsets[last - 1];
  if (result > 0) return e;  // greater than every key: the last entry
  if (result < 0) return before;
  return mode == -2 ? before : e;
#else
  (void)op;
  (void)page;
  (void)key;
  (void)mode;
  return nullptr;
#endif
}

}  // namespace vrn
