// Our stand-ins for the operating-system services the libraries use: opening a
// file by name into an open-file record that keeps its full path, whole-block
// reads and writes at an offset, flushing to stable storage, deletion, and
// zero-filled allocation. The core includes no operating-system header; it
// reaches the system only through this file.
//
// Every file and memory call goes through one table of plain functions
// (`FileOps`, `MemoryOps`) whose defaults are the POSIX versions. Tests can swap
// an entry, or arm a `FaultPlan` that makes the n-th call of a kind fail, or
// that drops every write after the n-th as a power loss would.
#ifndef PLATFORM_PLATFORM_H_
#define PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// Open styles: the bit values of the classic open-by-name service. Style bits
// 0-1 give the access, bits 4-6 the sharing, the rest the action.
inline constexpr uint32_t kOpenRead = 0x0000;
inline constexpr uint32_t kOpenWrite = 0x0001;
inline constexpr uint32_t kOpenReadWrite = 0x0002;
inline constexpr uint32_t kShareCompat = 0x0000;
inline constexpr uint32_t kShareExclusive = 0x0010;
inline constexpr uint32_t kShareDenyWrite = 0x0020;
inline constexpr uint32_t kShareDenyRead = 0x0030;
inline constexpr uint32_t kShareDenyNone = 0x0040;
inline constexpr uint32_t kOpenParse = 0x0100;   // fill the record, open nothing
inline constexpr uint32_t kOpenDelete = 0x0200;  // delete the file
inline constexpr uint32_t kOpenCreate = 0x1000;  // create, or empty an existing file
inline constexpr uint32_t kOpenExist = 0x4000;   // open and close again: does it exist?
inline constexpr uint32_t kOpenReopen = 0x8000;  // open the path kept in the record

// The record's path buffer holds at most 127 characters and a NUL.
inline constexpr int kMaxPathName = 128;

// Stand-in for the open-file record: the full path name of the file after a
// successful open (or parse), by which it can later be re-opened and deleted.
struct OpenFileRecord {
  uint8_t record_size;  // sizeof(OpenFileRecord) once filled
  uint8_t fixed_disk;   // always 1 here
  uint16_t error_code;  // errno of the last failure, 0 on success
  uint16_t reserved1;
  uint16_t reserved2;
  char path_name[kMaxPathName];
  // While the file is parked (ParkHandle): 1 + a descriptor that keeps the
  // parked handle's lock; 0 for none.
  int32_t parked_lock;
};

// A file handle: 0 or more when open, -1 for none.
using FileHandle = int32_t;
inline constexpr FileHandle kNoFile = -1;

// Opens `name` (or, with kOpenReopen, the path in `record`) in the given style
// and fills `record`. Returns the handle; 0 for kOpenParse and 1 for
// kOpenDelete and kOpenExist on success; -1 on failure (a full path longer
// than 127 characters, a missing file, a file another opener holds for update).
// A handle with write access holds an advisory exclusive lock, so a file one
// process has open for update cannot be opened for update by another; a
// read-only handle that denies writers (kShareDenyWrite, kShareExclusive) holds
// a shared lock, other read-only handles none. Share values above
// kShareDenyNone and access bits 3 are refused. kOpenCreate always opens for
// read and write, and empties the file only once the lock is held.
FileHandle OpenFileByName(const char* name, OpenFileRecord* record, uint32_t style);

// Closes a handle; 0 or -1.
int32_t CloseFile(FileHandle file);

// Closes the handle of a file that stays registered under `record`, to be
// re-opened by kOpenReopen later ("parking"). A handle open for reading and
// writing first passes its lock to a descriptor kept in the record: while the
// file is parked no other opener can take it for update, and the reopen takes
// that descriptor back instead of opening the file anew. 0 or -1.
int32_t ParkHandle(FileHandle file, OpenFileRecord* record);

// Reads or writes `count` bytes at byte `offset` (one positioned transfer).
// Returns the number of bytes moved, which may be fewer than asked at the end
// of a file, or -1 (a negative offset, a bad handle, an I/O error).
int32_t ReadAt(FileHandle file, int64_t offset, void* buffer, int32_t count);
int32_t WriteAt(FileHandle file, int64_t offset, const void* buffer, int32_t count);

