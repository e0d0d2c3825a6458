// What both fuzz targets share: a private work directory per process, the
// checks every call result must pass, and the reset that leaves nothing from
// one input to the next (no open database, no occupied file slot, no leaked
// file descriptor, a fresh frame).
//
// A failed check prints what broke and aborts, so that libFuzzer keeps the
// input that caused it.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vrnwex_types.h"

namespace fuzz_support {

// Prints "fuzz check failed: <what>" and aborts.
[[noreturn]] void Fail(const std::string& what);

inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// Sets up the work directory (under /dev/shm when it is writable, else /tmp),
// removed again at exit.
void Initialize();

// Notes which file descriptors are open as an input begins, for the check in
// ResetLibrary.
void BeginInput();

// Full path of `name` inside the work directory.
std::string WorkFile(const std::string& name);

// The last error message is null or one of the six failure texts (the same
// pointers, not merely equal texts).
void CheckLastFailure();

// A Get/Next/Prev result: null, or the library's RecordView whose key and data
// lie inside the entry runs of page buffers held for db; every byte is read.
void CheckRecordView(const RecordView* view, int32_t db);

// Closes every database (discarding), frees every file slot, resets the frame
// and checks that no file descriptor was leaked or closed.
void ResetLibrary();

// VrnError without its message box reaching standard error; checks that the
// result is the message buffer holding the last failure text (or a fixed text
// when there is none).
void CallErrorQuietly(const char* caption);

// Records in key order, as the consistency walk or a model sees them.
using RecordMap = std::map<std::string, std::string>;

// Runs the consistency walk; `records` receives the records it visited.
bool WalkFile(const std::string& path, RecordMap* records, std::string* problem);

// The record a Get in `mode` (-2 .. 2) should deliver from `records` for
// `key` (null: no key), with the filter off; null when none.
const RecordMap::value_type* ExpectedGet(const RecordMap& records, const std::string* key,
                                         int32_t mode);

// True when the view describes exactly this key and data.
bool ViewIs(const RecordView* view, const std::string& key, const std::string& data);

// Bytes of a file, or an empty vector when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const uint8_t* data, size_t size);

}  // namespace fuzz_support

#endif  // FUZZ_FUZZ_SUPPORT_H_
