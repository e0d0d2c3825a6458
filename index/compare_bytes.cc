// Key order of VRN32: unsigned bytes compared from the first; a key that is a
// prefix of another sorts before it.
#include "api/shared_state.h"
#include "index/node_page.h"

namespace vrn {

int16_t CompareKeys(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length) {
  int32_t a = key->length;
  int32_t b = entry_key_length;
  const auto* search = static_cast<const uint8_t*>(key->bytes);
  int32_t result = 0;
  while (a > 0 && b > 0) {
    result = static_cast<int32_t>(*search++) - static_cast<int32_t>(*entry_key++);
    if (result != 0) break;
    --a;
    --b;
  }
  if (result == 0) result = a - b;
  const auto state = static_cast<int16_t>(result);
  g_record_view.match_state = state;
  return state;
}

}  // namespace vrn
