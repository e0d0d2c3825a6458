// The filter dialog's adapter: MakeFilter shows dialog resource 100 for one
// open database and stores its result as the filter-on flag; the dialog
// procedure runs Fill, OK, Cancel and Clear on the record filter of the
// dialog database number. Both are exported (api/exports.h); this header
// names the adapter's process-wide state.
#ifndef FILTER_FILTER_DIALOG_H_
#define FILTER_FILTER_DIALOG_H_

#include <cstdint>

namespace vrn {

// The database whose record filter the dialog edits: set by MakeFilter before
// it shows the dialog, never reset; 0 when the library is loaded. Always a
// number from 0 to 15, though not necessarily of an open database.
int32_t DialogDatabase();

}  // namespace vrn

#endif  // FILTER_FILTER_DIALOG_H_
