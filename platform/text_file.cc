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
