// The dictionary collation of the collating library and the expansion of the
// keys it compares.
//
// Keys are compared through byte weights: A-Z weigh as a-z, the accented
// letters 0xC0-0xFF as their base letters (folding table in collation.cc),
// every other byte as itself. Bytes 31 are skipped; a run of spaces and
// punctuation counts as one separator; two different weights matter only when
// one of them is a letter, a digit, an apostrophe or a hyphen.
//
// Every key from a host is expanded before use: one NUL byte is appended per
// byte of 0xC0 or above (up to 512 bytes in all; longer keys stay as they
// are), so that keys equal under the collation but with different numbers of
// accented letters stay apart, the one with more sorting later. There is one
// expansion buffer and one save area: one key is expanded at a time, and it
// is the prepared search key while it stays in the buffer.
#ifndef COLLATE_COLLATION_H_
#define COLLATE_COLLATION_H_

#include <cstdint>

#include "vrnwex_types.h"

namespace vrn {

inline constexpr int32_t kExpansionSize = 512;

// The weight of one key byte.
int16_t CollationWeight(uint8_t b);

// The bytes of the record key (first) and of the search key (second) that a
// comparison consumed before it stopped. When trailing bytes 31 drive a count
// to -1, a length is one more than its key's: 32,768 for a key of 32,767
// bytes, which 16 bits do not hold.
struct MatchLengths {
  int32_t first;
  int32_t second;
};

// The dictionary collation as a key order (index/key_order.h); it reads the
// two keys and nothing else. The frame names it as WEX32's key order
// (api/key_order.h), with the same declaration.
int32_t CollateKeys(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length);
// CollateKeys that also gives the bytes of the entry key (first) and of the
// search key (second) consumed before the comparison stopped, unnarrowed.
int32_t CollateKeysMeasured(const FieldRef* key, const uint8_t* entry_key, int16_t entry_key_length,
                            MatchLengths* consumed);

// CollateKeys whose value, narrowed to 16 bits, is left in the RecordView's
// match state and returned; it also leaves in the RecordView the bytes of the record key
// (first match length) and of the search key (second) consumed before the
// comparison stopped, each held to 32,767, and in `lengths`, when given, the
// same lengths unnarrowed.
int16_t MeasureMatch(const FieldRef* key, const uint8_t* record_key, int16_t record_key_length,
                     MatchLengths* lengths = nullptr);

// Prepares the search key for the comparisons of one search: its side of the
// comparison is worked out once, and CollateKeys uses that for a key of the
// same pointer and length. The bytes must not change until another key is
// prepared or ForgetSearchKey is called (checking builds abort on a use after
// a change). A key of no bytes or of more than kExpansionSize is not prepared.
// ExpandKey prepares the keys it holds in its buffer, the only bytes it writes.
void PrepareSearchKey(const FieldRef* key);
void ForgetSearchKey();

// Saves the FieldRef's pointer and length, then makes it describe the
// expanded copy of its key in the expansion buffer (a key of 512 bytes or
// more, or of negative length, is left as it is) and prepares that copy as
// the search key. Null only resets the count of appended bytes. Every call
// first forgets the prepared search key.
void ExpandKey(FieldRef* key);
// Gives the FieldRef the pointer and length saved by the last ExpandKey; null
// does nothing.
void RestoreKey(FieldRef* key);
// NUL bytes appended by the last expansion.
int32_t ExpansionExtraCount();

}  // namespace vrn

#endif  // COLLATE_COLLATION_H_
