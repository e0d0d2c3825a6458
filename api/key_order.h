// The key order of this library, chosen here and nowhere else: the byte order
// in VRN32, the dictionary collation in WEX32. The index compares keys only
// through the order it is handed with each operation (index/operation.h).
#ifndef API_KEY_ORDER_H_
#define API_KEY_ORDER_H_

#include "index/key_order.h"
#if defined(VRN_FLAVOR_WEX)
#include "collate/collation.h"
#endif

namespace vrn {

#if defined(VRN_FLAVOR_WEX)
inline constexpr KeyOrder kLibraryKeyOrder = CollateKeys;
#else
inline constexpr KeyOrder kLibraryKeyOrder = CompareBytes;
#endif

}  // namespace vrn

#endif  // API_KEY_ORDER_H_
