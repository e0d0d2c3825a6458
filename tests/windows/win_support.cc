// Helpers of the Windows test programs (see win_support.h).
#include "tests/windows/win_support.h"

#include <cstdio>

namespace wintest {

namespace {

void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(path);
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryA(dir.c_str());
}

}  // namespace

std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text(path, length);
  return text.substr(0, text.find_last_of("\\/") + 1);
}

TempDir::TempDir() {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  static unsigned counter = 0;
  for (;;) {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "%svrnwin-%lu-%u", base, GetCurrentProcessId(), ++counter);
    if (CreateDirectoryA(name, nullptr)) {
      path_ = name;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out->clear();
  char buffer[4096];
  DWORD moved = 0;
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
      get_tmp_filename(lib.Ordinal(21, &VrnGetTmpFilename)) {}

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
      park(lib.Ordinal(20, &WexPark)) {}

}  // namespace wintest
