// Node pages of the key index and the primitives every index operation is
// built from. A node page is a page of the database file holding a run of
// variable-length entries; whether it is a leaf or a branch page is not stored
// in it but follows from the sign of the child pointer that leads to it
// (negative: leaf). The root page is always a branch page.
//
//   OFFSET   SIZE        CONTENT
//   0        <= 3068     entries, the first at 0, each further one at the next
//                        even offset, ended by a 16-bit total length of 0
//   3068     4           generation stamp (owned by the page store)
//
// Leaf entry (one record):           Branch entry:
//   0      2  total length L=4+K+D     0      2  total length L=K+6 (5: edge)
//   2      2  key length K             2      K  separator key
//   4      K  key bytes                2+K    4  child pointer (at 2 if L=5)
//   4+K    D  data bytes
// An odd L is followed by one pad byte. Child pointers are unaligned and read
// byte by byte: c > 0 leads to branch page c, c < 0 to leaf page -c.
//
// Tree invariants: all leaves at one depth; first entries store no key (a
// branch page's first entry is the edge entry, L = 5, when the page is the
// leftmost of its level, else L = 6); the leftmost leaf starts with the
// sentinel record (L = 8, K = -1, data FF FF FF FF); every separator equals the
// first key of the child tree it leads to, whose own entry stores no key;
// keys strictly ascend. The used size of a page (entries rounded up to even,
// plus 2 for the terminator) is at most 3068.
#ifndef INDEX_NODE_PAGE_H_
#define INDEX_NODE_PAGE_H_

#include <cstdint>

#include "pagestore/file_slots.h"
#include "vrnwex_types.h"

namespace vrn {

inline constexpr int32_t kRunLimit = 3068;       // entries and terminator end here
inline constexpr int32_t kMaxDataLength = 3062;  // a keyless leaf entry filling a page
inline constexpr int32_t kMaxSeparator = 3054;   // the largest key a branch page holds
inline constexpr int16_t kEdgeEntryLength = 5;
inline constexpr int16_t kSentinelKeyLength = -1;
inline constexpr int32_t kMaxTreeDepth = 64;  // deeper than any tree this library builds

// One level of a database's search path: a node page and a cursor on one of
// its entries.
struct PathNode {
  PathNode* parent;       // null for the root node
  PathNode* child;        // null until the first descent below this node
  PageBuffer* page;       // null when not loaded
  uint16_t entry_offset;  // cursor entry
  int16_t database;
  int32_t page_number;  // child pointer value that led here; 0 in the root node
};

inline bool IsLeafPointer(int32_t page_number) { return page_number < 0; }

// Entry fields. Requires: `entry` inside a page that passed CheckPage.
inline int16_t EntryLength(const uint8_t* entry) { return static_cast<int16_t>(LoadLe16(entry)); }
inline const uint8_t* NextEntry(const uint8_t* entry) {
  return entry + ((EntryLength(entry) + 1) & ~1);
}
inline uint8_t* NextEntry(uint8_t* entry) { return entry + ((EntryLength(entry) + 1) & ~1); }
inline int16_t EntryKeyLength(const uint8_t* entry, bool leaf) {
  return leaf ? static_cast<int16_t>(LoadLe16(entry + 2))
              : static_cast<int16_t>(EntryLength(entry) - 6);
}
// Address of the key bytes (leaf: offset 4, branch: offset 2).
inline const uint8_t* EntryKey(const uint8_t* entry, bool leaf) { return entry + (leaf ? 4 : 2); }

// 0 when the page is sound, -1 with kFileCorrupted when not. Any negative
// page number selects the leaf rules; 0 is given for the root.
int32_t CheckPage(const uint8_t* page, int32_t page_number, Failure& failure);

// Writes one entry at `place` (at byte `offset` of its page; at 0 the key is
// not stored) and returns the address after it, rounded up to even. For a
// branch entry `data` is the 4-byte child pointer.
uint8_t* BuildEntry(uint8_t* place, const FieldRef* key, const FieldRef* data, int32_t page_number,
                    int32_t offset);

// Bytes from `entry` up to and including the terminator.
int32_t RunLength(const uint8_t* entry);

// The child pointer of the entry under the node's cursor, and its writing.
// Requires for SetChildPointer: the node's page is writable.
int32_t GetChildPointer(const PathNode* node);
void SetChildPointer(PathNode* node, int32_t value);

// Removes the key bytes of the page's first entry and closes the gap; 0, or -1
// with kFileCorrupted when the separator's length differs from the key length
// stored. `end_of_run` is the address just after the terminator.
int32_t ShortenFirstEntry(uint8_t* page, uint8_t* end_of_run, const FieldRef* separator,
                          int32_t page_number, Failure& failure);

// The four little-endian bytes of a child pointer, as the data of a branch
// entry.
struct ChildPointerBytes {
  uint8_t bytes[4];
  FieldRef ref;
  explicit ChildPointerBytes(int32_t value);
};

}  // namespace vrn

#endif  // INDEX_NODE_PAGE_H_
