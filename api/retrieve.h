// Record retrieval shared by the exported get, next and previous operations:
// the walks over the leaf entries of the search path and the delivery of one
// leaf entry through the RecordView.
#ifndef API_RETRIEVE_H_
#define API_RETRIEVE_H_

#include <cstdint>

#include "index/node_page.h"

namespace vrn {

// Points the RecordView at the leaf entry `entry` of node's page and makes it
// the database's position; the RecordView, or null ("Record not found" for
// the sentinel record, "Vrn file corrupted" when no ancestor holds the key of
// a first entry). `key` is the caller's search key; byte order does not read
// it. Requires: db open, node a leaf node of db holding its page.
RecordView* FillRecordView(int32_t db, PathNode* node, uint8_t* entry, const FieldRef* key);

// The retrieval operations of both libraries, before their flavour's
// additions: get by key and mode, step forward, step backward.
RecordView* GetRecord(int32_t db, const FieldRef* key, int32_t mode);
RecordView* NextRecord(int32_t db, const FieldRef* key);
RecordView* PrevRecord(int32_t db, const FieldRef* key);

}  // namespace vrn

#endif  // API_RETRIEVE_H_
