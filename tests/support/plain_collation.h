// The dictionary collation walked from the first byte of both keys, with no
// shortcut, written out again from its rules: the answer every comparison of
// the collating library must give. For the collation tests only.
#ifndef TESTS_SUPPORT_PLAIN_COLLATION_H_
#define TESTS_SUPPORT_PLAIN_COLLATION_H_

#include <cstdint>
#include <string>

#include "collate/collation.h"
#include "platform/platform.h"

namespace testing_support {

// The comparison walked from the first byte of both keys, with no shortcut:
// what the library's comparison must give for every pair of keys, whatever
// prefix it passes over at once. Returns the result; `left_search` and
// `left_entry` get the bytes left in each key when it stopped.
inline int32_t PlainCollate(const std::string& search, const std::string& entry,
                            int32_t* left_search, int32_t* left_entry) {
  const auto alnum = [](int16_t w) {
    return platform::IsCharAlphaNumericA(static_cast<uint8_t>(w & 0xFF));
  };
  const auto* s = reinterpret_cast<const uint8_t*>(search.data());
  const auto* e = reinterpret_cast<const uint8_t*>(entry.data());
  int32_t i = static_cast<int32_t>(search.size());
  int32_t j = static_cast<int32_t>(entry.size());
  int32_t result;
  while (true) {
    if (i <= 0 || j <= 0) {
      result = i - j;
      break;
    }
    uint8_t x = *s++;
    while (x == 31) {
      if (--i == 0) break;
      x = *s++;
    }
    uint8_t y = *e++;
    while (y == 31) {
      if (--j == 0) break;
      y = *e++;
    }
    const int16_t c = vrn::CollationWeight(x);
    const int16_t d = vrn::CollationWeight(y);
    if (c != d && (c == 39 || c == 45 || d == 39 || d == 45 || alnum(c) || alnum(d))) {
      result = c - d;
      break;
    }
    --i;
    if (!alnum(c)) {
      while (i > 0 && *s != 0 && !platform::IsCharAlphaNumericA(*s)) {
        ++s;
        --i;
      }
    }
    --j;
    if (!alnum(d)) {
      while (j > 0 && *e != 0 && !platform::IsCharAlphaNumericA(*e)) {
        ++e;
        --j;
      }
    }
    if (i <= 0) {
      result = i - j;
      break;
    }
  }
  *left_search = i;
  *left_entry = j;
  return result;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PLAIN_COLLATION_H_
