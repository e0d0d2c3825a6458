// Character classification of the ANSI code page, Windows-1252, as a fixed
// table: stored keys of the collating library are ordered by it, so it must
// never change.
//
// Alphanumeric bytes:
//   0x30-0x39              the digits 0 to 9
//   0x41-0x5A, 0x61-0x7A   the ASCII letters
//   0x83 (f with hook), 0x8A (S caron), 0x8C (OE), 0x8E (Z caron),
//   0x9A (s caron), 0x9C (oe), 0x9E (z caron), 0x9F (Y diaeresis),
//   0xAA (feminine ordinal), 0xB5 (micro sign), 0xBA (masculine ordinal)
//                          the characters of 0x80-0xBF that are letters
//   0xC0-0xFF              the accented letters, except 0xD7 (multiplication
//                          sign) and 0xF7 (division sign)
// Everything else is not: controls, space, punctuation, currency and other
// signs, and the superscript digits 0xB2, 0xB3 and 0xB9, which are numbers
// but not decimal digits.
#include "platform/platform.h"

namespace platform {

namespace {

constexpr bool IsLetterOfUpperHalf(uint8_t c) {
  switch (c) {
    case 0x83:
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0x9A:
    case 0x9C:
    case 0x9E:
    case 0x9F:
    case 0xAA:
    case 0xB5:
    case 0xBA:
      return true;
    default:
      return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  }
}

}  // namespace

bool IsCharAlphaNumericA(uint8_t c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0x80 && IsLetterOfUpperHalf(c);
}

}  // namespace platform
