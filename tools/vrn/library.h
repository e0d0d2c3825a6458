// The library the tool works through, loaded at run time: VRN32 (byte order)
// or WEX32 (collation, records with author and date). Both export the same
// operations under their own prefix; `Library` holds them as plain function
// pointers, with the few differences (open's arguments, Get's key) hidden in
// the small wrappers below.
#ifndef TOOLS_VRN_LIBRARY_H_
#define TOOLS_VRN_LIBRARY_H_

#include <string>

#include "vrnwex_types.h"

namespace vrn_tool {

struct Library {
  bool collated = false;
  void* handle = nullptr;
  RecordView*(VRNWEX_CALL* get)(int32_t db, const FieldRef* key, int32_t mode) = nullptr;
  int32_t(VRNWEX_CALL* store)(int32_t db, const FieldRef* key, const FieldRef* data,
                              const char* author, int32_t date) = nullptr;
  int32_t(VRNWEX_CALL* remove)(int32_t db, const FieldRef* key) = nullptr;
  RecordView*(VRNWEX_CALL* next)(int32_t db, const FieldRef* key) = nullptr;
  RecordView*(VRNWEX_CALL* prev)(int32_t db, const FieldRef* key) = nullptr;
  int32_t(VRNWEX_CALL* close)(int32_t db, int32_t mode) = nullptr;
  int32_t(VRNWEX_CALL* open3)(const char* name, int32_t mode, int32_t ignored) = nullptr;
  int32_t(VRNWEX_CALL* open4)(const char* name, int32_t mode, int32_t ignored1,
                              int32_t ignored2) = nullptr;
  char*(VRNWEX_CALL* error)(VrnWindow owner, const char* caption) = nullptr;
  int32_t(VRNWEX_CALL* set_filter)(int32_t db, int32_t on) = nullptr;
  int32_t(VRNWEX_CALL* get_filter)(int32_t db) = nullptr;
  int32_t(VRNWEX_CALL* make_filter)(int32_t db, VrnWindow parent) = nullptr;
};

// Loads libVRN32 or libWEX32 (by soname, through the tool's run path) and
// resolves every function; false with the loader's reason otherwise.
bool LoadLibrary(bool collated, Library* library, std::string* error);

int32_t OpenDatabase(const Library& library, const char* name, int32_t mode);

// The first record: Get with no key (VRN32) or the empty key at or after
// (WEX32, which has no keyless Get); the last one likewise.
RecordView* FirstRecord(const Library& library, int32_t db);
RecordView* LastRecord(const Library& library, int32_t db);

// The library's last error message, or an empty text when none is recorded.
// Read without showing it: the library would also write it to stderr.
std::string LastErrorText(const Library& library);

// Prints the library's last error message on stderr as "vrn: TEXT", or
// `fallback` when the library recorded none (some refusals record nothing).
void ReportLibraryError(const Library& library, const char* fallback = "the library refused");

}  // namespace vrn_tool

#endif  // TOOLS_VRN_LIBRARY_H_
