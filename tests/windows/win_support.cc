// Helpers of the Windows test programs (see win_support.h).
#include "tests/windows/win_support.h"

namespace wintest {

// Loads a DLL from the folder of the running program and fills tables of function pointers from
// its ordinals. Library holds the module handle and frees it in its destructor, so a VrnApi or
// WexApi must not be called after its Library is gone. ReadWholeFile stands apart from this and
// reads through a Win32 handle.
std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text(path, length);
  return text.substr(0, text.find_last_of("\\/") + 1);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  // Windows refuses an open whose share mode does not admit the access other handles already hold,
  // so writing and deleting are shared although this handle only reads.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out->clear();
  char buffer[4096];
  DWORD moved = 0;
  // A successful read of zero bytes marks the end of the file.
  while (ReadFile(file, buffer, sizeof buffer, &moved, nullptr) && moved > 0) {
    out->append(buffer, moved);
  }
  CloseHandle(file);
  return true;
}

Library::Library(const char* name) : module_(LoadLibraryA((ProgramDirectory() + name).c_str())) {}

Library::~Library() {
  if (module_ != nullptr) FreeLibrary(module_);
}

// The declared function only supplies the pointer type. A wrong ordinal still compiles and would
// call another function through this type, so each number must match the DLL's export.
VrnApi::VrnApi(const Library& lib)
    : get(lib.Ordinal(2, &VrnGet)),
      store(lib.Ordinal(3, &VrnStore)),
      del(lib.Ordinal(4, &VrnDelete)),
      next(lib.Ordinal(5, &VrnNext)),
      prev(lib.Ordinal(6, &VrnPrev)),
      close(lib.Ordinal(7, &VrnClose)),
      open(lib.Ordinal(8, &VrnOpen)),
      fname(lib.Ordinal(9, &VrnFname)),
      get_file(lib.Ordinal(10, &VrnGetFile)),
      make_filter(lib.Ordinal(11, &VrnMakeFilter)),
      set_filter(lib.Ordinal(13, &VrnSetFilter)),
      get_filter(lib.Ordinal(14, &VrnGetFilter)),
      error(lib.Ordinal(16, &VrnError)),
      park(lib.Ordinal(20, &VrnPark)),
      get_tmp_filename(lib.Ordinal(21, &VrnGetTmpFilename)),
      last_error(lib.Ordinal(22, &VrnLastError)) {}

// Shared functions keep the ordinals used in VrnApi; 10 and 21 have no member here.
WexApi::WexApi(const Library& lib)
    : get(lib.Ordinal(2, &WexGet)),
      store(lib.Ordinal(3, &WexStore)),
      del(lib.Ordinal(4, &WexDelete)),
      next(lib.Ordinal(5, &WexNext)),
      prev(lib.Ordinal(6, &WexPrev)),
      close(lib.Ordinal(7, &WexClose)),
      open(lib.Ordinal(8, &WexOpen)),
      fname(lib.Ordinal(9, &WexFname)),
      make_filter(lib.Ordinal(11, &WexMakeFilter)),
      set_filter(lib.Ordinal(13, &WexSetFilter)),
      get_filter(lib.Ordinal(14, &WexGetFilter)),
      error(lib.Ordinal(16, &WexError)),
      park(lib.Ordinal(20, &WexPark)),
      last_error(lib.Ordinal(22, &WexLastError)) {}

}  // namespace wintest
