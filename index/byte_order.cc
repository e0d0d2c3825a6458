// The byte order of VRN32 (index/key_order.h): unsigned bytes compared from
// the first; a key that is a prefix of another sorts before it. The result is
// the difference of the first two bytes that differ, else of the lengths;
// hosts see it as the match state, so its value (not only its sign) is part of
// the interface. It reads the two keys and nothing else, so programs that
// check files on their own link this file alone.
//
// The common prefix is skipped eight bytes at a time: the first differing
// byte of two little-endian words is the lowest set byte of their XOR.
#include <cstring>

#include "index/key_order.h"

namespace vrn {

namespace {

// Bytes the two strings have in common from the front, up to `count`.
int32_t CommonPrefix(const uint8_t* x, const uint8_t* y, int32_t count) {
  int32_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 8 <= count; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, x + i, 8);
    std::memcpy(&b, y + i, 8);
    if (a != b) return i + (__builtin_ctzll(a ^ b) >> 3);
  }
#endif
  while (i < count && x[i] == y[i]) ++i;
  return i;
}

}  // namespace

int32_t CompareBytes(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length) {
  const int32_t a = key->length;
  const int32_t b = entry_key_length;
  const auto* search = static_cast<const uint8_t*>(key->bytes);
  const int32_t shorter = a < b ? a : b;
  int32_t result = a - b;
  if (shorter > 0) {
    const int32_t same = CommonPrefix(search, entry_key, shorter);
    if (same < shorter) {
      result = static_cast<int32_t>(search[same]) - static_cast<int32_t>(entry_key[same]);
    }
  }
  return result;
}

}  // namespace vrn
