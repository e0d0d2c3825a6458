// The texts a host reads through the last error message, one per Failure
// (pagestore/failure.h). Both libraries record exactly these six. The frame
// is the only layer that turns a Failure into its text: where a call of a
// lower layer returns to it.
#ifndef API_FAILURE_TEXT_H_
#define API_FAILURE_TEXT_H_

#include "pagestore/failure.h"

namespace vrn {

inline constexpr char kOpenFileError[] = "Open file error";
inline constexpr char kMemoryAllocationError[] = "Memory allocation error";
inline constexpr char kNotAVrnFile[] = "Not a Vrn file";
inline constexpr char kVrnFileCorrupted[] = "Vrn file corrupted";
inline constexpr char kInvalidLengthOrMode[] = "Invalid key or data field length or mode";
inline constexpr char kRecordNotFound[] = "Record not found";

// Indexed by Failure; kNone has no text.
inline constexpr const char* kFailureTexts[kFailureCount] = {
    nullptr,           kOpenFileError,       kMemoryAllocationError, kNotAVrnFile,
    kVrnFileCorrupted, kInvalidLengthOrMode, kRecordNotFound,
};

inline const char* TextOf(Failure failure) { return kFailureTexts[static_cast<int>(failure)]; }

}  // namespace vrn

#endif  // API_FAILURE_TEXT_H_
