// Keys at the limits for the crash tests: long keys (up to the largest
// separator in the byte-order library, 1000 bytes in the collating one) made
// of a few byte values, long runs of one of them so neighbours share long
// prefixes and separators grow long, and data lengths up to a page's worth.
// The collating library's keys are lower-case letters, which it orders as
// their bytes, so a std::map of them is in the library's order.
#ifndef TESTS_SUPPORT_LIMIT_KEYS_H_
#define TESTS_SUPPORT_LIMIT_KEYS_H_

#include <cstdint>
#include <string>

namespace testing_support {

#if defined(VRN_FLAVOR_WEX)
inline constexpr uint32_t kLongestKey = 1000;
inline constexpr uint32_t kShortestLongKey = 600;
inline constexpr char kKeyBytes[] = {'a', 'b', 'm', 'z'};
#else
inline constexpr uint32_t kLongestKey = 3054;
inline constexpr uint32_t kShortestLongKey = 1000;
inline constexpr char kKeyBytes[] = {'\0', 'a', 'b', 'm', '\xff'};
#endif
inline constexpr uint32_t kKeyByteCount = sizeof kKeyBytes;
inline constexpr int32_t kLargestData = 3062;  // 4 + data + 2 fills a page's 3068 bytes

// A key of `length` bytes: a first byte neither the smallest nor the largest,
// then a run of one byte with a rare other byte in it. `uniform(n)` draws
// 0..n-1.
template <typename Uniform>
std::string KeyOfLength(Uniform&& uniform, uint32_t length) {
  std::string key;
  key += kKeyBytes[1 + uniform(kKeyByteCount - 2)];
  key += kKeyBytes[uniform(kKeyByteCount)];
  const char run = kKeyBytes[uniform(kKeyByteCount)];
  while (key.size() < length) key += uniform(64) == 0 ? kKeyBytes[uniform(kKeyByteCount)] : run;
  key.resize(length);
  return key;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_LIMIT_KEYS_H_
