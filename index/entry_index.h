// What the index keeps about the entries of a page buffer it searches (the
// buffer's EntryNote, pagestore/file_slots.h): in VRN32, where each entry
// after the first starts, once their keys are known to strictly ascend, so
// that SearchPage can bisect a leaf, or a branch page that is not kept clean,
// instead of walking it.
//
// Invariants: a note in state 1 lists every entry after the first of the
// image, under the rules it names, keys strictly ascending. The page store
// clears it on every refill and MarkDirty; a change the index makes itself
// hands it on only through the Note* calls below, each of which puts back a
// note that describes the changed image, or none. The entry and the match
// state a bisection gives are the walk's: the walk's last comparison is made
// again with CompareKeys.
#ifndef INDEX_ENTRY_INDEX_H_
#define INDEX_ENTRY_INDEX_H_

#include <cstdint>

#include "index/node_page.h"
#include "index/operation.h"

namespace vrn {

// The entry SearchPage's walk would choose on the buffer's image with a key,
// and the match state it would leave, found by bisection; null when it cannot
// be bisected (a flavor whose order is not transitive, a key without length,
// keys not ascending, or an image searched for the first time), and then
// nothing has been compared. A buffer is noted at its second search since it
// was taken, whatever changed in between, so a page read for one search costs
// what the walk costs, and one changed after every search is noted all the
// same.
uint8_t* BisectNotedPage(IndexOperation& op, PageBuffer* page, bool leaf, const FieldRef* key,
                         int32_t mode);

// Whether the note lists the image's entries under the given rules. Taken
// before a change's MakeWritable, which clears the note, and handed to the
// Note* call after the change.
bool HasEntryNote(const PageBuffer* page, bool leaf);

// The image changed after HasEntryNote told that the note listed it (the
// listing is still the old one; the state is cleared). NoteInsertion: the
// entry at `offset` was inserted, or replaced the one there; the entries
// before it are unchanged, and after it follow the old entry's successors in
// their order. Offset 0: the first entry was replaced. NoteRemoval: the entry
// at `offset` > 0 was removed. NoteRelisting: entries may have moved, but the
// keys after the first and their order are unchanged.
void NoteInsertion(PageBuffer* page, bool leaf, int32_t offset);
void NoteRemoval(PageBuffer* page, bool leaf, int32_t offset);
void NoteRelisting(PageBuffer* page, bool leaf);

#if defined(VRN_CHECK_SEARCH)
// Aborts when a note in state 1 does not describe the image.
void VerifyEntryNote(const PageBuffer* page);
#endif

}  // namespace vrn

#endif  // INDEX_ENTRY_INDEX_H_
