// Why an operation failed, as the lower layers hand it up. A page-store or
// index function that fails returns -1 or null and, where it knows the cause,
// sets the Failure its caller passed in; where it knows none (a read or write
// the system refused, a table that is full) the Failure is left as it was.
// Only the frame (api/) turns a Failure into the text a host reads; the texts
// stand beside it in one table (api/failure_text.h).
#ifndef PAGESTORE_FAILURE_H_
#define PAGESTORE_FAILURE_H_

#include <cstdint>

namespace vrn {

enum class Failure : uint8_t {
  kNone,                 // no cause known
  kOpenFile,             // a file could not be opened or re-opened
  kMemoryAllocation,     // memory could not be had, or a change could not be finished
  kNotAVrnFile,          // a file without a usable header or tree
  kFileCorrupted,        // a page or list that breaks the file's rules
  kInvalidLengthOrMode,  // a key, data length or mode the library refuses
  kRecordNotFound,       // no record where one was asked for
};

inline constexpr int kFailureCount = 7;

}  // namespace vrn

#endif  // PAGESTORE_FAILURE_H_
