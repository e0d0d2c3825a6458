// The public file calls, the same on every system: each counts itself in the
// fault plan first (which may fail it, or drop, tear or skip a write or sync
// once the simulated power is gone), then goes through the replaceable table
// whose defaults are the system's versions (posix_file.cc, win32_file.cc).
#include "platform/fault_internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Parse-only and delete calls open nothing, so they are not counted as opens.
bool OpensFile(uint32_t style) { return (style & (kOpenParse | kOpenDelete)) == 0; }

}  // namespace

FileHandle OpenFileByName(const char* name, OpenFileRecord* record, uint32_t style) {
  if (record == nullptr) return kNoFile;
  if (OpensFile(style) && fault_internal::CountCallAndCheck(kFaultOpen)) {
    record->error_code = fault_internal::kInjectedOpenError;
    return kNoFile;
  }
  return CurrentFileOps().open_file(name, record, style);
}

int32_t CloseFile(FileHandle file) { return CurrentFileOps().close_file(file); }

int32_t ReadAt(FileHandle file, int64_t offset, void* buffer, int32_t count) {
  if (fault_internal::CountCallAndCheck(kFaultRead)) return -1;
  return CurrentFileOps().read_at(file, offset, buffer, count);
}

int32_t CountKeptRead(FileHandle file, int32_t count) {
  if (fault_internal::CountCallAndCheck(kFaultRead)) return -1;
  return file < 0 || count < 0 ? -1 : count;
}

bool ReadsAreSystems() { return CurrentFileOps().read_at == PosixFileOps().read_at; }

bool WritesAreSystems() {
  return !fault_internal::FaultsArmed() && CurrentFileOps().write_at == PosixFileOps().write_at;
}

int32_t WriteAt(FileHandle file, int64_t offset, const void* buffer, int32_t count) {
  using fault_internal::WriteAction;
  const fault_internal::WriteDecision decision = fault_internal::CountWrite(count);
  switch (decision.action) {
    case WriteAction::kFail:
      return -1;
    case WriteAction::kPerform:
      break;
    case WriteAction::kDrop:
      return fault_internal::ValidTransfer(file, offset, buffer, count) ? count : -1;
    case WriteAction::kTear:
      if (!fault_internal::ValidTransfer(file, offset, buffer, count)) return -1;
      if (decision.stored_bytes > 0 &&
          CurrentFileOps().write_at(file, offset, buffer, decision.stored_bytes) !=
              decision.stored_bytes) {
        return -1;
      }
      return count;
  }
  return CurrentFileOps().write_at(file, offset, buffer, count);
}

int32_t SyncFile(FileHandle file) {
  switch (fault_internal::CountSync()) {
    case fault_internal::SyncAction::kFail:
      return -1;
    case fault_internal::SyncAction::kSkip:
      return file >= 0 ? 0 : -1;
    case fault_internal::SyncAction::kPerform:
      break;
  }
  return CurrentFileOps().sync_file(file);
}

int32_t RemoveFile(const char* path) { return CurrentFileOps().remove_file(path); }

}  // namespace platform
