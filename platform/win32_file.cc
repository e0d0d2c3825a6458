// The Windows versions of the file services: the defaults of the replaceable
// table that the public calls (file_calls.cc) go through, and the services
// outside it (parking, full path names, text comparison).
//
// Invariants: OpenFileRecord has the layout of the system's OFSTRUCT (checked
// below), so the record is handed to OpenFile as it is and keeps the full path
// OpenFile worked out. A handle is the HFILE OpenFile returned, a HANDLE value
// that fits 32 bits; -1 is none. Transfers are positioned: each seeks with
// SetFilePointerEx first. Sharing comes from the style bits as OpenFile reads
// them, so a file one handle has open for update (sharing denies writers) can
// be opened for update by no other handle. A parked read-write handle keeps a
// duplicate in the record, so the file stays held while it is parked.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/fault_internal.h"
#include "platform/platform.h"

namespace platform {

const uint16_t fault_internal::kInjectedOpenError = ERROR_GEN_FAILURE;

namespace {

static_assert(sizeof(HANDLE) == sizeof(FileHandle), "handles travel as 32-bit values");
static_assert(kMaxPathName == OFS_MAXPATHNAME);
static_assert(offsetof(OpenFileRecord, record_size) == offsetof(OFSTRUCT, cBytes));
static_assert(offsetof(OpenFileRecord, fixed_disk) == offsetof(OFSTRUCT, fFixedDisk));
static_assert(offsetof(OpenFileRecord, error_code) == offsetof(OFSTRUCT, nErrCode));
static_assert(offsetof(OpenFileRecord, path_name) == offsetof(OFSTRUCT, szPathName));
static_assert(sizeof(OpenFileRecord) >= sizeof(OFSTRUCT));
static_assert(kOpenRead == OF_READ && kOpenWrite == OF_WRITE && kOpenReadWrite == OF_READWRITE);
static_assert(kShareExclusive == OF_SHARE_EXCLUSIVE && kShareDenyWrite == OF_SHARE_DENY_WRITE);
static_assert(kShareDenyRead == OF_SHARE_DENY_READ && kShareDenyNone == OF_SHARE_DENY_NONE);
static_assert(kOpenParse == OF_PARSE && kOpenDelete == OF_DELETE && kOpenCreate == OF_CREATE);
static_assert(kOpenExist == OF_EXIST && kOpenReopen == OF_REOPEN);

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)); }
FileHandle AsFileHandle(HANDLE handle) {
  return static_cast<FileHandle>(reinterpret_cast<intptr_t>(handle));
}

OFSTRUCT* AsOfstruct(OpenFileRecord* record) { return reinterpret_cast<OFSTRUCT*>(record); }

// One action per call, as OpenFile takes them: parse, delete, exist, or an
// open (creating with kOpenCreate). Parse gives 0, delete and exist 1.
FileHandle Win32OpenFile(const char* name, OpenFileRecord* record, uint32_t style) {
  if (record == nullptr) return kNoFile;
  const bool reopen = (style & kOpenReopen) != 0;
  if (reopen && record->parked_lock > 0 && (style & 3) == kOpenReadWrite) {
    // The handle kept while parked still holds the file: it is the reopened one.
    const FileHandle kept = record->parked_lock - 1;
    record->parked_lock = 0;
    record->error_code = 0;
    return kept;
  }
  if (!reopen) {
    record->parked_lock = 0;
    if (name == nullptr || name[0] == '\0') {
      record->path_name[0] = '\0';
      record->error_code = ERROR_FILE_NOT_FOUND;
      return kNoFile;
    }
  } else if (std::memchr(record->path_name, '\0', sizeof record->path_name) == nullptr) {
    record->error_code = ERROR_FILENAME_EXCED_RANGE;
    return kNoFile;
  }
  // OpenFile reads the path from the record itself on a reopen.
  const char* path = reopen ? record->path_name : name;
  char kept[kMaxPathName];
  if (reopen) {
    std::memcpy(kept, record->path_name, sizeof kept);
    path = kept;
  }
  const HFILE result = ::OpenFile(path, AsOfstruct(record), static_cast<UINT>(style));
  if (result == HFILE_ERROR) {
    if (!reopen && (style & kOpenParse) == 0 && record->error_code == 0) {
      record->error_code = static_cast<uint16_t>(GetLastError());
    }
    return kNoFile;
  }
  record->error_code = 0;
  if ((style & kOpenParse) != 0) return 0;
  if ((style & (kOpenDelete | kOpenExist)) != 0) return 1;
  return static_cast<FileHandle>(result);
}

