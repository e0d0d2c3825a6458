// The record filter: each database's settings that restrict retrieval to the
// records of one author dated between two bounds, and the record test that
// retrieval applies while the filter is on. The settings live in the database
// slots; the record side of the test is the RecordView as the last fill left it.
#ifndef FILTER_RECORD_FILTER_H_
#define FILTER_RECORD_FILTER_H_

#include <cstdint>

namespace vrn {

// Sets the filter defaults that every successful open gives a slot: no author,
// no date bounds, records without a date accepted, filter off.
void ResetRecordFilter(int32_t db);

// True when the filter of db would pass every record (no author, no bounds,
// records without a date accepted): switching it on would change nothing.
bool FilterPassesEverything(int32_t db);

// 1 when the record in the RecordView passes the filter of db, else 0.
// Requires: 0 <= db < 16, the RecordView filled for a record of db.
int32_t PassesFilter(int32_t db);

}  // namespace vrn

#endif  // FILTER_RECORD_FILTER_H_
