// The dictionary collation of WEX32 as a key order (index/key_order.h).
//
// The comparison walks both keys once from the front with a remaining count
// per key; it stops at the first significant difference (the difference of
// the two weights) or when a key runs out (the difference of the counts left:
// the key with more left sorts later). It reads the two keys, the byte
// classification taken once from the platform and the prepared search key,
// nothing else.
//
// Two shortcuts give the walk's answers with less work: the bytes both keys
// share up to a letter or digit are passed over at once (SharedStart), and a
// prepared search key (PrepareSearchKey) carries its side of the walk worked
// out once. Checking builds (VRN_CHECK_SEARCH) walk every comparison plainly
// beside the shortcut and abort when the result or a count left differs.
#include <cstdint>
#include <cstdlib>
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
constexpr uint8_t kSkippedByte = 31;

// Per byte, taken once from the platform's classification: the comparison
// asks it for several bytes of every key it compares.
int16_t g_weight[256];
bool g_alphanumeric[256];  // the byte is a letter or digit
// Its weight is a letter or digit: no run of separators is passed over after it.
bool g_alphanumeric_weight[256];
// Its weight is a letter, digit, apostrophe or hyphen: a difference of weights
// counts when one of the two bytes is one.
bool g_strong[256];
// Both the byte and its weight are letters or digits: a run passed over stops
// before it, and none starts after it.
bool g_ends_no_run[256];
bool g_classified = false;

void ClassifyBytes() {
  for (int b = 0; b < 256; ++b) {
    g_alphanumeric[b] = platform::IsCharAlphaNumericA(static_cast<uint8_t>(b));
  }
  for (int b = 0; b < 256; ++b) {
    const int16_t weight = CollationWeight(static_cast<uint8_t>(b));
    g_weight[b] = weight;
    g_alphanumeric_weight[b] = g_alphanumeric[static_cast<uint8_t>(weight & 0xFF)];
    g_strong[b] = weight == kApostrophe || weight == kHyphen || g_alphanumeric_weight[b];
    g_ends_no_run[b] = g_alphanumeric[b] && g_alphanumeric_weight[b];
  }
  g_classified = true;
}

// The number of leading bytes two keys share, up to `count`.
int32_t RawSharedLength(const uint8_t* x, const uint8_t* y, int32_t count) {
  int32_t same = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Eight bytes at a time: the first differing byte of two little-endian
  // words is the lowest set byte of their XOR.
  while (same + 8 <= count) {
    uint64_t a, b;
    std::memcpy(&a, x + same, 8);
    std::memcpy(&b, y + same, 8);
    if (a != b) return same + (__builtin_ctzll(a ^ b) >> 3);
    same += 8;
  }
#endif
  while (same < count && x[same] == y[same]) ++same;
  return same;
}

// Where the comparison of two keys may start instead of at their first
// bytes: after the longest run of bytes both keys share that ends with a byte
// that is a letter or digit and weighs one. Up to there both keys are consumed
// alike, byte for byte (equal bytes weigh the same, every run passed over
// stops inside the shared bytes, and no byte 31 there runs to a key's end),
// so the comparison reaches that point with equal counts consumed and no
// difference found, and goes on from there as from the start.
int32_t SharedStart(const uint8_t* x, const uint8_t* y, int32_t count) {
  int32_t same = RawSharedLength(x, y, count);
  while (same > 0 && !g_ends_no_run[x[same - 1]]) --same;
  return same;
}

// The bytes of each key left when the comparison stopped.
struct Consumed {
  int32_t search_left;
  int32_t entry_left;
};

// One character of a key from `p` (`left` bytes left, at least one): bytes
// 31 are passed over; when they run to the end of the key, the last of them
// is the character.
inline uint8_t TakeCharacter(const uint8_t*& p, int32_t& left) {
  uint8_t x = *p++;
  while (x == kSkippedByte) {
    if (--left == 0) break;
    x = *p++;
  }
  return x;
}

// Counts off character x; after a separator the rest of its run is passed
// over, up to a NUL byte or a letter or digit.
inline void PassCharacter(uint8_t x, const uint8_t*& p, int32_t& left) {
  --left;
  if (g_alphanumeric_weight[x]) return;
  while (left > 0 && *p != 0 && !g_alphanumeric[*p]) {
    ++p;
    --left;
  }
}

