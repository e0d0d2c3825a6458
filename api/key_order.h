// The key order of this library, chosen here and nowhere else: the byte order
// in VRN32, the dictionary collation in WEX32. It is the key-order entry of
// the flavour table (api/flavour.h), fixed when the library is compiled, so
// every operation hands the index the same function (index/operation.h). The
// collation is declared here rather than through collate/, which sits above
// the frame; collate/collation.h declares it with its relatives.
#ifndef API_KEY_ORDER_H_
#define API_KEY_ORDER_H_

#include <cstdint>

#include "index/key_order.h"
#include "vrnwex_types.h"

namespace vrn {

#if defined(VRN_FLAVOR_WEX)
int32_t CollateKeys(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length);
inline constexpr KeyOrder kLibraryKeyOrder = CollateKeys;
#else
inline constexpr KeyOrder kLibraryKeyOrder = CompareBytes;
#endif

}  // namespace vrn

#endif  // API_KEY_ORDER_H_