int32_t Win32CloseFile(FileHandle file) {
  if (file < 0) return -1;
  return CloseHandle(AsHandle(file)) ? 0 : -1;
}

bool SeekTo(FileHandle file, int64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return SetFilePointerEx(AsHandle(file), to, nullptr, FILE_BEGIN) != 0;
}

int32_t Win32ReadAt(FileHandle file, int64_t offset, void* buffer, int32_t count) {
  if (!fault_internal::ValidTransfer(file, offset, buffer, count)) return -1;
  if (!SeekTo(file, offset)) return -1;
  char* bytes = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    DWORD moved = 0;
    if (!ReadFile(AsHandle(file), bytes + done, static_cast<DWORD>(count - done), &moved,
                  nullptr)) {
      return -1;
    }
    if (moved == 0) break;  // end of file
    done += static_cast<int32_t>(moved);
  }
  return done;
}

int32_t Win32WriteAt(FileHandle file, int64_t offset, const void* buffer, int32_t count) {
  if (!fault_internal::ValidTransfer(file, offset, buffer, count)) return -1;
  if (!SeekTo(file, offset)) return -1;
  const char* bytes = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    DWORD moved = 0;
    if (!WriteFile(AsHandle(file), bytes + done, static_cast<DWORD>(count - done), &moved,
                   nullptr)) {
      return -1;
    }
    if (moved == 0) return -1;  // no progress: give up rather than spin
    done += static_cast<int32_t>(moved);
  }
  return done;
}

int32_t Win32SyncFile(FileHandle file) {
  if (file < 0) return -1;
  return FlushFileBuffers(AsHandle(file)) ? 0 : -1;
}

int32_t Win32RemoveFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  return DeleteFileA(path) ? 0 : -1;
}

constexpr FileOps kWin32FileOps = {Win32OpenFile, Win32CloseFile, Win32ReadAt,
                                   Win32WriteAt,  Win32SyncFile,  Win32RemoveFile};

// Constant-initialised, so it is ready before any constructor runs.
FileOps g_file_ops = kWin32FileOps;

}  // namespace

FileOps& CurrentFileOps() { return g_file_ops; }
// The system's own versions: the name is shared with the POSIX build, whose
// tests restore the table from it.
const FileOps& PosixFileOps() { return kWin32FileOps; }

int32_t ParkHandle(FileHandle file, OpenFileRecord* record) {
  if (file < 0 || record == nullptr) return -1;
  if (record->parked_lock == 0) {
    // Only a handle that can write is kept: a read-only one would not give
    // the read and write access a reopen asks for.
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    const bool can_write =
        NtQueryObject(AsHandle(file), ObjectBasicInformation, &info, sizeof info, nullptr) >= 0 &&
        (info.GrantedAccess & FILE_WRITE_DATA) != 0;
    HANDLE keeper = nullptr;
    if (can_write && DuplicateHandle(GetCurrentProcess(), AsHandle(file), GetCurrentProcess(),
                                     &keeper, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      record->parked_lock = AsFileHandle(keeper) + 1;
    }
  }
  return CloseFile(file);
}

// Kept images need a lock that keeps every other writer out; this version
// does not rely on the sharing modes for that and always reads the file.
bool MayKeepImages(FileHandle) { return false; }

// Files are not mapped here.
const uint8_t* BorrowMapped(FileHandle, int64_t, int32_t) { return nullptr; }
void ReturnMapped(FileHandle) {}
void ForgetKeptMappings() {}
KeptMappingCounts CountKeptMappings() { return KeptMappingCounts{0, 0, 0, 0, 0}; }

int32_t FullPathName(const char* name, char* out, size_t size) {
  if (name == nullptr || name[0] == '\0' || out == nullptr || size == 0) return -1;
  if (size > MAXDWORD) size = MAXDWORD;
  const DWORD length = GetFullPathNameA(name, static_cast<DWORD>(size), out, nullptr);
  return length > 0 && length < size ? 0 : -1;
}

int32_t CompareText(const char* a, const char* b) {
  // A null text sorts before every other text, even an empty one.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  // The system's case-sensitive comparison orders by the user's locale, in
  // which some different texts compare equal; callers test for equality, so
  // such a tie is broken by the bytes.
  const int order = lstrcmpA(a, b);
  if (order != 0) return order < 0 ? -1 : 1;
  const unsigned char* ua = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* ub = reinterpret_cast<const unsigned char*>(b);
  while (*ua != '\0' && *ua == *ub) {
    ++ua;
    ++ub;
  }
  return (*ua > *ub) - (*ua < *ub);
}

}  // namespace platform
