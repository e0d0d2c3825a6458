// Record export of the byte-order library: one output file per process that
// receives the data of a record looked up by name, kept open between calls,
// and the temporary names handed out for such files.
#ifndef EXPORT_RECORD_EXPORT_H_
#define EXPORT_RECORD_EXPORT_H_

#include <cstddef>

namespace vrn {

// The export file name holds at most 139 characters and a NUL.
inline constexpr size_t kExportNameSize = 140;

// Empties the export file name without closing the export file, so the next
// export re-creates its file even under the same path. Every open does this
// (BeforeEveryOpen, api/flavour.h).
void ForgetExportFileName();

// Closes the export file and empties its name: the state right after loading
// (for tests that run several scenarios in one process).
void ResetRecordExportForTesting();

}  // namespace vrn

#endif  // EXPORT_RECORD_EXPORT_H_
