// Checked pages: the leaf pages of a slot that passed the index's check and
// have not been written since, so that a descent reading one again need not
// walk all of its entries once more.
//
// A fixed, process-wide table of tags, two ways per set, found by file slot and
// page number (static storage, nothing allocated):
//   65,536 tags of 8 bytes      524,288 bytes
//   16 slot epochs, 32,768 ages  32,832 bytes
// with the kept pages (kept_pages.h) well within the 8 MiB budget.
//
// Invariants: a tag stands only for bytes the file still holds at that page:
// only a slot whose handle holds the update lock notes pages (no other
// process may write the file), every write of the page number forgets it
// first, and opening, parking and closing a slot forget all of its pages (the
// slot's epoch moves on, so that takes no walk over the table).
#ifndef PAGESTORE_CHECKED_PAGES_H_
#define PAGESTORE_CHECKED_PAGES_H_

#include <cstdint>

namespace vrn {

inline constexpr int32_t kCheckedWays = 2;
inline constexpr int32_t kCheckedSets = 32768;

// Whether page n of the slot was noted since it was last written.
bool IsPageChecked(int32_t slot, int32_t n);

// Notes page n of the slot (replacing the older way of its set).
void NotePageChecked(int32_t slot, int32_t n);

// Forgets page n of the slot, or every page of the slot.
void ForgetCheckedPage(int32_t slot, int32_t n);
void ForgetCheckedSlot(int32_t slot);

}  // namespace vrn

#endif  // PAGESTORE_CHECKED_PAGES_H_
