// Entry lists: making them, carrying them across the index's own changes, and
// answering by them.
//
// The walk of SearchPage compares entries 1, 2, ... while the key is greater
// and stops at the first entry whose key is not less than the search key.
// With keys strictly ascending in byte order that entry is the first one the
// search key is not greater than, which a bisection finds without touching
// the match state; CompareKeys on it (or on the last entry when there is
// none) is then the walk's last comparison, with its exact value.
//
// Offsets ascend strictly, every length walked being positive, so the entry
// before an offset t is the last listed entry below t, which is exactly where
// the plain walk from the page's start stops short of t.
//
// Keeping a list through a change costs a walk over entry lengths from the
// changed entry on, and at most two key comparisons: an inserted entry is
// compared with its neighbours, and a removal leaves an ascending order as it
// was.
#include "index/entry_list.h"

#include <cstdlib>

#include "index/key_order.h"
#include "index/leaf_steps.h"

namespace vrn {

namespace {

enum : int32_t { kWordState = 0, kWordOrder = 1, kWordCount = 2, kWordHint = 3, kWordOffsets = 4 };
enum : uint16_t { kNothing = 0, kListed = 1, kUnlistable = 2 };
enum : uint16_t {
  kUnknown = 0,
  kLeafRules = 1,
  kBranchRules = 2,
  kAscend = 0x10,
  kDisorder = 0x20
};

// Offsets the note has room for, the terminator's included.
constexpr int32_t kListRoom = kPageNoteWords - kWordOffsets;
static_assert(kListRoom >= 767, "a node page's entries and its terminator fit a note");

inline uint16_t* Offsets(PageNote& note) { return note.words + kWordOffsets; }
inline int32_t Count(const PageNote& note) { return note.words[kWordCount]; }
inline uint16_t Rules(bool leaf) { return leaf ? kLeafRules : kBranchRules; }

[[maybe_unused]] FieldRef KeyOf(const uint8_t* entry, bool leaf) {
  return FieldRef{EntryKey(entry, leaf), EntryKeyLength(entry, leaf)};
}

// Lists the entries from byte `at` on as the note's entries `index`, ... by
// their lengths alone, with the terminator; false when they do not fit the
// note or the run. The state is left to the caller.
bool ListFrom(const uint8_t* image, int32_t at, int32_t index, PageNote& note) {
  uint16_t* offsets = Offsets(note);
  while (true) {
    if (at + 2 > kRunLimit) return false;
    const int16_t length = EntryLength(image + at);
    if (length == 0) break;
    if (length < 0 || index == kListRoom - 1) return false;
    offsets[index++] = static_cast<uint16_t>(at);
    at += (length + 1) & ~1;
  }
  offsets[index] = static_cast<uint16_t>(at);
  note.words[kWordCount] = static_cast<uint16_t>(index);
  note.words[kWordHint] = static_cast<uint16_t>(index);
  return true;
}

// The one builder: lists the whole image, its order not yet known.
bool ListEntries(const uint8_t* image, PageNote& note) {
  note.words[kWordOrder] = kUnknown;
  const bool listed = ListFrom(image, 0, 0, note);
  note.words[kWordState] = listed ? kListed : kUnlistable;
  return listed;
}

// Whether the listed entries a and b (a < b) have keys in strictly ascending
// byte order (asked only in the library whose keys are in that order).
bool Ascend(const uint8_t* image, PageNote& note, int32_t a, int32_t b, bool leaf) {
#if defined(VRN_FLAVOR_VRN)
  const uint8_t* second = image + Offsets(note)[b];
  const FieldRef key = KeyOf(image + Offsets(note)[a], leaf);
  return CompareBytes(&key, EntryKey(second, leaf), EntryKeyLength(second, leaf)) < 0;
#else
  (void)image;
  (void)note;
  (void)a;
  (void)b;
  (void)leaf;
  return false;
#endif
}

// The order of the keys after the first entry under the given rules.
[[maybe_unused]] uint16_t OrderOf(const uint8_t* image, PageNote& note, bool leaf) {
  for (int32_t i = 2; i < Count(note); ++i) {
    if (!Ascend(image, note, i - 1, i, leaf)) return Rules(leaf) | kDisorder;
  }
  return Rules(leaf) | kAscend;
}

// The first listed entry at or after `offset`, or the count when none is.
int32_t IndexAt(PageNote& note, int32_t offset) {
  const uint16_t* offsets = Offsets(note);
  int32_t low = 0;
  int32_t high = Count(note);
  while (low < high) {
    const int32_t middle = (low + high) / 2;
    if (offsets[middle] < offset) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// The list, carried across a change, describes the image again.
void MarkListed(PageBuffer* page, PageNote& note) {
  note.words[kWordState] = kListed;
#if defined(VRN_CHECK_SEARCH)
  VerifyEntryList(page);
#else
  (void)page;
#endif
}

// The note of a buffer whose image has a list, building one when it has none;
// null when the image cannot be listed.
PageNote* ListOf(PageBuffer* page) {
  PageNote& note = MemoOf(page)->note;
  if (note.words[kWordState] == kListed) return &note;
  if (note.words[kWordState] == kUnlistable || !ListEntries(page->image, note)) return nullptr;
  return &note;
}

// The entry at `position` of the list (null for -1), remembered as the one
// handed out last.
uint8_t* Answer(PageBuffer* page, PageNote& note, int32_t position) {
  if (position < 0) {
    note.words[kWordHint] = 0;
    return nullptr;
  }
  note.words[kWordHint] = static_cast<uint16_t>(position);
  return page->image + Offsets(note)[position];
}

}  // namespace

bool HasEntryList(PageBuffer* page) { return MemoOf(page)->note.words[kWordState] == kListed; }

void NoteInsertion(PageBuffer* page, bool leaf, int32_t offset) {
  if (offset == 0) {
    NoteRelisting(page, leaf);
    return;
  }
  PageNote& note = MemoOf(page)->note;
  const uint8_t* image = page->image;
  const int32_t index = IndexAt(note, offset);
  const uint16_t order = note.words[kWordOrder];
  note.words[kWordState] = kNothing;
  if (index < 1 || !ListFrom(image, offset, index, note)) return;
  if (order == (Rules(leaf) | kAscend)) {
    // Only the new entry's two neighbourhoods are new.
    const bool ascend = (index < 2 || Ascend(image, note, index - 1, index, leaf)) &&
                        (index + 1 >= Count(note) || Ascend(image, note, index, index + 1, leaf));
    note.words[kWordOrder] = Rules(leaf) | (ascend ? kAscend : kDisorder);
  } else if (order != (Rules(leaf) | kDisorder)) {
    note.words[kWordOrder] = kUnknown;  // keys out of order stay out of order
  }
  MarkListed(page, note);
}

void NoteRemoval(PageBuffer* page, bool leaf, int32_t offset) {
  // The byte order is transitive: dropping one key of an ascending run leaves
  // it ascending; a run out of order may no longer be.
  PageNote& note = MemoOf(page)->note;
  const int32_t index = IndexAt(note, offset);
  note.words[kWordState] = kNothing;
  if (index < 1 || !ListFrom(page->image, offset, index, note)) return;
  if (note.words[kWordOrder] != (Rules(leaf) | kAscend)) note.words[kWordOrder] = kUnknown;
  MarkListed(page, note);
}

void NoteRelisting(PageBuffer* page, bool leaf) {
  PageNote& note = MemoOf(page)->note;
  note.words[kWordState] = kNothing;
  if (!ListFrom(page->image, 0, 0, note)) return;
  if ((note.words[kWordOrder] & 0x0F) != Rules(leaf)) note.words[kWordOrder] = kUnknown;
  MarkListed(page, note);
}

void NoteUnmoved(PageBuffer* page) {
  PageNote& note = MemoOf(page)->note;
  MarkListed(page, note);
}

uint8_t* BisectListedPage(IndexOperation& op, PageBuffer* page, bool leaf, const FieldRef* key,
                          int32_t mode) {
#if defined(VRN_FLAVOR_VRN)
  if (key->length < 0 || op.order != CompareBytes) return nullptr;
  PageMemo* memo = MemoOf(page);
  PageNote& note = memo->note;
  uint8_t* image = page->image;
  const bool own = memo == &page->memo;
  if (note.words[kWordState] == kNothing) {
    // A kept image is listed at its first search: it is kept to be searched
    // again.
    const bool first = memo->uses == 0;
    memo->uses = 1;
    if (first && own) return nullptr;
    ListEntries(image, note);
  }
  if (note.words[kWordState] != kListed) return nullptr;
  if ((note.words[kWordOrder] & 0x0F) != Rules(leaf)) {
    note.words[kWordOrder] = OrderOf(image, note, leaf);
  }
  if (note.words[kWordOrder] != (Rules(leaf) | kAscend)) return nullptr;
  // The entries after the first: positions 1 .. count - 1.
  const uint16_t* offsets = Offsets(note);
  const int32_t count = Count(note);
  if (count < 1) return nullptr;
  if (count == 1) return image;  // only the first entry: nothing compared

  // A buffer's own list is tried at its last entry first: appends land there,
  // and a key beyond it (or equal to it) is then settled by the one comparison
  // the walk ends with. A kept image, searched at random, is bisected at once.
  const bool last_first = own;
  int32_t chosen = count - 1;
  uint8_t* e = image + offsets[chosen];
  int16_t result =
      last_first ? CompareKeys(op, key, EntryKey(e, leaf), EntryKeyLength(e, leaf)) : -1;
  if (result < 0) {
    // The first entry after the first whose key the search key is not
    // greater than, or the last.
    int32_t low = 1;
    int32_t high = last_first ? count - 1 : count;
    while (low < high) {
      const int32_t middle = (low + high) / 2;
      const uint8_t* m = image + offsets[middle];
      if (CompareBytes(key, EntryKey(m, leaf), EntryKeyLength(m, leaf)) > 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    chosen = low < count ? low : count - 1;
    if (chosen != count - 1 || !last_first) {
      e = image + offsets[chosen];
      result = CompareKeys(op, key, EntryKey(e, leaf), EntryKeyLength(e, leaf));
    }
  }
  uint8_t* before = image + offsets[chosen - 1];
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

uint8_t* ListedEntryBefore(PageBuffer* page, const uint8_t* target) {
  PageNote* listed = ListOf(page);
  if (listed == nullptr) return EntryBefore(page->image, target);
  PageNote& note = *listed;
  const uint16_t* offsets = Offsets(note);
  const int32_t count = Count(note);
  const int32_t hint = note.words[kWordHint];
  const int64_t t = target - page->image;
  // A backward walk asks for the entry before the one handed out last; a
  // forward step in between moves the cursor one entry on.
  if (hint <= count && offsets[hint] == t) return Answer(page, note, hint - 1);
  if (hint < count && offsets[hint + 1] == t) return Answer(page, note, hint);
  return Answer(page, note, IndexAt(note, static_cast<int32_t>(t)) - 1);
}

uint8_t* ListedLastEntry(PageBuffer* page) {
  PageNote* listed = ListOf(page);
  if (listed == nullptr) return LastEntry(page->image);
  return Answer(page, *listed, Count(*listed) - 1);
}

#if defined(VRN_CHECK_SEARCH)
void VerifyEntryList(PageBuffer* page) {
  PageNote& note = MemoOf(page)->note;
  if (note.words[kWordState] != kListed) return;
  PageNote fresh;
  if (!ListEntries(page->image, fresh) || Count(fresh) != Count(note)) std::abort();
  for (int32_t i = 0; i <= Count(note); ++i) {
    if (Offsets(fresh)[i] != Offsets(note)[i]) std::abort();
  }
  const uint16_t order = note.words[kWordOrder];
  if (order != kUnknown && OrderOf(page->image, fresh, (order & 0x0F) == kLeafRules) != order) {
    std::abort();
  }
  if (note.words[kWordHint] > Count(note)) std::abort();
}
#endif

}  // namespace vrn
