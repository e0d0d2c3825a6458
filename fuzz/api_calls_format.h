// The byte encoding of api_calls_fuzzer inputs, shared with the seed maker
// so that hand-made sequences stay readable. An input is a sequence of calls;
// each call is an opcode byte (taken modulo kOpCount) followed by its
// arguments. A missing byte reads as 0, so every byte string is a valid input.
//
//   argument   bytes                       meaning
//   db         1                           < 0xE0: the (b % n)-th open database
//                                          (b % 16 when none is open); else the
//                                          special number kSpecialDb[b % 8]
//   file       1                           b % kFileCount: file "db<i>"; the
//                                          values kBadName* name odd files
//   open mode  1 (+4 when b % 8 == 7)      kOpenModes[b % 8]; 7: the next 4 bytes
//   close mode 1 (+4 when b % 4 == 3)      kCloseModes[b % 4]; 3: the next 4 bytes
//   get mode   1 (+4 when b % 10 == 9)     kGetModes[b % 10]; 9: the next 4 bytes
//   key        1 + kind's bytes            kind b % 8: see KeyKind
//   data       1 + kind's bytes            kind b % 8: see DataKind
#ifndef FUZZ_API_CALLS_FORMAT_H_
#define FUZZ_API_CALLS_FORMAT_H_

#include <cstdint>

namespace api_calls {

enum Op : uint8_t {
  kOpOpen,             // file, open mode
  kOpClose,            // db, close mode
  kOpStore,            // db, key, data
  kOpGet,              // db, key, get mode
  kOpNext,             // db, key
  kOpPrev,             // db, key
  kOpDelete,           // db, key
  kOpDeleteDelivered,  // db: deletes the key of the record last delivered for it
  kOpStoreMany,        // db, count, key length, data length, first byte: ascending keys
  kOpSetFilter,        // db, 1 byte: 0 off, 1 on, else the next 4 bytes
  kOpGetFilter,        // db
  kOpAcceptFlag,       // 1 byte slot (% 16), 1 byte value: the accept-without-data flag
  kOpPark,             // db
  kOpFname,            // db, 1 byte flag
  kOpError,            // 1 byte: odd gives a caption
  kOpStubs,            // 4 bytes of ignored arguments
  kOpCount
};

inline constexpr int kFileCount = 18;
// File bytes at or above kBadNameFirst name files that cannot be databases.
inline constexpr uint8_t kBadNameFirst = 250;
inline constexpr uint8_t kBadNameNull = 250;        // a null name
inline constexpr uint8_t kBadNameEmpty = 251;       // ""
inline constexpr uint8_t kBadNameTooLong = 252;     // a path of more than 127 characters
inline constexpr uint8_t kBadNameDirectory = 253;   // the work directory itself
inline constexpr uint8_t kBadNameMissingDir = 254;  // a file in a directory that does not exist
inline constexpr uint8_t kBadNameText = 255;        // a small file that is not a database

inline constexpr int32_t kSpecialDb[8] = {-1, 16, INT32_MIN, INT32_MAX, -2, 100, 15, 0};
inline constexpr int32_t kOpenModes[7] = {0x1020, 0x40, 0x22, 0x1020, 0x22, 0x40, 0x0002};
inline constexpr int32_t kCloseModes[3] = {0x22, 0x42, 0x1020};
inline constexpr int32_t kGetModes[9] = {0, 1, 2, -1, -2, 10, 11, 3, -3};

// Key kinds (low 3 bits of the kind byte; bit 3 varies some of them):
//   0  null FieldRef pointer
//   1  null byte pointer, length 1 + next byte
//   2  negative length -(1 + next byte), or -32768 with bit 3
//   3  oversized: kOversizedKeys[next byte % 8] bytes, filled with the byte after
//   4-6 short: length next byte % 5, then one byte per key byte, mapped to 'a'..'f';
//      length 0 with bit 3 has a null byte pointer
//   7  long: 2 bytes length % 3055, 1 fill byte, 2 bytes for the last two key bytes
inline constexpr int32_t kOversizedKeys[8] = {3054, 3055, 3058, 3059, 3062, 3063, 4000, 32767};

// Data kinds:
//   0  null FieldRef pointer
//   1  null byte pointer, length 1 + next byte
//   2  negative length -(1 + next byte)
//   3  oversized: kOversizedData[next byte % 4] bytes
//   4-5 small: length next byte % 16, filled with the byte after
//   6  medium: length 4 * next byte, filled with the byte after
//   7  large: 2000 + (2 bytes % 1063), filled with the byte after
inline constexpr int32_t kOversizedData[4] = {3062, 3063, 3100, 32767};

}  // namespace api_calls

#endif  // FUZZ_API_CALLS_FORMAT_H_
