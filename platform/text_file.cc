// The services of plain output files that other programs read while we keep
// them open: making a file writable, opening one for shared reading and
// writing without shortening it, writing in text mode (LF becomes CR LF), and
// handing out fresh temporary file names.
//
// Invariants: these handles take no lock, so other openers may read and write
// the file meanwhile; files are created as ordinary non-executable files
// (0666 less the umask, temporary files 0600); a temporary name is created
// exclusively, so an existing file or link is never reused. Text-mode writes
// go through WriteAt and are counted and failed like every other write.
#define _FILE_OFFSET_BITS 64  // 64-bit offsets also on 32-bit targets

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace platform {

namespace {

// The output of one text-mode transfer is staged in pieces of this size.
constexpr int32_t kTextStageSize = 1024;

// Room for a temporary name before it is checked against the caller's buffer.
constexpr size_t kTempNameRoom = 4096;

// The highest number a temporary name carries (four hexadecimal digits).
constexpr uint32_t kTempNumberLimit = 0xFFFF;

// Writes "<dir>/<prefix><number>.tmp" into out; false when it does not fit.
bool FormatTempName(const char* dir, const char* prefix, uint32_t number, char* out, size_t size) {
  size_t dir_length = std::strlen(dir);
  while (dir_length > 1 && dir[dir_length - 1] == '/') --dir_length;
  const char* separator = dir_length > 0 && dir[dir_length - 1] == '/' ? "" : "/";
  const int n = std::snprintf(out, size, "%.*s%s%s%04X.tmp", static_cast<int>(dir_length), dir,
                              separator, prefix, static_cast<unsigned>(number));
  return n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace

int32_t MakeFileWritable(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if ((st.st_mode & S_IWUSR) != 0) return 0;
  return chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : -1;
}

FileHandle OpenAlways(const char* path) {
  if (path == nullptr || path[0] == '\0') return kNoFile;
  int fd;
  do {
    fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : kNoFile;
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
  if (dir == nullptr || dir[0] == '\0') {
    dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  }
  char name[kTempNameRoom];
  if (unique != 0) {
    // A given number only forms the name; nothing is created.
    if (!FormatTempName(dir, prefix, unique & kTempNumberLimit, name, sizeof name)) return 0;
    if (std::strlen(name) >= size) return 0;
    std::memcpy(out, name, std::strlen(name) + 1);
    return unique & kTempNumberLimit;
  }
  // Start at a number that differs between processes and calls, then take the
  // first one that names no file yet.
  const auto seed = static_cast<uint32_t>(getpid()) * 2654435761u ^
                    static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(std::clock());
  for (uint32_t step = 0; step < kTempNumberLimit; ++step) {
    const uint32_t number = (seed + step) % kTempNumberLimit + 1;
    if (!FormatTempName(dir, prefix, number, name, sizeof name)) return 0;
    if (std::strlen(name) >= size) return 0;
    int fd;
    do {
      fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      close(fd);
      std::memcpy(out, name, std::strlen(name) + 1);
      return number;
    }
    if (errno != EEXIST) return 0;
  }
  return 0;
}

}  // namespace platform
