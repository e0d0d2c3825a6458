// Text-mode writes of plain output files (LF becomes CR LF), the same on every
// system: the output goes through WriteAt in staged pieces, so it is counted
// and failed like every other write, and a short write reports how many of
// the given bytes reached the file whole.
#include "platform/platform.h"

namespace platform {

namespace {

// The output of one text-mode transfer is staged in pieces of this size.
constexpr int32_t kTextStageSize = 1024;

}  // namespace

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

}  // namespace platform
