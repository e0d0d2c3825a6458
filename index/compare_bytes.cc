// VRN32's comparison with the match state: the byte order (index/byte_order.cc)
// whose result is also left in the RecordView.
#include "api/shared_state.h"
#include "index/key_order.h"
#include "index/node_page.h"

namespace vrn {

int16_t CompareKeys(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length) {
  const auto state = static_cast<int16_t>(CompareBytes(key, entry_key, entry_key_length));
  g_record_view.match_state = state;
  return state;
}

}  // namespace vrn
