// The node-page primitives: the structural test of a page, building, measuring
// and shortening entries, and unaligned child pointers.
#include "index/node_page.h"

#include <cstring>

#include "index/search_path.h"

namespace vrn {

namespace {

// Tests, builds, measures and edits the run of entries in a node page, working in place on the
// stored lengths. RunLength and the child pointer functions trust those lengths, so a page read
// from a file has to pass CheckPage first. BuildEntry leaves the terminator to its caller, and
// ShortenFirstEntry takes the key out of an entry that has become the first of its page.
int32_t Corrupted(Failure& failure) {
  failure = Failure::kFileCorrupted;
  return -1;
}

inline int32_t RoundUpEven(int32_t n) { return (n + 1) & ~1; }

// Offset of the child pointer in a branch entry of total length L.
inline int32_t ChildPointerOffset(int16_t length) {
  // In an edge entry, 5 - 4 would put the pointer at 1, inside the length field.
  return length == kEdgeEntryLength ? 2 : length - 4;
}

}  // namespace

int32_t CheckPage(const uint8_t* page, int32_t page_number, Failure& failure) {
  const bool leaf = IsLeafPointer(page_number);
  const int32_t header = leaf ? 4 : 2;
  int32_t offset = 0;
  while (true) {
    const int16_t length = EntryLength(page + offset);
    if (length == 0) return offset == 0 ? Corrupted(failure) : 0;
    // A negative length would step backwards; a branch entry shorter than an
    // edge entry would have no room for its child pointer.
    if (length < 0 || (!leaf && length < kEdgeEntryLength)) return Corrupted(failure);
    const int16_t key_length = EntryKeyLength(page + offset, leaf);
    if (key_length < -1 || length - header < key_length) return Corrupted(failure);
    // Only a first entry may lack a key length: the sentinel record, the edge
    // entry.
    if (key_length == -1 && offset != 0) return Corrupted(failure);
    offset += RoundUpEven(length);
    // Offsets are even, so the last one accepted is 3066, where the 2-byte terminator just fits.
    if (offset >= kRunLimit) return Corrupted(failure);
  }
}

uint8_t* BuildEntry(uint8_t* place, const FieldRef* key, const FieldRef* data, int32_t page_number,
                    int32_t offset) {
  // At offset 0 the key's length is ignored, but `key` is still dereferenced below and must not be
  // null.
  const int32_t key_length = offset == 0 ? 0 : key->length;
  const int32_t data_length = data->length;
  const auto* key_bytes = static_cast<const uint8_t*>(key->bytes);
  const auto* data_bytes = static_cast<const uint8_t*>(data->bytes);
  int32_t total;
  if (IsLeafPointer(page_number)) {
    total = data_length + key_length + 4;
    StoreLe16(place, static_cast<uint16_t>(total));
    StoreLe16(place + 2, static_cast<uint16_t>(key_length));
    if (key_length > 0) std::memcpy(place + 4, key_bytes, key_length);
    if (data_length > 0) std::memcpy(place + 4 + key_length, data_bytes, data_length);
  } else {
    total = key_length + 6;
    StoreLe16(place, static_cast<uint16_t>(total));
    if (key_length > 0) std::memcpy(place + 2, key_bytes, key_length);
    std::memcpy(place + 2 + key_length, data_bytes, 4);
  }
  // The pad byte after an odd total is skipped, not written.
  return place + RoundUpEven(total);
}

int32_t RunLength(const uint8_t* entry) {
  const uint8_t* p = entry;
  while (EntryLength(p) != 0) p = NextEntry(p);
  // The 2 counts the terminator: a lone entry of length 8 gives 10.
  return static_cast<int32_t>(p - entry) + 2;
}

int32_t GetChildPointer(const PathNode* node) {
  const uint8_t* entry = node->page->image + node->entry_offset;
  return static_cast<int32_t>(LoadLe32(entry + ChildPointerOffset(EntryLength(entry))));
}

// Overwrites the four pointer bytes only; no length changes, so no entry moves.
void SetChildPointer(PathNode* node, int32_t value) {
  uint8_t* entry = node->page->image + node->entry_offset;
  StoreLe32(entry + ChildPointerOffset(EntryLength(entry)), static_cast<uint32_t>(value));
}

int32_t ShortenFirstEntry(uint8_t* page, uint8_t* end_of_run, const FieldRef* separator,
                          int32_t page_number, Failure& failure) {
  const bool leaf = IsLeafPointer(page_number);
  const int16_t length = EntryLength(page);
  const int16_t key_length = EntryKeyLength(page, leaf);
  if (key_length == 0) return 0;
  // Only the lengths are compared, not the key bytes; a first entry already without a key has
  // returned 0 above.
  if (separator->length != key_length) return Corrupted(failure);

  const int32_t old_end = RoundUpEven(length);
  const int32_t new_length = length - key_length;
  StoreLe16(page, static_cast<uint16_t>(new_length));
  if (leaf) {
    StoreLe16(page + 2, 0);
    // The entry's own data must move before the tail, which would overwrite it. For a leaf entry
    // with L = 13 and K = 3, six data bytes go from 7 to 4, then the tail goes from 14 to 10: four
    // bytes, not three, because of the padding.
    std::memmove(page + 4, page + 4 + key_length, new_length - 4);
  } else {
    std::memmove(page + 2, page + 2 + key_length, 4);
  }
  const int32_t new_end = RoundUpEven(new_length);
  std::memmove(page + new_end, page + old_end, end_of_run - (page + old_end));
  return 0;
}

ChildPointerBytes::ChildPointerBytes(int32_t value) {
  StoreLe32(bytes, static_cast<uint32_t>(value));
  // `ref` points into this object, so a copy's `ref` would still point at the original's bytes.
  ref.bytes = bytes;
  ref.length = 4;
}

}  // namespace vrn
