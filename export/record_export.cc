// Record export: VrnGetFile writes the data of the record stored under the key
// "0" + name to an output file, every LF as CR LF, followed by the end mark
// 2E 00; VrnGetTmpFilename hands out a fresh temporary name for such a file.
//
// Invariants: at most one export file is open per process, whatever database
// its records come from; while it is open, the export file name is the path it
// was created under unless an open or a temporary name emptied or replaced it.
// A path too long for the name keeps only its first 139 characters there,
// marked as cut: a cut name never equals a path.
// A call for the same path rewrites the open file from offset 0 without
// shortening it; another path closes it and deletes and creates the new one.
// The export file name and the lookup key never grow past their buffers.
#include "export/record_export.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "api/exports.h"
#include "api/flavour.h"
#include "api/shared_state.h"
#include "platform/platform.h"

namespace vrn {

namespace {

// The longest name whose key ("0", the name and a NUL) fits the message buffer.
constexpr size_t kMaxExportName = kMessageBufferSize - 2;

constexpr uint8_t kEndMark[2] = {0x2E, 0x00};

struct ExportState {
  platform::FileHandle file = platform::kNoFile;
  int64_t offset = 0;  // where the next write lands
  char name[kExportNameSize] = {};
  bool name_cut = false;  // name holds only the start of a longer path
};

ExportState g_export;

void CloseExportFile() {
  if (g_export.file == platform::kNoFile) return;
  platform::CloseFile(g_export.file);
  g_export.file = platform::kNoFile;
  g_export.offset = 0;
}

// Writes `count` bytes in text mode at the export file's offset; false (with
// the file closed) when the write fails or falls short.
bool WriteOrClose(const void* bytes, int32_t count) {
  if (count == 0) return true;
  int64_t end = 0;
  if (platform::WriteText(g_export.file, g_export.offset, bytes, count, &end) != count) {
    CloseExportFile();
    return false;
  }
  g_export.offset = end;
  return true;
}

}  // namespace

void ForgetExportFileName() {
  g_export.name[0] = '\0';
  g_export.name_cut = false;
}

// The export entry of the flavour table.
void BeforeEveryOpen() { ForgetExportFileName(); }

void ResetRecordExportForTesting() {
  CloseExportFile();
  ForgetExportFileName();
}

}  // namespace vrn

VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(GetFile)(int32_t db, const char* name,
                                                        const char* path) {
  using vrn::g_export;
  // An empty path names no file; refused like the other unusable arguments,
  // so it never reaches the export file whatever the export file name holds.
  if (name == nullptr || path == nullptr || path[0] == '\0' || db < 0) return -1;
  const size_t name_length = std::strlen(name);
  if (name_length > vrn::kMaxExportName) return -1;

  // The key lives in the message buffer, as "0" + name + NUL. The name may
  // itself lie in that buffer (the text of the last message), so it is moved.
  char* key_bytes = vrn::g_shared.message_buffer;
  std::memmove(key_bytes + 1, name, name_length + 1);
  key_bytes[0] = '0';
  const FieldRef key{key_bytes, static_cast<int16_t>(name_length + 1)};
  // An exact lookup is never filtered.
  const RecordView* record = VRN_EXPORT_NAME(Get)(db, &key, 0);
  if (record == nullptr) return 0;

  if (g_export.file != platform::kNoFile &&
      (g_export.name_cut || platform::CompareText(path, g_export.name) != 0)) {
    vrn::CloseExportFile();
  }
  if (g_export.file == platform::kNoFile) {
    platform::MakeFileWritable(path);
    platform::RemoveFile(path);
    g_export.file = platform::OpenAlways(path);
    g_export.offset = 0;
    // Kept even when the open failed, so the next call with this path retries.
    // The path may be the export file name itself (a temporary name).
    const size_t length = std::strlen(path);
    const size_t kept = std::min(length, vrn::kExportNameSize - 1);
    std::memmove(g_export.name, path, kept);
    g_export.name[kept] = '\0';
    g_export.name_cut = kept < length;
  } else {
    g_export.offset = 0;
  }
  if (g_export.file == platform::kNoFile) return -1;

  if (record->data.length < 0 || (record->data.length > 0 && record->data.bytes == nullptr)) {
    vrn::CloseExportFile();
    return -1;
  }
  if (!vrn::WriteOrClose(record->data.bytes, record->data.length)) return -1;
  if (!vrn::WriteOrClose(vrn::kEndMark, sizeof vrn::kEndMark)) return -1;
  return 1;
}

VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(GetTmpFilename)(char** out) {
  using vrn::g_export;
  // The handed-out name replaces the export file name; an export file still
  // open under the old name is closed, so the new name gets its own file.
  vrn::CloseExportFile();
  char name[vrn::kExportNameSize];
  const bool made = platform::GetTempFileNameA(nullptr, "qvtemp", 0, name, sizeof name) != 0;
  if (made) {
    std::memcpy(g_export.name, name, std::strlen(name) + 1);
    g_export.name_cut = false;
  }
  if (out != nullptr) *out = g_export.name;
  return made ? 1 : 0;
}
