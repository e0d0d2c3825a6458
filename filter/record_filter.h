// The record filter: each database's settings that restrict retrieval to the
// records of one author dated between two bounds, and the record test that
// retrieval applies while the filter is on. The settings are the frame's
// (FilterFieldsOf, api/shared_state.h); the record side of the test is the
// record the last fill delivered. ResetRecordFilter and PassesFilter are the
// filter's entries in the flavour table (api/flavour.h), declared there.
#ifndef FILTER_RECORD_FILTER_H_
#define FILTER_RECORD_FILTER_H_

#include <cstdint>

#include "api/flavour.h"

namespace vrn {

// True when the filter of db would pass every record (no author, no bounds,
// records without a date accepted): switching it on would change nothing.
bool FilterPassesEverything(int32_t db);

}  // namespace vrn

#endif  // FILTER_RECORD_FILTER_H_
