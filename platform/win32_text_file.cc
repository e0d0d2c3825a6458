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

namespace {

// The output of one text-mode transfer is staged in pieces of this size.
constexpr int32_t kTextStageSize = 1024;

}  // namespace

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

int32_t WriteText(FileHandle file, int64_t offset, const void* buffer, int32_t count,
                  int64_t* end_offset) {
  if (file < 0 || offset < 0 || count < 0 || (count > 0 && buffer == nullptr)) return -1;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint8_t stage[kTextStageSize];
  int32_t consumed = 0;  // given bytes whose output reached the file
  while (consumed < count) {
    // Fill the stage; a CR LF pair is never split across two pieces.
    int32_t staged = 0;
    int32_t taken = 0;
    while (consumed + taken < count && staged <= kTextStageSize - 2) {
      const uint8_t byte = in[consumed + taken];
      if (byte == 0x0A) stage[staged++] = 0x0D;
      stage[staged++] = byte;
      ++taken;
    }
    const int32_t written = WriteAt(file, offset, stage, staged);
    if (written < 0) return consumed > 0 ? consumed : -1;
    if (written < staged) {
      // Count the given bytes whose whole output was written.
      const int32_t first = consumed;
      int32_t out = 0;
      for (int32_t i = 0; i < taken; ++i) {
        out += in[first + i] == 0x0A ? 2 : 1;
        if (out > written) break;
        ++consumed;
      }
      offset += written;
      break;
    }
    consumed += taken;
    offset += written;
  }
  if (end_offset != nullptr) *end_offset = offset;
  return consumed;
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
