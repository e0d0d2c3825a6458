// The dictionary collation of WEX32 as a key order (index/key_order.h).
//
// The comparison walks both keys once from the front with a remaining count
// per key; it stops at the first significant difference (the difference of
// the two weights) or when a key runs out (the difference of the counts left:
// the key with more left sorts later). It reads the two keys and the byte
// classification taken once from the platform, nothing else.
#include <cstdint>
#include <cstring>

#include "collate/collation.h"
#include "platform/platform.h"

namespace vrn {

namespace {

// Weights of 0xC0-0xFF, as signed bytes: the base letter of each accented
// letter; 0xD7 and 0xF7 (multiplication and division signs) keep their bytes.
constexpr char kFolding[65] =
    "aaaaaaaceeeeiiiidnooooo\xD7"
    "ouuuuypsaaaaaaaceeeeiiiidnooooo\xF7"
    "ouuuuypy";
static_assert(sizeof(kFolding) == 65);

constexpr int16_t kApostrophe = 39;
constexpr int16_t kHyphen = 45;

// The platform's classification of every byte, taken once: the comparison
// asks it for several bytes of every key it compares.
bool g_alphanumeric[256];
// Bytes after which the comparison passes over nothing: their weight is a
// letter or digit.
bool g_ends_no_run[256];
bool g_classified = false;

void ClassifyBytes() {
  for (int b = 0; b < 256; ++b) {
    g_alphanumeric[b] = platform::IsCharAlphaNumericA(static_cast<uint8_t>(b));
  }
  for (int b = 0; b < 256; ++b) {
    const int16_t weight = CollationWeight(static_cast<uint8_t>(b));
    g_ends_no_run[b] = g_alphanumeric[static_cast<uint8_t>(weight & 0xFF)];
  }
  g_classified = true;
}

// Where the comparison of two keys may start instead of at their first
// bytes: after the longest run of bytes both keys share that ends with a
// letter or digit. Up to there both keys are consumed alike, byte for byte
// (equal bytes weigh the same, and every run passed over ends inside the
// shared bytes), so the comparison reaches that point with equal counts
// consumed and no difference found, and goes on from there as from the start.
int32_t SharedStart(const uint8_t* x, const uint8_t* y, int32_t count) {
  int32_t same = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Eight bytes at a time: the first differing byte of two little-endian
  // words is the lowest set byte of their XOR.
  uint64_t a = 0, b = 0;
  while (same + 8 <= count) {
    std::memcpy(&a, x + same, 8);
    std::memcpy(&b, y + same, 8);
    if (a != b) break;
    same += 8;
  }
  if (a != b) {
    same += __builtin_ctzll(a ^ b) >> 3;
  } else {
    while (same < count && x[same] == y[same]) ++same;
  }
#else
  while (same < count && x[same] == y[same]) ++same;
#endif
  while (same > 0 && !g_ends_no_run[x[same - 1]]) --same;
  return same;
}

bool IsAlphaNumericByte(uint8_t b) { return g_alphanumeric[b]; }

bool IsAlphaNumericWeight(int16_t weight) {
  return g_alphanumeric[static_cast<uint8_t>(weight & 0xFF)];
}

// The bytes of each key left when the comparison stopped.
struct Consumed {
  int32_t search_left;
  int32_t entry_left;
};

// The comparison; `left` receives the counts left when it stopped.
int32_t Collate(const FieldRef* key, const uint8_t* entry, int16_t entry_length, Consumed* left) {
  if (!g_classified) ClassifyBytes();
  const auto* s = static_cast<const uint8_t*>(key->bytes);
  const uint8_t* e = entry;
  int32_t i = key->length;
  int32_t j = entry_length;
  if (i > 0 && j > 0) {
    const int32_t start = SharedStart(s, e, i < j ? i : j);
    s += start;
    e += start;
    i -= start;
    j -= start;
  }
  int32_t result;
  while (true) {
    if (i <= 0 || j <= 0) {
      result = i - j;
      break;
    }
    // Bytes 31 are passed over; when they run to the end of a key, the last
    // of them is compared as a character.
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
    const int16_t c = CollationWeight(x);
    const int16_t d = CollationWeight(y);
    if (c != d && (c == kApostrophe || c == kHyphen || d == kApostrophe || d == kHyphen ||
                   IsAlphaNumericWeight(c) || IsAlphaNumericWeight(d))) {
      result = c - d;
      break;
    }
    // After a separator character the rest of its run is passed over, up to
    // a NUL byte or a letter or digit.
    --i;
    if (!IsAlphaNumericWeight(c)) {
      while (i > 0 && *s != 0 && !IsAlphaNumericByte(*s)) {
        ++s;
        --i;
      }
    }
    --j;
    if (!IsAlphaNumericWeight(d)) {
      while (j > 0 && *e != 0 && !IsAlphaNumericByte(*e)) {
        ++e;
        --j;
      }
    }
    if (i <= 0) {
      result = i - j;
      break;
    }
  }
  left->search_left = i;
  left->entry_left = j;
  return result;
}

}  // namespace

int16_t CollationWeight(uint8_t b) {
  if (b >= 'A' && b <= 'Z') return static_cast<int16_t>(b + 32);
  if (b >= 0xC0) return static_cast<int16_t>(static_cast<int8_t>(kFolding[b - 0xC0]));
  return b;
}

int32_t CollateKeys(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length) {
  Consumed left;
  return Collate(key, entry_key, entry_key_length, &left);
}

int32_t CollateKeysMeasured(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length,
                            MatchLengths* consumed) {
  Consumed left;
  const int32_t result = Collate(key, entry_key, entry_key_length, &left);
  consumed->first = entry_key_length - left.entry_left;
  consumed->second = key->length - left.search_left;
  return result;
}

}  // namespace vrn
