// The key order of the flavor a test program is built with, for the
// consistency walk: the byte order with the VRN32 objects, the collation with
// the WEX32 objects. The walk itself knows neither flavor.
#ifndef TESTS_SUPPORT_LIBRARY_ORDER_H_
#define TESTS_SUPPORT_LIBRARY_ORDER_H_

#include "index/key_order.h"

#if defined(VRN_FLAVOR_WEX)
#include "collate/collation.h"
#elif !defined(VRN_FLAVOR_VRN)
#error "a test of the library's files is built with the objects of one flavor"
#endif

namespace testing_support {

inline vrn::KeyOrder LibraryOrder() {
#if defined(VRN_FLAVOR_WEX)
  return vrn::CollateKeys;
#else
  return vrn::CompareBytes;
#endif
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_LIBRARY_ORDER_H_
