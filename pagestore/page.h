// The unit of every database file: a 3072-byte page, read and written whole at
// offset (page number) x 3072. The layers above see it as 768 little-endian
// 32-bit words; word 767, the last four bytes, is the generation stamp that
// shadow paging writes into every page. All multi-byte fields of the file are
// encoded and decoded through the helpers below, never by casting pointers.
#ifndef PAGESTORE_PAGE_H_
#define PAGESTORE_PAGE_H_

#include <cstdint>

namespace vrn {

inline constexpr int32_t kPageSize = 3072;
inline constexpr int32_t kPageWords = kPageSize / 4;
inline constexpr int32_t kStampWord = kPageWords - 1;  // 767
inline constexpr int32_t kFileSlotCount = 16;

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Word access to a page image. Requires: 0 <= index < 768.
inline int32_t PageWord(const uint8_t* image, int32_t index) {
  return static_cast<int32_t>(LoadLe32(image + 4 * index));
}

inline void SetPageWord(uint8_t* image, int32_t index, int32_t value) {
  StoreLe32(image + 4 * index, static_cast<uint32_t>(value));
}

}  // namespace vrn

#endif  // PAGESTORE_PAGE_H_
