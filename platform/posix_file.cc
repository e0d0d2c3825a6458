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
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault_internal.h"
#include "platform/platform.h"

namespace platform {

const uint16_t fault_internal::kInjectedOpenError = EIO;

namespace {

static_assert(sizeof(off_t) == 8, "positioned transfers need 64-bit offsets");
static_assert(sizeof(OpenFileRecord) <= 255, "record_size must fit its byte");

// Handles open for reading and writing go through a shared mapping of the
// file instead of a system call per page. Such a handle holds the exclusive
// lock, so no cooperating opener can shrink the file under the mapping.
//  - Reads are copied from the mapping. It is made on the first read with
//    room to spare (a file-backed mapping may reach past the end), so the
//    file's growth by this handle's own writes needs no new mapping: the
//    bytes the file is known to hold (`size`) follow those writes. A read past
//    them asks the file for its size again (another opener may have grown it)
//    and falls back to pread at the end.
//  - Writes are copied into the mapping where the file's blocks are known to
//    exist (`backed`: the leading bytes, extended by every write that
//    continues them; a small hole before them, in the file when it is mapped
//    or left by a write past the end, is given blocks first), and only on file
//    systems that overwrite blocks in place. A store into a page without
//    blocks, or on a file system that must find new blocks for every
//    overwrite, can fail for want of space, and through a mapping that failure
//    is a signal, not an error code; those writes keep pwrite, which reports
//    it. Growing the file always takes pwrite. The data reach stable storage
//    by the same fdatasync as written pages, so the order of a commit
//    (everything synced, then the header's stamp, synced) is kept. A write of
//    one aligned word is a single store, so a process killed in it leaves the
//    old word or the new one.
//  - The mapping is dropped when the handle's number is handed out again, and
//    when the handle closes unless it is kept for the file's next open (see
//    the kept mappings below).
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
  int state;      // 0 not looked at yet, 1 mapped, 2 not mappable (read by pread)
  bool writable;  // the mapping takes writes (a file system that overwrites in place)
  uint8_t* base;
  int64_t length;  // of the mapping; at least `size`
  int64_t size;    // bytes the file is known to hold
  int64_t backed;  // leading bytes known to have blocks; at most `size`
  int32_t lent;    // ranges out through BorrowMapped: the mapping must not move
  bool keepable;   // made through a description of its own (MapOwnDescription)
};
constexpr int kMappedHandles = 1024;
constexpr int64_t kMinimumMapping = int64_t{64} << 20;
// Holes given blocks so that writes there can go through the mapping: each at
// most this large (a damaged page number can leave one of any size, which
// must not become disk or memory), and only so many when the file is mapped.
constexpr int64_t kLargestFilledGap = int64_t{1} << 20;
constexpr int kMostFilledHoles = 64;
FileMapping g_mappings[kMappedHandles];

void ForgetMapping(int fd) {
  if (fd < 0 || fd >= kMappedHandles) return;
  FileMapping& m = g_mappings[fd];
  if (m.state == 1) munmap(m.base, static_cast<size_t>(m.length));
  m = FileMapping{};
}

// Mappings of closed update handles, kept for the file's next open: a host
// that opens, scans and closes a file again and again would otherwise map it
// anew each time, and fault in again every page it touches.
//
// A kept mapping is named by the file's device and inode. While it is kept it
// holds the inode, which therefore keeps its number: on the file systems where
// mappings are kept (those of OverwritesInPlace, whose inode numbers name one
// file for as long as it lives) no other file has it, so a file replaced by a
// rename over its path, or deleted and made again, is another inode and never
// finds it. The pages a shared mapping shows are the file's own, whoever wrote
// them; what can be out of date is only what the record says of the file: its
// size (another opener may have shortened or grown it) and which bytes have
// blocks. So a new update handle takes a kept mapping only for the same inode
// at the size recorded, and works out the blocks again as for a fresh mapping;
// it does so under its lock, on its first transfer, before any byte is lent.
// Any other file that finds it drops it.
//
// The budget: at most kMostKeptMappings mappings, taking at most
// kKeptAddressSpace bytes of address space between them (a close beyond
// either drops the oldest first; a mapping larger than the whole budget is not
// kept). They are mappings of the files themselves, not heap, and their table
// is fixed. They are dropped at library unload and when this layer removes
// the file.
struct KeptMapping {
  uint8_t* base;  // null: the entry is free
  int64_t length;
  int64_t size;  // the file's size when its handle closed
  uint64_t device;
  uint64_t inode;
  uint64_t age;  // when it was kept; the smallest goes first
};
constexpr int kMostKeptMappings = 4;
constexpr int64_t kKeptAddressSpace =
    sizeof(void*) >= 8 ? int64_t{1} << 30 : int64_t{256} << 20;  // 1 GiB, 32-bit 256 MiB
KeptMapping g_kept[kMostKeptMappings];
uint64_t g_kept_age = 0;
int64_t g_kept_reused = 0;

void DropKept(KeptMapping& k) {
  if (k.base != nullptr) munmap(k.base, static_cast<size_t>(k.length));
  k = KeptMapping{};
}

int64_t KeptAddressSpace() {
  int64_t total = 0;
  for (const KeptMapping& k : g_kept) total += k.base != nullptr ? k.length : 0;
  return total;
}

// Drops the kept mapping of the file `device`/`inode`, if there is one.
void DropKeptOf(uint64_t device, uint64_t inode) {
  for (KeptMapping& k : g_kept) {
    if (k.base != nullptr && k.device == device && k.inode == inode) DropKept(k);
  }
}

// Drops the kept mapping of the file at `path` before the path is unlinked.
void DropKeptAt(const char* path) {
  struct stat info;
  if (lstat(path, &info) == 0 && S_ISREG(info.st_mode)) DropKeptOf(info.st_dev, info.st_ino);
}

// The closing handle `fd` hands its mapping to the kept ones, or unmaps it.
// Only a mapping with nothing lent, taking writes (a file system of
// OverwritesInPlace), holding a description of its own (so not the handle's
// lock), of a file whose size it knows, is kept.
void KeepOrForgetMapping(int fd) {
  if (fd < 0 || fd >= kMappedHandles) return;
  FileMapping& m = g_mappings[fd];
  struct stat info;
  if (m.state != 1 || !m.writable || !m.keepable || m.lent != 0 || m.length > kKeptAddressSpace ||
      fstat(fd, &info) != 0 || info.st_size != m.size) {
    ForgetMapping(fd);
    return;
  }
  DropKeptOf(info.st_dev, info.st_ino);
  KeptMapping* slot = nullptr;
  while (true) {
    KeptMapping* oldest = nullptr;
    for (KeptMapping& k : g_kept) {
      if (k.base == nullptr) {
        slot = &k;
      } else if (oldest == nullptr || k.age < oldest->age) {
        oldest = &k;
      }
    }
    if (slot != nullptr && KeptAddressSpace() + m.length <= kKeptAddressSpace) break;
    DropKept(*oldest);  // full in count or in address space: never with none kept
  }
  *slot = KeptMapping{m.base,
                      m.length,
                      m.size,
                      static_cast<uint64_t>(info.st_dev),
                      static_cast<uint64_t>(info.st_ino),
                      ++g_kept_age};
  m = FileMapping{};
}

// Gives the update handle of the file `info` describes the mapping kept of it,
// when there is one and the file has the size recorded; any other kept
// mapping of that inode is dropped. True when `m` now holds it.
bool TakeKeptMapping(const struct stat& info, FileMapping& m) {
  for (KeptMapping& k : g_kept) {
    if (k.base == nullptr || k.device != static_cast<uint64_t>(info.st_dev) ||
        k.inode != static_cast<uint64_t>(info.st_ino)) {
      continue;
    }
    if (!m.writable || k.size != info.st_size) {
      DropKept(k);
      return false;
    }
    m.state = 1;
    m.base = k.base;
    m.length = k.length;
    m.size = k.size;
    m.lent = 0;
    m.keepable = true;
    k = KeptMapping{};
    ++g_kept_reused;
    return true;
  }
  return false;
}

// File systems whose overwrite of an allocated block needs no new space.
bool OverwritesInPlace(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return false;
  switch (static_cast<uint64_t>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x01021994:  // tmpfs
      return true;
    default:
      return false;
  }
}

// The mapping length for a file of `size` bytes: twice that, at least 64 MiB.
int64_t MappingLengthFor(int64_t size) {
  const int64_t length = size > kMinimumMapping / 2 ? 2 * size : kMinimumMapping;
  const int64_t page = sysconf(_SC_PAGESIZE);
  return (length + page - 1) / page * page;
}

// Maps the file `fd` names through an open file description of its own,
// opened anew through /proc/self/fd and closed once mapped. A mapping holds
// the description it was made through, and a flock() lock ends only with the
// last hold on its description: made through the handle's own, a mapping kept
// past the handle's close would keep the handle's lock. `*own` tells whether
// it was made so; when the file cannot be opened anew it is mapped through
// `fd` and is not kept past the handle.
void* MapOwnDescription(int fd, size_t length, int protection, bool* own) {
  char name[40];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  const int flags = (protection & PROT_WRITE) != 0 ? O_RDWR : O_RDONLY;
  int other;
  do {
    other = open(name, flags | O_CLOEXEC);
  } while (other < 0 && errno == EINTR);
  struct stat mine, theirs;
  *own = other >= 0 && fstat(fd, &mine) == 0 && fstat(other, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
  void* base = mmap(nullptr, length, protection, MAP_SHARED, *own ? other : fd, 0);
  if (other >= 0) close(other);
  return base;
}

// Makes or widens the mapping of `fd` to cover a file of `size` bytes; false
// when the handle is not mappable.
bool MapFile(int fd, FileMapping& m, int64_t size) {
  if (m.state == 1 && size <= m.length) {
    m.size = size;
    return true;
  }
  if (m.state == 1 && m.lent > 0) {
    // Bytes are out: grow in place or not at all. The bytes past the mapping
    // are read and written by system call meanwhile.
    void* grown = MAP_FAILED;
    const int64_t length = MappingLengthFor(size);
    if (static_cast<uint64_t>(length) <= SIZE_MAX) {
      grown = mremap(m.base, static_cast<size_t>(m.length), static_cast<size_t>(length), 0);
    }
    if (grown == MAP_FAILED) return false;
    m.length = length;
    m.size = size;
    return true;
  }
  void* base = MAP_FAILED;
  int64_t length = MappingLengthFor(size);
  const int protection = m.writable ? PROT_READ | PROT_WRITE : PROT_READ;
  bool own = m.keepable;
  for (int attempt = 0; attempt < 2 && base == MAP_FAILED; ++attempt) {
    if (attempt == 1) length = size;  // no room to spare in the address space
    if (length <= 0 || static_cast<uint64_t>(length) > SIZE_MAX) break;
    base = m.state == 1 ? mremap(m.base, static_cast<size_t>(m.length), static_cast<size_t>(length),
                                 MREMAP_MAYMOVE)
                        : MapOwnDescription(fd, static_cast<size_t>(length), protection, &own);
  }
  if (base == MAP_FAILED) {
    ForgetMapping(fd);
    g_mappings[fd].state = 2;
    return false;
  }
  m.state = 1;
  m.base = static_cast<uint8_t*>(base);
  m.length = length;
  m.size = size;
  m.keepable = own;
  return true;
}

// Gives the holes in [from, to) of the file blocks without changing a byte or
// the file's size (they read as zeros before and after); false when the file
// system cannot.
bool GiveBlocks(int fd, int64_t from, int64_t to) {
  int rc;
  do {
    rc =
        fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from));
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// The leading bytes of a file of `size` bytes that have blocks, after small
// holes among them were given blocks: at the first hole that is large, or
// after too many, the run stops.
int64_t BackedBytes(int fd, int64_t size) {
  int64_t from = 0;
  for (int holes = 0; holes < kMostFilledHoles; ++holes) {
    const off_t hole = lseek(fd, static_cast<off_t>(from), SEEK_HOLE);
    if (hole < 0) return from;
    if (hole >= size) return size;
    off_t data = lseek(fd, hole, SEEK_DATA);
    if (data < 0) data = static_cast<off_t>(size);  // a hole up to the end
    if (data > size) data = static_cast<off_t>(size);
    if (data - hole > kLargestFilledGap || !GiveBlocks(fd, hole, data)) return hole;
    from = data;
  }
  return from;
}

// Looks at `fd` on its first transfer: maps it when it is a regular file open
// for reading and writing. False when it is not mapped.
bool LookAtHandle(int fd, FileMapping& m) {
  if (m.state != 0) return m.state == 1;
  const int flags = fcntl(fd, F_GETFL);
  struct stat info;
  if (flags < 0 || (flags & O_ACCMODE) != O_RDWR || fstat(fd, &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    m.state = 2;
    return false;
  }
  if (info.st_size == 0) return false;  // just created: looked at again once it holds bytes
  m.writable = OverwritesInPlace(fd);
  if (!TakeKeptMapping(info, m) && !MapFile(fd, m, info.st_size)) return false;
  m.backed = BackedBytes(fd, m.size);
  return true;
}

// The mapping of `fd` covering [offset, offset + count) of the file, or null.
const uint8_t* MappedRange(int fd, int64_t offset, int32_t count) {
  if (fd >= kMappedHandles || count == 0) return nullptr;
  FileMapping& m = g_mappings[fd];
  if (m.state == 1 && offset + count <= m.size) return m.base + offset;
  if (m.state == 2 || (m.state == 0 && !LookAtHandle(fd, m))) return nullptr;
  if (offset + count <= m.size) return m.base + offset;
  // Past the bytes known: another opener may have grown the file.
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_size <= m.size) return nullptr;
  if (offset + count > info.st_size) return nullptr;  // past the end: pread tells how much
  if (!MapFile(fd, m, info.st_size)) return nullptr;
  return m.base + offset;
}

// Where a write of [offset, offset + count) can be copied into the mapping,
// or null for pwrite.
uint8_t* WritableRange(int fd, int64_t offset, int32_t count) {
  if (fd >= kMappedHandles) return nullptr;
  FileMapping& m = g_mappings[fd];
  if (m.state != 1 || !m.writable || offset + count > m.backed) return nullptr;
  return m.base + offset;
}

// Follows a pwrite of [offset, offset + count) that succeeded.
void NoteWritten(int fd, int64_t offset, int32_t count) {
  if (fd >= kMappedHandles) return;
  FileMapping& m = g_mappings[fd];
  if (m.state != 1) return;
  const int64_t end = offset + count;
  if (offset <= m.backed) {
    if (end > m.backed) m.backed = end;
  } else if (offset - m.backed <= kLargestFilledGap && GiveBlocks(fd, m.backed, offset)) {
    m.backed = end;  // the gap the write left now has blocks too
  }
  if (end > m.size && !MapFile(fd, m, end)) {
    if (m.state != 1) return;
    m.size = m.length;  // it could not grow: what lies past it is not mapped
  }
  if (m.backed > m.size) m.backed = m.size;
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
    DropKeptAt(full);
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

const uint8_t* BorrowRange(FileHandle file, int64_t offset, int32_t count) {
  if (file < 0 || offset < 0 || count <= 0 || offset > INT64_MAX - count) return nullptr;
  const uint8_t* bytes = MappedRange(file, offset, count);
  if (bytes != nullptr) ++g_mappings[file].lent;
  return bytes;
}

int32_t PosixCloseFile(FileHandle file) {
  if (file < 0) return -1;
  KeepOrForgetMapping(file);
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
  if (uint8_t* mapped = WritableRange(file, offset, count); mapped != nullptr) {
    if (count == 4 && offset % 4 == 0) {
      // One aligned word is one store, never torn by a crash in the copy.
      uint32_t word;
      std::memcpy(&word, buffer, 4);
      __atomic_store_n(reinterpret_cast<uint32_t*>(mapped), word, __ATOMIC_RELEASE);
    } else {
      std::memcpy(mapped, buffer, static_cast<size_t>(count));
    }
    return count;
  }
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
  NoteWritten(file, offset, count);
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
  DropKeptAt(path);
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

const uint8_t* BorrowMapped(FileHandle file, int64_t offset, int32_t count) {
  return BorrowRange(file, offset, count);
}

void ReturnMapped(FileHandle file) {
  if (file >= 0 && file < kMappedHandles && g_mappings[file].lent > 0) --g_mappings[file].lent;
}

void ForgetKeptMappings() {
  for (KeptMapping& k : g_kept) DropKept(k);
}

KeptMappingCounts CountKeptMappings() {
  int32_t kept = 0;
  for (const KeptMapping& k : g_kept) kept += k.base != nullptr ? 1 : 0;
  return KeptMappingCounts{kept, kMostKeptMappings, KeptAddressSpace(), kKeptAddressSpace,
                           g_kept_reused};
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