// A read that the caller serves from an image of the file it keeps: counted,
// and failed by the fault plan, exactly as ReadAt counts and fails its calls.
// Returns -1 when the plan fails it, else `count`.
int32_t CountKeptRead(FileHandle file, int32_t count);

// Whether reads of `file` may be served from images kept of it: the handle is
// open for reading and writing (so it holds the update lock and no other
// opener changes the file) and reads go through the system's own ReadAt.
// The access mode is asked of the system; callers ask once per open.
bool MayKeepImages(FileHandle file);
// Whether ReadAt is still the system's version (tests may replace it).
bool ReadsAreSystems();
// Whether a WriteAt that succeeded now wrote its bytes to the file as asked:
// WriteAt is the system's version and no fault plan is armed (which may drop
// or tear a write and report it done).
bool WritesAreSystems();

// The bytes [offset, offset + count) of a file open for reading and writing,
// in place in the handle's mapping of the file, or null (not mapped, or past
// the end): the caller then reads them with ReadAt. Counts as nothing; the
// caller counts it with CountKeptRead. The bytes show every later write and
// stay at their address until ReturnMapped: a mapping with bytes out is never
// moved, and every one must be returned before the handle is closed.
const uint8_t* BorrowMapped(FileHandle file, int64_t offset, int32_t count);
void ReturnMapped(FileHandle file);

// The mapping of a closed update handle may be kept for the same file's next
// open (posix_file.cc says when; the Windows build maps nothing and keeps
// nothing). ForgetKeptMappings drops every kept one: at library unload.
void ForgetKeptMappings();
// What is kept now and the budget it stays within, and how many opens took a
// kept mapping: for tests.
struct KeptMappingCounts {
  int32_t kept;
  int32_t most_kept;
  int64_t address_space;  // bytes of address space the kept mappings take
  int64_t address_space_budget;
  int64_t reused;  // opens that took a kept mapping, since the process began
};
KeptMappingCounts CountKeptMappings();

// Forces the file's written data to stable storage; 0 or -1.
int32_t SyncFile(FileHandle file);

// Deletes the file at `path`; 0 or -1.
int32_t RemoveFile(const char* path);

// Works out the full path name of `name` without touching the file system
// beyond the current directory: relative names are taken against it, and "."
// and ".." components and repeated separators are folded. Writes at most
// `size` bytes including the NUL; returns 0, or -1 when the result does not fit
// or `name` is null or empty.
int32_t FullPathName(const char* name, char* out, size_t size);

// Zero-filled allocation and its release (the local memory of the classic
// system). AllocZeroed returns null only on failure (0 bytes still give a
// block); FreeMemory accepts null.
void* AllocZeroed(size_t size);
void FreeMemory(void* block);

// A movable block of the system's global memory, zero-filled, for data that
// lives only through one call: allocated, locked to get at its bytes,
// unlocked, freed. The allocation is counted and failed like AllocZeroed's
// (kFaultAlloc). Null means failure; FreeMovable accepts null.
using MovableBlock = void*;
MovableBlock AllocMovable(size_t size);
void* LockMovable(MovableBlock block);
void UnlockMovable(MovableBlock block);
void FreeMovable(MovableBlock block);

// The table behind the functions above. The defaults are the POSIX versions;
// tests may replace entries (and must restore them).
struct FileOps {
  FileHandle (*open_file)(const char* name, OpenFileRecord* record, uint32_t style);
  int32_t (*close_file)(FileHandle file);
  int32_t (*read_at)(FileHandle file, int64_t offset, void* buffer, int32_t count);
  int32_t (*write_at)(FileHandle file, int64_t offset, const void* buffer, int32_t count);
  int32_t (*sync_file)(FileHandle file);
  int32_t (*remove_file)(const char* path);
};
struct MemoryOps {
  void* (*alloc_zeroed)(size_t size);
  void (*free_memory)(void* block);
};
FileOps& CurrentFileOps();
MemoryOps& CurrentMemoryOps();
const FileOps& PosixFileOps();
const MemoryOps& PosixMemoryOps();