// The walk from `s` (`i` bytes left) and `e` (`j` left), both at the start
// of a character; `left` receives the counts left when it stopped.
int32_t Walk(const uint8_t* s, int32_t i, const uint8_t* e, int32_t j, Consumed* left) {
  int32_t result;
  while (true) {
    if (i <= 0 || j <= 0) {
      result = i - j;
      break;
    }
    const uint8_t x = TakeCharacter(s, i);
    const uint8_t y = TakeCharacter(e, j);
    const int16_t c = g_weight[x];
    const int16_t d = g_weight[y];
    if (c != d && (g_strong[x] || g_strong[y])) {
      result = c - d;
      break;
    }
    PassCharacter(x, s, i);
    PassCharacter(y, e, j);
    if (i <= 0) {
      result = i - j;
      break;
    }
  }
  left->search_left = i;
  left->entry_left = j;
  return result;
}

// The search key's side of the walk, worked out once for every character
// that starts at a byte: its weight, whether a difference in it counts, and
// the bytes of the key left at it (after its bytes 31) and after it (after the
// run passed over behind it). The next character starts where `left_after`
// bytes are left.
struct SearchCharacter {
  int16_t weight;
  int16_t left_at;
  int16_t left_after;
  bool strong;
};

// The prepared search key. It describes the bytes `bytes` named when it was
// prepared, and a comparison uses it only for a key of that pointer and
// length. It goes stale with a new search key (PrepareSearchKey replaces it,
// ForgetSearchKey drops it) and with any change of those bytes, which its
// preparer must not make without preparing again; checking builds keep a
// copy of the bytes and abort when a use finds them changed.
struct PreparedKey {
  const uint8_t* bytes = nullptr;  // null: none prepared
  int32_t length = INT32_MIN;      // 1 to kExpansionSize; INT32_MIN, which no key has, when none
  // For each count of leading bytes shared with an entry, the SharedStart.
  int16_t shared_start[kExpansionSize + 1];
  // Filled at the bytes where a character starts in the walk from the front.
  SearchCharacter characters[kExpansionSize];
#if defined(VRN_CHECK_SEARCH)
  uint8_t copy[kExpansionSize];
#endif
};

PreparedKey g_prepared;

bool IsPrepared(const FieldRef* key) {
  return key->bytes == g_prepared.bytes && key->length == g_prepared.length;
}

// The walk with the prepared search key: its characters are read from the
// preparation, the entry's as in Walk.
int32_t WalkPrepared(const uint8_t* e, int32_t j, Consumed* left) {
  const PreparedKey& k = g_prepared;
  const int32_t n = k.length;
  int32_t i = n;
  if (j > 0) {
    const int32_t start = k.shared_start[RawSharedLength(k.bytes, e, n < j ? n : j)];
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
    const SearchCharacter& x = k.characters[n - i];
    const uint8_t y = TakeCharacter(e, j);
    const int16_t d = g_weight[y];
    if (x.weight != d && (x.strong || g_strong[y])) {
      i = x.left_at;
      result = x.weight - d;
      break;
    }
    i = x.left_after;
    PassCharacter(y, e, j);
    if (i <= 0) {
      result = i - j;
      break;
    }
  }
  left->search_left = i;
  left->entry_left = j;
  return result;
}

#if defined(VRN_CHECK_SEARCH)
// Aborts when a shortcut's answer is not the plain walk's.
void VerifyAgainstPlainWalk(const FieldRef* key, const uint8_t* entry, int16_t entry_length,
                            int32_t result, const Consumed& left) {
  Consumed plain;
  if (Walk(static_cast<const uint8_t*>(key->bytes), key->length, entry, entry_length, &plain) !=
          result ||
      plain.search_left != left.search_left || plain.entry_left != left.entry_left) {
    std::abort();
  }
}
#endif

// The comparison of most entries with a prepared search key, with nothing
// else to keep: decided at the first character after the shared start, where
// the entry has a byte other than 31. Gives false, with nothing written, when
// the key is not the prepared one or the walk must go on.
inline bool DecidedAtSharedStart(const FieldRef* key, const uint8_t* entry, int16_t entry_length,
                                 int32_t* result, Consumed* left) {
  const PreparedKey& k = g_prepared;
  if (key->bytes != k.bytes || key->length != k.length || entry_length <= 0) return false;
  const int32_t count = k.length < entry_length ? k.length : entry_length;
  const int32_t start = k.shared_start[RawSharedLength(k.bytes, entry, count)];
  if (start >= count) return false;
  const uint8_t y = entry[start];
  const SearchCharacter& x = k.characters[start];
  const int16_t d = g_weight[y];
  if (x.weight == d || y == kSkippedByte || !(x.strong || g_strong[y])) return false;
  *result = x.weight - d;
  left->search_left = x.left_at;
  left->entry_left = entry_length - start;
  return true;
}

