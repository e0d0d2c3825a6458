// The entry list: what the index keeps in a page's memo (pagestore/page_memo.h)
// about a node page image, so that a search can bisect instead of walking and a
// backward walk can find the entry before another without walking from the
// page's start. One list, one builder, one bisection.
//
// Layout of the note's words (PageNote::words):
//   0      state: 0 nothing listed, 1 listed, 2 cannot be listed (walk)
//   1      order of the keys after the first entry: 0 not known; else the
//          rules it was found under (1 leaf, 2 branch) plus 0x10 when they
//          strictly ascend in byte order, 0x20 when not
//   2      count: entries listed, the first (at offset 0) included
//   3      hint: position of the entry a backward walk was handed last
//   4...   offsets of the entries the plain walk meets, then the offset where
//          it stops (a length of 0): count + 1 words, ascending
//
// Invariants: a listed note lists the image as it is, under the plain walk's
// rules; a known order is the order of those keys. The page store clears the
// state word on every refill and every MarkDirty; a change the index makes
// itself hands the list on only through the Note* calls below, each of which
// leaves a list that describes the changed image, or none. The entry and the
// match state a bisection gives are the walk's: the walk's last comparison is
// made again with CompareKeys. A page whose entries do not end before the end
// of the run, or do not fit the note, is never listed: it is walked.
#ifndef INDEX_ENTRY_LIST_H_
#define INDEX_ENTRY_LIST_H_

#include <cstdint>

#include "index/node_page.h"
#include "index/operation.h"

namespace vrn {

// The entry SearchPage's walk would choose on the buffer's image with a key,
// and the match state it would leave, found by bisection; null when it cannot
// be bisected (a flavor whose order is not transitive, a key without length,
// keys not ascending, or a buffer's own image searched for the first time
// since its memo was cleared), and then nothing has been compared. A buffer's
// own image is listed at its second search, whatever changed in between, so a
// page read for one search costs what the walk costs, and one changed after
// every search is listed all the same; a kept image at its first.
uint8_t* BisectListedPage(IndexOperation& op, PageBuffer* page, bool leaf, const FieldRef* key,
                          int32_t mode);

// The entry of the buffer's image that starts last before `target` (null when
// target is the first entry), and its last entry (null when it holds none):
// the answers of EntryBefore and LastEntry (index/leaf_steps.h), through the
// list, which they build when there is none.
uint8_t* ListedEntryBefore(PageBuffer* page, const uint8_t* target);
uint8_t* ListedLastEntry(PageBuffer* page);

// Whether the buffer's image is listed. Taken before a change's MakeWritable,
// which clears the state, and handed to the Note* call after the change.
bool HasEntryList(PageBuffer* page);

// The image changed after HasEntryList told that it was listed (the words
// still hold the old list). NoteInsertion: the entry at `offset` was
// inserted, or replaced the one there; the entries before it are unchanged,
// and after it follow the old entry's successors in their order. Offset 0:
// the first entry was replaced. NoteRemoval: the entry at `offset` > 0 was
// removed. NoteRelisting: entries may have moved, but the keys after the
// first and their order are unchanged. NoteUnmoved: bytes inside entries
// changed, but no length and no key (a child pointer was set).
void NoteInsertion(PageBuffer* page, bool leaf, int32_t offset);
void NoteRemoval(PageBuffer* page, bool leaf, int32_t offset);
void NoteRelisting(PageBuffer* page, bool leaf);
void NoteUnmoved(PageBuffer* page);

#if defined(VRN_CHECK_SEARCH)
// Aborts when a listed note does not describe the image.
void VerifyEntryList(PageBuffer* page);
#endif

}  // namespace vrn

#endif  // INDEX_ENTRY_LIST_H_
