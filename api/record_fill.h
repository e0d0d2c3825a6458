// The parts of a record fill both libraries share, on which each library's
// DeliverRecord (api/flavour.h) builds: the position, the data, and the key
// (for a page's first entry the separator above it). Inline, so that a
// delivered record costs one call into the flavour's fill and no more; only
// the climb for a first entry's key is out of line.
#ifndef API_RECORD_FILL_H_
#define API_RECORD_FILL_H_

#include <cstdint>

#include "api/shared_state.h"
#include "index/node_page.h"

namespace vrn {

// The parent of a node that is not the root, when the link agrees both ways;
// null otherwise.
inline PathNode* CheckedParent(PathNode* node, int32_t db) {
  PathNode* parent = node->parent;
  if (parent == nullptr || parent->child != node || parent->database != db ||
      parent->page == nullptr) {
    return nullptr;
  }
  return parent;
}

// The key of node's first entry: the separator of the first ancestor whose
// cursor is not on a first entry (its length in *length), or null when no
// ancestor of the path holds it.
const uint8_t* KeyOfFirstEntry(int32_t db, PathNode* node, int16_t* length);

// The key of node's first entry, from the first ancestor whose cursor is not
// on a first entry, into the RecordView. Null with "Vrn file corrupted" (and
// the damage noted) when no ancestor holds it.
RecordView* FillKeyOfFirstEntry(int32_t db, PathNode* node);

// Makes the leaf entry `entry` of node's page db's position and fills the
// RecordView's key and data, with no date. Null with "Record not found" for
// the sentinel record, and as FillKeyOfFirstEntry.
inline RecordView* FillCommonFields(int32_t db, PathNode* node, uint8_t* entry) {
  g_databases[db].current_position = node;
  const auto key_length = static_cast<int16_t>(LoadLe16(entry + 2));
  if (key_length == kSentinelKeyLength) {
    RecordFailure(kRecordNotFound);
    return nullptr;
  }

  g_record_view.data.bytes = entry + 4 + key_length;
  g_record_view.data.length = static_cast<int16_t>(EntryLength(entry) - key_length - 4);
  g_record_view.record_date = 0;
  g_record_view.reserved = 0;

  const auto offset = static_cast<uint16_t>(entry - node->page->image);
  node->entry_offset = offset;
  if (offset == 0) return FillKeyOfFirstEntry(db, node);
  g_record_view.key.bytes = entry + 4;
  g_record_view.key.length = key_length;
  return &g_record_view;
}

}  // namespace vrn

#endif  // API_RECORD_FILL_H_
