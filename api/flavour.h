// The flavour parts the frame calls: one small table of functions, declared
// here and defined once in each library by the parts above the frame. The
// frame (api/) includes nothing of collate/, export/ or filter/; they include
// the frame and fill this table.
//
//   entry          function            VRN32                    WEX32
//   key order      kLibraryKeyOrder    index/byte_order.cc      collate/collate_keys.cc
//   record fill    DeliverRecord       export/vrn_records.cc    collate/wex_records.cc
//   export         BeforeEveryOpen     export/record_export.cc  collate/wex_records.cc
//   record filter  ResetRecordFilter,  filter/record_filter.cc  filter/record_filter.cc
//                  PassesFilter
//
// The key order is the one entry on the hot path: it is chosen when the
// library is compiled (kLibraryKeyOrder, api/key_order.h) and handed to the
// index with every operation: a comparison goes through nothing of the table.
// The others are plain functions bound when the library is linked; a library
// that leaves one out does not link (-Wl,--no-undefined).
#ifndef API_FLAVOUR_H_
#define API_FLAVOUR_H_

#include <cstdint>

#include "api/key_order.h"
#include "vrnwex_types.h"

namespace vrn {

struct PathNode;

// Record fill: delivers the leaf entry `entry` of node's page through the
// RecordView and makes it the database's position (byte order: the plain
// record; collation: attributes decoded, match lengths measured against the
// host's key, trailing NULs trimmed). Both build on FillCommonFields
// (api/record_fill.h). Null with "Record not found" for the sentinel record,
// "Vrn file corrupted" when no ancestor holds the key of a first entry.
RecordView* DeliverRecord(int32_t db, PathNode* node, uint8_t* entry, const FieldRef* host_key);

// Export: made at the start of every open, even one that is refused. VRN32
// empties its export file name, so the next export re-creates its file;
// WEX32, which has no export, does nothing.
void BeforeEveryOpen();

// Record filter: the defaults every successful open gives db's settings (no
// author, no date bounds, records without a date accepted, filter off) ...
void ResetRecordFilter(int32_t db);
// ... and the record test retrieval applies while db's filter is on: 1 when
// the record in the RecordView passes it, else 0.
// Requires: 0 <= db < 16, the RecordView filled for a record of db.
int32_t PassesFilter(int32_t db);

}  // namespace vrn

#endif  // API_FLAVOUR_H_
