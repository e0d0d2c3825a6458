// The POSIX versions of the file services: the defaults of the replaceable
// table that the public calls (file_calls.cc) go through, and the services
// outside it (parking, full path names, text comparison).
//
// Invariants: a handle is a file descriptor opened with O_CLOEXEC; a handle
// with write access holds an exclusive flock() lock and a read-only handle that
// denies writers holds a shared one, both on its own open file description, so
// two handles conflict even inside one process. A file is never emptied before
// its creator holds the exclusive lock. Path names are folded as text only:
// symbolic links are never followed and the file need not exist.
#define _FILE_OFFSET_BITS 64  // 64-bit offsets also on 32-bit targets

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/fault_internal.h"
#include "platform/platform.h"

namespace platform {

const uint16_t fault_internal::kInjectedOpenError = EIO;

namespace {

static_assert(sizeof(off_t) == 8, "positioned transfers need 64-bit offsets");
static_assert(sizeof(OpenFileRecord) <= 255, "record_size must fit its byte");

// Reads of handles open for reading and writing are copied from a shared
// read-only mapping of the file instead of a read call per page. Such a handle
// holds the exclusive lock, so no cooperating opener can shrink the file under
// the mapping; writes through pwrite show in it at once. The mapping is made
// on the first read, grown when a read lies past it and the file has grown,
// and dropped when the handle closes or its number is handed out again.
//
// Read-only handles are not mapped: they read every page with pread. One that
// shares with writers holds no lock, so another process may empty or shorten
// the file at any moment, and touching a mapped page wholly past the new end
// raises SIGBUS. Checking the size first (fstat, or a size this handle saw)
// does not help: the truncation can land between the check and the copy, and
// nothing short of a lock shuts it out; private, prefaulted or locked mappings
// lose the cut pages all the same. The only ways to survive the fault are
// a SIGBUS handler, which a library must not install in its host, or copying
// through the kernel (process_vm_readv, a pipe), which costs the system call
// the mapping was meant to save. Taking a lock would change what other openers
// are allowed. A read-only handle that denies writers does hold a shared lock,
// which keeps cooperating openers from shortening the file just as the update
// handle's exclusive lock does; but flock() is advisory, so a program that
// ignores it could still cut the file under such a mapping, and these handles
// too keep the read call that cannot fault. (The update handle accepts that
// risk for the copies its lock makes cheap; widening it is not done here.)
struct FileMapping {
  int state;  // 0 not looked at yet, 1 mapped, 2 not mappable (read by pread)
  uint8_t* base;
  int64_t size;
};
constexpr int kMappedHandles = 1024;
FileMapping g_mappings[kMappedHandles];

void ForgetMapping(int fd) {
  if (fd < 0 || fd >= kMappedHandles) return;
  FileMapping& m = g_mappings[fd];
  if (m.state == 1) munmap(m.base, static_cast<size_t>(m.size));
  m = FileMapping{};
}

// The mapping of `fd` covering [offset, offset + count), or null.
const uint8_t* MappedRange(int fd, int64_t offset, int32_t count) {
  if (fd >= kMappedHandles || count == 0) return nullptr;
  FileMapping& m = g_mappings[fd];
  if (m.state == 1 && offset + count <= m.size) return m.base + offset;
  if (m.state == 2) return nullptr;
  if (m.state == 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) {
      m.state = 2;
      return nullptr;
    }
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const int64_t size = info.st_size;
  if (offset + count > size) return nullptr;  // past the end: pread tells how much
  void* base;
  if (m.state == 1) {
    base = mremap(m.base, static_cast<size_t>(m.size), static_cast<size_t>(size), MREMAP_MAYMOVE);
  } else {
    base = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  }
  if (base == MAP_FAILED) {
    ForgetMapping(fd);
    g_mappings[fd].state = 2;
    return nullptr;
  }
  m.state = 1;
  m.base = static_cast<uint8_t*>(base);
  m.size = size;
  return m.base + offset;
}

// Appends the components of `src` to the folded path in `buf` (length `len`,
// "" standing for the root): empty and "." components vanish, ".." removes the
// last component and stays at the root.
void AppendFolded(char* buf, size_t& len, const char* src) {
  while (*src != '\0') {
    while (*src == '/') ++src;
    const char* end = src;
    while (*end != '\0' && *end != '/') ++end;
    const size_t part = static_cast<size_t>(end - src);
    if (part == 2 && src[0] == '.' && src[1] == '.') {
      while (len > 0 && buf[len - 1] != '/') --len;
      if (len > 0) --len;  // the separator before the removed component
    } else if (part > 0 && !(part == 1 && src[0] == '.')) {
      buf[len++] = '/';
      std::memcpy(buf + len, src, part);
      len += part;
    }
    src = end;
  }
}

// FullPathName with the reason for a failure: 0, or an errno value.
int WorkOutFullPath(const char* name, char* out, size_t size) {
  if (name == nullptr || name[0] == '\0') return ENOENT;
  if (out == nullptr || size == 0) return EINVAL;
  char cwd[PATH_MAX];
  cwd[0] = '\0';
  if (name[0] != '/' && getcwd(cwd, sizeof cwd) == nullptr) return errno;
  // Folding works in a scratch buffer as long as both inputs, because a name
  // may pass through components longer than `out` before ".." removes them.
  const size_t scratch_size = std::strlen(cwd) + std::strlen(name) + 2;
  char* scratch = static_cast<char*>(std::malloc(scratch_size));
  if (scratch == nullptr) return ENOMEM;
  size_t len = 0;
  AppendFolded(scratch, len, cwd);
  AppendFolded(scratch, len, name);
  int error = 0;
  if (len == 0) {
    scratch[len++] = '/';
  }
  if (len + 1 > size) {
    error = ENAMETOOLONG;
  } else {
    std::memcpy(out, scratch, len);
    out[len] = '\0';
  }
  std::free(scratch);
  return error;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes `fd` after a failure while keeping the errno of that failure.
int CloseKeepingError(int fd) {
  const int error = errno;
  close(fd);
  return error;
}

// Takes a non-blocking flock() lock; 0 or the errno value.
int LockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation | LOCK_NB);
  } while (rc < 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Opens an existing file or creates one with the access and lock `style`
// asks for; the handle, or -1 with `*error` set.
FileHandle OpenHandle(const char* path, uint32_t style, int* error) {
  const uint32_t share = style & 0x70;
  if (share > kShareDenyNone) {
    *error = EINVAL;
    return kNoFile;
  }
  const bool create = (style & kOpenCreate) != 0;
  int flags;
  int lock = 0;
  if (create) {
    // No O_TRUNC: the file is emptied only once the exclusive lock is ours.
    flags = O_RDWR | O_CREAT;
    lock = LOCK_EX;
  } else {
    switch (style & 3) {
      case kOpenRead:
        flags = O_RDONLY;
        if (share == kShareDenyWrite || share == kShareExclusive) lock = LOCK_SH;
        break;
      case kOpenWrite:
        flags = O_WRONLY;
        lock = LOCK_EX;
        break;
      case kOpenReadWrite:
        flags = O_RDWR;
        lock = LOCK_EX;
        break;
      default:
        *error = EINVAL;
        return kNoFile;
    }
  }
  const int fd = OpenRetrying(path, flags, 0666);
  if (fd < 0) {
    *error = errno;
    return kNoFile;
  }
  // Read-only opens succeed on directories; they are not files here.
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *error = CloseKeepingError(fd);
    return kNoFile;
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    *error = EISDIR;
    return kNoFile;
  }
  if (lock != 0) {
    const int lock_error = LockRetrying(fd, lock);
    if (lock_error != 0) {
      close(fd);
      *error = lock_error;
      return kNoFile;
    }
  }
  if (create) {
    int rc;
    do {
      rc = ftruncate(fd, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != 0) {
      *error = CloseKeepingError(fd);
      return kNoFile;
    }
  }
  *error = 0;
  return fd;
}

// One action per call: parse, then delete, then exist, then create, then a
// plain open, whichever bit is set first in that order.
FileHandle PosixOpenFile(const char* name, OpenFileRecord* record, uint32_t style) {
  if (record == nullptr) return kNoFile;
  const bool reopen = (style & kOpenReopen) != 0;
  if (reopen && record->parked_lock > 0 && (style & 3) == kOpenReadWrite) {
    // The parked handle's lock was never given up: its keeper is the handle.
    const FileHandle kept = record->parked_lock - 1;
    record->parked_lock = 0;
    record->error_code = 0;
    return kept;
  }
  char full[kMaxPathName];
  int error;
  if (reopen) {
    // The kept path may be the target too, so it is copied first.
    char kept[kMaxPathName];
    if (std::memchr(record->path_name, '\0', sizeof record->path_name) == nullptr) {
      error = ENAMETOOLONG;
    } else {
      std::memcpy(kept, record->path_name, sizeof kept);
      error = WorkOutFullPath(kept, full, sizeof full);
    }
  } else {
    // A record being filled anew holds no parked lock.
    record->parked_lock = 0;
    error = WorkOutFullPath(name, full, sizeof full);
  }
  if (error != 0) {
    // A failed parse leaves no stale path behind for a later reopen.
    if (!reopen) record->path_name[0] = '\0';
    record->error_code = static_cast<uint16_t>(error);
    return kNoFile;
  }
  record->record_size = static_cast<uint8_t>(sizeof(OpenFileRecord));
  record->fixed_disk = 1;
  std::memset(record->path_name, 0, sizeof record->path_name);
  std::memcpy(record->path_name, full, std::strlen(full));
  record->error_code = 0;

  FileHandle result;
  if ((style & kOpenParse) != 0) {
    result = 0;
  } else if ((style & kOpenDelete) != 0) {
    result = unlink(full) == 0 ? 1 : kNoFile;
    error = result < 0 ? errno : 0;
  } else if ((style & kOpenExist) != 0) {
    const FileHandle fd = OpenHandle(full, kOpenRead | kShareDenyNone, &error);
    result = fd < 0 ? kNoFile : 1;
    if (fd >= 0) close(fd);
  } else {
    result = OpenHandle(full, style, &error);
    ForgetMapping(result);  // a number closed elsewhere and handed out again
  }
  record->error_code = static_cast<uint16_t>(error);
  return result;
}

int32_t PosixCloseFile(FileHandle file) {
  if (file < 0) return -1;
  ForgetMapping(file);
  // On Linux the descriptor is released even when close() is interrupted, so
  // it must not be closed again.
  return close(file) == 0 || errno == EINTR ? 0 : -1;
}

int32_t PosixReadAt(FileHandle file, int64_t offset, void* buffer, int32_t count) {
  if (!fault_internal::ValidTransfer(file, offset, buffer, count)) return -1;
  if (const uint8_t* mapped = MappedRange(file, offset, count); mapped != nullptr) {
    std::memcpy(buffer, mapped, static_cast<size_t>(count));
    return count;
  }
  char* bytes = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t moved = pread(file, bytes + done, static_cast<size_t>(count - done),
                                static_cast<off_t>(offset + done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (moved == 0) break;  // end of file
    done += static_cast<int32_t>(moved);
  }
  return done;
}

int32_t PosixWriteAt(FileHandle file, int64_t offset, const void* buffer, int32_t count) {
  if (!fault_internal::ValidTransfer(file, offset, buffer, count)) return -1;
  const char* bytes = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t moved = pwrite(file, bytes + done, static_cast<size_t>(count - done),
                                 static_cast<off_t>(offset + done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (moved == 0) return -1;  // no progress: give up rather than spin
    done += static_cast<int32_t>(moved);
  }
  return done;
}

int32_t PosixSyncFile(FileHandle file) {
  if (file < 0) return -1;
  int rc;
  do {
    rc = fdatasync(file);
  } while (rc < 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}

int32_t PosixRemoveFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  return unlink(path) == 0 ? 0 : -1;
}

constexpr FileOps kPosixFileOps = {PosixOpenFile, PosixCloseFile, PosixReadAt,
                                   PosixWriteAt,  PosixSyncFile,  PosixRemoveFile};

// Constant-initialised, so it is ready before any constructor runs.
FileOps g_file_ops = kPosixFileOps;

}  // namespace

FileOps& CurrentFileOps() { return g_file_ops; }
const FileOps& PosixFileOps() { return kPosixFileOps; }

int32_t ParkHandle(FileHandle file, OpenFileRecord* record) {
  if (file < 0 || record == nullptr) return -1;
  const int flags = fcntl(file, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR && record->parked_lock == 0) {
    // Both descriptors share one open file and so one lock.
    const int keeper = fcntl(file, F_DUPFD_CLOEXEC, 0);
    ForgetMapping(keeper);
    if (keeper >= 0) record->parked_lock = keeper + 1;
  }
  return CloseFile(file);
}

bool MayKeepImages(FileHandle file) {
  if (file < 0) return false;
  const int flags = fcntl(file, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR && ReadsAreSystems();
}

int32_t FullPathName(const char* name, char* out, size_t size) {
  return WorkOutFullPath(name, out, size) == 0 ? 0 : -1;
}

int32_t CompareText(const char* a, const char* b) {
  // A null text sorts before every other text, even an empty one.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  const unsigned char* ua = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* ub = reinterpret_cast<const unsigned char*>(b);
  while (*ua != '\0' && *ua == *ub) {
    ++ua;
    ++ub;
  }
  return (*ua > *ub) - (*ua < *ub);
}

}  // namespace platform