[[gnu::noinline]] int32_t Collate(const FieldRef* key, const uint8_t* entry, int16_t entry_length,
                                  Consumed* left) {
  if (!g_classified) ClassifyBytes();
  const auto* s = static_cast<const uint8_t*>(key->bytes);
  int32_t result;
  if (IsPrepared(key)) {
#if defined(VRN_CHECK_SEARCH)
    if (std::memcmp(g_prepared.copy, s, static_cast<size_t>(g_prepared.length)) != 0) std::abort();
#endif
    result = WalkPrepared(entry, entry_length, left);
  } else {
    int32_t start = 0;
    if (key->length > 0 && entry_length > 0) {
      start = SharedStart(s, entry, key->length < entry_length ? key->length : entry_length);
    }
    result = Walk(s + start, key->length - start, entry + start, entry_length - start, left);
  }
#if defined(VRN_CHECK_SEARCH)
  VerifyAgainstPlainWalk(key, entry, entry_length, result, *left);
#endif
  return result;
}

// Collate, taking the short way first.
inline int32_t CollateQuickly(const FieldRef* key, const uint8_t* entry, int16_t entry_length,
                              Consumed* left) {
  int32_t result;
  if (DecidedAtSharedStart(key, entry, entry_length, &result, left)) {
#if defined(VRN_CHECK_SEARCH)
    if (std::memcmp(g_prepared.copy, key->bytes, static_cast<size_t>(g_prepared.length)) != 0) {
      std::abort();
    }
    VerifyAgainstPlainWalk(key, entry, entry_length, result, *left);
#endif
    return result;
  }
  return Collate(key, entry, entry_length, left);
}

}  // namespace

int16_t CollationWeight(uint8_t b) {
  if (b >= 'A' && b <= 'Z') return static_cast<int16_t>(b + 32);
  if (b >= 0xC0) return static_cast<int16_t>(static_cast<int8_t>(kFolding[b - 0xC0]));
  return b;
}

void PrepareSearchKey(const FieldRef* key) {
  ForgetSearchKey();
  if (key == nullptr || key->length <= 0 || key->length > kExpansionSize) return;
  if (!g_classified) ClassifyBytes();
  PreparedKey& k = g_prepared;
  const auto* s = static_cast<const uint8_t*>(key->bytes);
  const int32_t n = key->length;
  k.shared_start[0] = 0;
  for (int32_t p = 1; p <= n; ++p) {
    k.shared_start[p] = g_ends_no_run[s[p - 1]] ? static_cast<int16_t>(p) : k.shared_start[p - 1];
  }
  // The search key's side of Walk, character by character from the front.
  int32_t i = n;
  const uint8_t* at = s;
  while (i > 0) {
    SearchCharacter& character = k.characters[n - i];
    const uint8_t x = TakeCharacter(at, i);
    character.weight = g_weight[x];
    character.strong = g_strong[x];
    character.left_at = static_cast<int16_t>(i);
    PassCharacter(x, at, i);
    character.left_after = static_cast<int16_t>(i);
  }
#if defined(VRN_CHECK_SEARCH)
  std::memcpy(k.copy, s, static_cast<size_t>(n));
#endif
  k.length = n;
  k.bytes = s;
}

void ForgetSearchKey() {
  g_prepared.bytes = nullptr;
  g_prepared.length = INT32_MIN;
}

int32_t CollateKeys(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length) {
  Consumed left;
  return CollateQuickly(key, entry_key, entry_key_length, &left);
}

int32_t CollateKeysMeasured(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length,
                            MatchLengths* consumed) {
  Consumed left;
  const int32_t result = CollateQuickly(key, entry_key, entry_key_length, &left);
  consumed->first = entry_key_length - left.entry_left;
  consumed->second = key->length - left.search_left;
  return result;
}

}  // namespace vrn
