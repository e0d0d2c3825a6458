// The services of plain output files on Windows: making a file writable,
// opening one for shared reading and writing without shortening it, writing
// in text mode (LF becomes CR LF), and handing out fresh temporary file names
// through GetTempFileNameA.
//
// Invariants: these handles share reading, writing and deletion with every
// other opener, so other programs may read and write the file meanwhile;
// text-mode writes go through WriteAt and are counted and failed like every
// other write; a temporary name with `unique` 0 is created by the system
// exclusively, so an existing file is never reused.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace platform {

int32_t MakeFileWritable(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return -1;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return 0;
  return SetFileAttributesA(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) ? 0 : -1;
}

FileHandle OpenAlways(const char* path) {
  if (path == nullptr || path[0] == '\0') return kNoFile;
  const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kNoFile;
  return static_cast<FileHandle>(reinterpret_cast<intptr_t>(handle));
}

uint32_t GetTempFileNameA(const char* dir, const char* prefix, uint32_t unique, char* out,
                          size_t size) {
  if (prefix == nullptr || out == nullptr || size == 0) return 0;
  char directory[MAX_PATH];
  if (dir == nullptr || dir[0] == '\0') {
    const DWORD length = GetTempPathA(sizeof directory, directory);
    if (length == 0 || length >= sizeof directory) return 0;
    dir = directory;
  }
  // The system writes up to MAX_PATH bytes; the caller's buffer may be smaller.
  char name[MAX_PATH];
  const UINT number = ::GetTempFileNameA(dir, prefix, unique & 0xFFFFu, name);
  if (number == 0) return 0;
  const size_t length = std::strlen(name);
  if (length >= size) {
    if ((unique & 0xFFFFu) == 0) DeleteFileA(name);  // created for a name that does not fit
    return 0;
  }
  std::memcpy(out, name, length + 1);
  return number;
}

}  // namespace platform