// Fault injection. Every call of each kind is counted from 1, armed or not:
// opens are the OpenFileByName calls that open or create a file (parse-only and
// delete calls are neither counted nor failed), reads are ReadAt, writes
// WriteAt, syncs SyncFile, allocations AllocZeroed and AllocMovable. A failing call returns -1
// (or null) without reaching the table.
enum FaultKind : int { kFaultOpen, kFaultRead, kFaultWrite, kFaultSync, kFaultAlloc, kFaultKinds };

struct FaultPlan {
  // The call number of each kind that fails (0: none fails). With `persistent`
  // set for a kind, that call and every later one of the kind fail.
  int64_t fail_at[kFaultKinds] = {};
  bool persistent[kFaultKinds] = {};
  // Power loss: when above 0, the first `writes_kept` writes reach the file and
  // every later write is dropped while reported as done (syncs succeed too).
  int64_t writes_kept = 0;
  // Torn write: when above 0, that write (by number) stores only its first
  // `torn_bytes` bytes and is reported as done; later writes are dropped.
  // Combined with writes_kept the earlier cut wins: writes_kept = n and
  // torn_write_at = n + 1 keep n writes and tear the next one, while a torn
  // write numbered above n + 1 is dropped whole. An injected write failure
  // (fail_at) still fails.
  int64_t torn_write_at = 0;
  int32_t torn_bytes = 0;
};

// Arms a plan and resets the counters; DisarmFaults stops injecting (the
// counters keep counting). FaultCount tells how many calls of a kind were made
// since the last ArmFaults or ResetFaultCounts.
void ArmFaults(const FaultPlan& plan);
void DisarmFaults();
void ResetFaultCounts();
int64_t FaultCount(FaultKind kind);

// Case-sensitive comparison of two NUL-terminated texts by unsigned bytes: 0
// when they are equal, else negative or positive as the first sorts before or
// after the second. A null text sorts before every other text.
int32_t CompareText(const char* a, const char* b);

// Whether a byte is a letter or a digit of the ANSI code page (Windows-1252):
// on Windows the system's answer, elsewhere the fixed table of char_class.cc,
// which is that answer written down.
bool IsCharAlphaNumericA(uint8_t c);
// The fixed table itself, in every build.
bool AnsiAlphaNumeric(uint8_t c);

// Plain output files that other programs may read and write while they are
// open (platform/text_file.cc); these handles take no lock.
//
// Gives the regular file at `path` write permission again; 0, or -1 when there
// is no such file or the change fails.
int32_t MakeFileWritable(const char* path);
// Opens `path` for reading and writing, creating it (0666 less the umask) when
// it is missing and keeping its content when it exists. A handle or kNoFile.
FileHandle OpenAlways(const char* path);
// Writes `count` bytes at `offset` in text mode, every 0x0A preceded by an
// inserted 0x0D, through WriteAt. Returns how many of the given bytes were
// written (inserted bytes not counted; fewer than `count` when a write fell
// short or failed after some), or -1; `end_offset` (may be null) receives the
// offset after the last byte written on full success.
int32_t WriteText(FileHandle file, int64_t offset, const void* buffer, int32_t count,
                  int64_t* end_offset);
// Chooses a temporary file name "<dir>/<prefix><hex number>.tmp" and writes it
// into `out` (`size` bytes with the NUL). `dir` null or empty: $TMPDIR, else
// /tmp. With `unique` 0 a number is chosen whose name no file or link has yet
// and the file is created empty (mode 0600, exclusively); any other `unique`
// forms the name from its low 16 bits and creates nothing. Returns the number
// used, or 0 when the name does not fit `size` or no file could be created.
uint32_t GetTempFileNameA(const char* dir, const char* prefix, uint32_t unique, char* out,
                          size_t size);

// Shows `text` to the user under `caption` (null: none) with a single OK
// button, owned by the host's window `owner`, through the dialog front end
// (platform/dialog.h). When the front end cannot show it (no window front end,
// no display), the text goes to standard error as "caption: text", one line.
void ShowMessageBox(void* owner, const char* text, const char* caption);

// An opaque handle of the loaded library, kept for its resources.
using ModuleHandle = void*;
ModuleHandle CurrentModule();

}  // namespace platform

#endif  // PLATFORM_PLATFORM_H_
