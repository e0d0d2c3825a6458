// The collating library's use of its collation (collate_keys.cc): the match
// measured for a delivered record, and the expansion of host keys, each
// prepared as the search key while it is the one in the buffer.
#include "collate/collation.h"

#include <cstdint>
#include <cstring>

#include "api/shared_state.h"
#include "index/node_page.h"
#include "platform/platform.h"

namespace vrn {

namespace {

// Expansion state: one key at a time.
uint8_t g_expansion[kExpansionSize];
FieldRef g_saved_key = {nullptr, 0};
int32_t g_extra_count = 0;

// A match length for a 16-bit field: the longest key is 32,767 bytes, and a
// length of one more (trailing bytes 31) must not wrap to a negative one.
int16_t HeldTo16Bits(int32_t length) {
  return static_cast<int16_t>(length > INT16_MAX ? INT16_MAX : length);
}

}  // namespace

int16_t MeasureMatch(const FieldRef* key, const uint8_t* record_key, int16_t record_key_length,
                     MatchLengths* lengths) {
  MatchLengths measured;
  const auto result =
      static_cast<int16_t>(CollateKeysMeasured(key, record_key, record_key_length, &measured));
  g_record_view.match_state = result;
  g_record_view.first_match_length = HeldTo16Bits(measured.first);
  g_record_view.second_match_length = HeldTo16Bits(measured.second);
  if (lengths != nullptr) *lengths = measured;
  return result;
}

void ExpandKey(FieldRef* key) {
  // The buffer is about to change: what was prepared from it goes first.
  ForgetSearchKey();
  g_extra_count = 0;
  if (key == nullptr) return;
  g_saved_key = *key;
  const int32_t length = key->length;
  if (length >= kExpansionSize) return;
  key->bytes = g_expansion;
  if (length <= 0) return;
  const auto* from = static_cast<const uint8_t*>(g_saved_key.bytes);
  std::memcpy(g_expansion, from, static_cast<size_t>(length));
  for (int32_t n = 0; n < length; ++n) {
    if (from[n] >= 0xC0) ++g_extra_count;
  }
  if (g_extra_count > 0) {
    if (length + g_extra_count > kExpansionSize) g_extra_count = kExpansionSize - length;
    std::memset(g_expansion + length, 0, static_cast<size_t>(g_extra_count));
    key->length = static_cast<int16_t>(length + g_extra_count);
  }
  PrepareSearchKey(key);
}

void RestoreKey(FieldRef* key) {
  if (key != nullptr) *key = g_saved_key;
}

int32_t ExpansionExtraCount() { return g_extra_count; }

}  // namespace vrn
