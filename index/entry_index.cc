// Entry notes of page buffers: making them, carrying them across the index's
// own changes, and bisecting by them.
//
// The walk of SearchPage compares entries 1, 2, ... while the key is greater
// and stops at the first entry whose key is not less than the search key.
// With keys strictly ascending in byte order that entry is the first one the
// search key is not greater than, which a bisection finds without touching
// the match state; CompareKeys on it (or on the last entry when there is
// none) is then the walk's last comparison, with its exact value.
//
// Keeping a note through a change costs a walk over entry lengths from the
// changed entry on, and at most two key comparisons: an inserted entry is
// compared with its neighbours, and a removal leaves the order as it was.
#include "index/entry_index.h"

#include <cstdlib>

#include "index/key_order.h"

namespace vrn {

namespace {

#if defined(VRN_FLAVOR_VRN)
// Where the entry after the first starts; a negative length leaves the run.
int32_t AfterFirst(const uint8_t* image) {
  const int16_t length = EntryLength(image);
  return length <= 0 ? kRunLimit : (length + 1) & ~1;
}

FieldRef KeyOf(const uint8_t* entry, bool leaf) {
  return FieldRef{EntryKey(entry, leaf), EntryKeyLength(entry, leaf)};
}

// Lists the entries from byte `at` on as the note's entries `index`, ... by
// their lengths alone; false when they do not fit the note or the run.
bool ListFrom(const uint8_t* image, int32_t at, int32_t index, EntryNote* note) {
  while (true) {
    if (at + 2 > kRunLimit) return false;
    const int16_t length = EntryLength(image + at);
    if (length == 0) break;
    if (length < 0 || index == kEntryNoteOffsets) return false;
    note->offsets[index++] = static_cast<uint16_t>(at);
    at += (length + 1) & ~1;
  }
  note->count = static_cast<uint16_t>(index);
  return true;
}

// Whether the listed entries a and b (a < b) have keys in strictly ascending
// order.
bool Ascend(const uint8_t* image, const EntryNote& note, int32_t a, int32_t b, bool leaf) {
  const uint8_t* first = image + note.offsets[a];
  const uint8_t* second = image + note.offsets[b];
  const FieldRef key = KeyOf(first, leaf);
  return CompareBytes(&key, EntryKey(second, leaf), EntryKeyLength(second, leaf)) < 0;
}

// Lists every entry after the first and tells whether their keys ascend.
void MakeNote(const uint8_t* image, bool leaf, EntryNote* note) {
  note->leaf = leaf ? 1 : 0;
  note->state = 2;
  if (!ListFrom(image, AfterFirst(image), 0, note)) return;
  for (int32_t i = 1; i < note->count; ++i) {
    if (!Ascend(image, *note, i - 1, i, leaf)) return;
  }
  note->state = 1;
}

// The buffer's note, listed again after a change, lists its entries once more
// (checked against a fresh note in checking builds).
void MarkNoted(PageBuffer* page, bool leaf) {
  page->entry_note.leaf = leaf ? 1 : 0;
  page->entry_note.state = 1;
#if defined(VRN_CHECK_SEARCH)
  VerifyEntryNote(page);
#endif
}

// The first listed entry at or after `offset`.
int32_t IndexAt(const EntryNote& note, int32_t offset) {
  int32_t low = 0;
  int32_t high = note.count;
  while (low < high) {
    const int32_t middle = (low + high) / 2;
    if (note.offsets[middle] < offset) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}
#endif

}  // namespace

bool HasEntryNote(const PageBuffer* page, bool leaf) {
#if defined(VRN_FLAVOR_VRN)
  return page->entry_note.state == 1 && (page->entry_note.leaf != 0) == leaf;
#else
  (void)page;
  (void)leaf;
  return false;
#endif
}

void NoteInsertion(PageBuffer* page, bool leaf, int32_t offset) {
#if defined(VRN_FLAVOR_VRN)
  if (offset == 0) {
    NoteRelisting(page, leaf);
    return;
  }
  EntryNote* note = &page->entry_note;
  const uint8_t* image = page->image;
  const int32_t index = IndexAt(*note, offset);
  note->state = 0;
  if (!ListFrom(image, offset, index, note)) return;
  // Only the new entry's two neighbourhoods are new.
  if (index > 0 && !Ascend(image, *note, index - 1, index, leaf)) return;
  if (index + 1 < note->count && !Ascend(image, *note, index, index + 1, leaf)) return;
  MarkNoted(page, leaf);
#else
  (void)page;
  (void)leaf;
  (void)offset;
#endif
}

void NoteRemoval(PageBuffer* page, bool leaf, int32_t offset) {
#if defined(VRN_FLAVOR_VRN)
  // The byte order is transitive: dropping one key of an ascending run leaves
  // it ascending.
  EntryNote* note = &page->entry_note;
  const uint8_t* image = page->image;
  note->state = 0;
  if (!ListFrom(image, offset, IndexAt(*note, offset), note)) return;
  MarkNoted(page, leaf);
#else
  (void)page;
  (void)leaf;
  (void)offset;
#endif
}

void NoteRelisting(PageBuffer* page, bool leaf) {
#if defined(VRN_FLAVOR_VRN)
  EntryNote* note = &page->entry_note;
  note->state = 0;
  if (!ListFrom(page->image, AfterFirst(page->image), 0, note)) return;
  MarkNoted(page, leaf);
#else
  (void)page;
  (void)leaf;
#endif
}

uint8_t* BisectNotedPage(IndexOperation& op, PageBuffer* page, bool leaf, const FieldRef* key,
                         int32_t mode) {
#if defined(VRN_FLAVOR_VRN)
  if (key->length < 0 || op.order != CompareBytes) return nullptr;
  EntryNote* note = &page->entry_note;
  uint8_t* image = page->image;
  if (note->state == 0) {
    if (note->searches == 0) {
      note->searches = 1;
      return nullptr;
    }
    MakeNote(image, leaf, note);
  }
  if (note->state != 1 || (note->leaf != 0) != leaf) return nullptr;
  const int32_t count = note->count;
  if (count == 0) return image;  // only the first entry: nothing compared

  // The last entry first: a key beyond it (appending) is then settled by the
  // one comparison the walk ends with, and so is a key equal to it.
  uint8_t* e = image + note->offsets[count - 1];
  int16_t result = CompareKeys(op, key, EntryKey(e, leaf), EntryKeyLength(e, leaf));
  int32_t chosen = count - 1;
  if (result < 0) {
    // The first listed entry whose key the search key is not greater than;
    // one exists, the last.
    int32_t low = 0;
    int32_t high = count - 1;
    while (low < high) {
      const int32_t middle = (low + high) / 2;
      const uint8_t* m = image + note->offsets[middle];
      if (CompareBytes(key, EntryKey(m, leaf), EntryKeyLength(m, leaf)) > 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    chosen = low;
    if (chosen != count - 1) {
      e = image + note->offsets[chosen];
      result = CompareKeys(op, key, EntryKey(e, leaf), EntryKeyLength(e, leaf));
    }
  }
  uint8_t* before = chosen == 0 ? image : image + note->offsets[chosen - 1];
  if (result > 0) return e;  // greater than every key: the last entry
  if (result < 0) return before;
  return mode == -2 ? before : e;
#else
  (void)op;
  (void)page;
  (void)leaf;
  (void)key;
  (void)mode;
  return nullptr;
#endif
}

#if defined(VRN_CHECK_SEARCH)
void VerifyEntryNote(const PageBuffer* page) {
#if defined(VRN_FLAVOR_VRN)
  const EntryNote& note = page->entry_note;
  if (note.state != 1) return;
  EntryNote fresh{};
  MakeNote(page->image, note.leaf != 0, &fresh);
  if (fresh.state != 1 || fresh.count != note.count) std::abort();
  for (int32_t i = 0; i < note.count; ++i) {
    if (fresh.offsets[i] != note.offsets[i]) std::abort();
  }
#else
  (void)page;
#endif
}
#endif

}  // namespace vrn
