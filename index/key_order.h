// Key orders. A key order compares a search key with the key of an entry and
// returns a value whose sign says whether the search key sorts before (< 0),
// with (0) or after (> 0) it. Hosts see that value, narrowed to 16 bits, as
// the match state, so the value matters and not only its sign. An order reads
// the two keys and nothing else.
//
// Each library has one order: VRN32 the byte order below, WEX32 the dictionary
// collation `CollateKeys` (collate/collation.h). The frame chooses it in one
// place (api/key_order.h) and hands it to the index with every operation.
#ifndef INDEX_KEY_ORDER_H_
#define INDEX_KEY_ORDER_H_

#include <cstdint>

#include "vrnwex_types.h"

namespace vrn {

using KeyOrder = int32_t (*)(const FieldRef* key, const uint8_t* entry_key,
                             int16_t entry_key_length);

// Byte order: unsigned bytes compared from the first; a key that is a prefix
// of another sorts before it. The difference of the first two bytes that
// differ, else of the lengths.
int32_t CompareBytes(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length);

}  // namespace vrn

#endif  // INDEX_KEY_ORDER_H_
