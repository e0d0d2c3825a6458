// Helpers of the Windows test programs: the two DLLs loaded from the programs'
// own directory, and their functions resolved by ordinal (the way a host that
// imports by ordinal reaches them). Temporary directories (temp_dir.h) and
// FieldRefs over test strings (record_helpers.h) are the shared tests' own.
#ifndef TESTS_WINDOWS_WIN_SUPPORT_H_
#define TESTS_WINDOWS_WIN_SUPPORT_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "tests/support/record_helpers.h"
#include "tests/support/temp_dir.h"
#include "vrn32.h"
#include "wex32.h"

namespace wintest {

// The directory of the running program, with a trailing backslash.
std::string ProgramDirectory();

// The whole content of a file (read with sharing, so a file another handle
// keeps open can be read); false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* out);

// A loaded DLL, freed when the object goes.
class Library {
 public:
  explicit Library(const char* name);  // from the program's directory
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  HMODULE module() const { return module_; }
  FARPROC ByOrdinal(int ordinal) const {
    return GetProcAddress(module_, MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
  }
  FARPROC ByName(const char* name) const { return GetProcAddress(module_, name); }
  // Casts the function at `ordinal` to the type of a declaration in the headers.
  template <typename Function>
  Function Ordinal(int ordinal, Function /*declared*/) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(ByOrdinal(ordinal)));
  }

 private:
  HMODULE module_;
};

// The VRN32 functions, each resolved by its ordinal.
struct VrnApi {
  explicit VrnApi(const Library& lib);
  decltype(&VrnGet) get;
  decltype(&VrnStore) store;
  decltype(&VrnDelete) del;
  decltype(&VrnNext) next;
  decltype(&VrnPrev) prev;
  decltype(&VrnClose) close;
  decltype(&VrnOpen) open;
  decltype(&VrnFname) fname;
  decltype(&VrnGetFile) get_file;
  decltype(&VrnMakeFilter) make_filter;
  decltype(&VrnSetFilter) set_filter;
  decltype(&VrnGetFilter) get_filter;
  decltype(&VrnError) error;
  decltype(&VrnPark) park;
  decltype(&VrnGetTmpFilename) get_tmp_filename;
  decltype(&VrnLastError) last_error;
};

// The WEX32 functions, each resolved by its ordinal.
struct WexApi {
  explicit WexApi(const Library& lib);
  decltype(&WexGet) get;
  decltype(&WexStore) store;
  decltype(&WexDelete) del;
  decltype(&WexNext) next;
  decltype(&WexPrev) prev;
  decltype(&WexClose) close;
  decltype(&WexOpen) open;
  decltype(&WexFname) fname;
  decltype(&WexMakeFilter) make_filter;
  decltype(&WexSetFilter) set_filter;
  decltype(&WexGetFilter) get_filter;
  decltype(&WexError) error;
  decltype(&WexPark) park;
  decltype(&WexLastError) last_error;
};

}  // namespace wintest

#endif  // TESTS_WINDOWS_WIN_SUPPORT_H_
