// Character classification of the ANSI code page, Windows-1252, as a fixed
// table: the system's own answers for that code page, byte for byte, so that
// stored keys of the collating library keep their order between the builds
// (the Windows build asks the system; a test there compares the two). Stored
// keys are ordered by it, so it must never change.
//
// Alphanumeric bytes:
//   0x30-0x39              the digits 0 to 9
//   0x41-0x5A, 0x61-0x7A   the ASCII letters
//   0x83 (f with hook), 0x88 (modifier circumflex), 0x8A (S caron), 0x8C (OE),
//   0x8E (Z caron), 0x9A (s caron), 0x9C (oe), 0x9E (z caron),
//   0x9F (Y diaeresis), 0xAA (feminine ordinal), 0xB2 and 0xB3 (superscript
//   two and three), 0xB5 (micro sign), 0xB9 (superscript one),
//   0xBA (masculine ordinal)
//                          the characters of 0x80-0xBF that are letters or
//                          digits
//   0xC0-0xFF              the accented letters, except 0xD7 (multiplication
//                          sign) and 0xF7 (division sign)
// Everything else is not: controls, space, punctuation, currency and other
// signs, and the fractions 0xBC-0xBE.
#include "platform/platform.h"

namespace platform {

namespace {

constexpr bool IsLetterOfUpperHalf(uint8_t c) {
  switch (c) {
    case 0x83:
    case 0x88:
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0x9A:
    case 0x9C:
    case 0x9E:
    case 0x9F:
    case 0xAA:
    case 0xB2:
    case 0xB3:
    case 0xB5:
    case 0xB9:
    case 0xBA:
      return true;
    default:
      return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  }
}

}  // namespace

bool AnsiAlphaNumeric(uint8_t c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0x80 && IsLetterOfUpperHalf(c);
}

#ifndef _WIN32
// No system service classifies the ANSI code page here: the table stands in.
bool IsCharAlphaNumericA(uint8_t c) { return AnsiAlphaNumeric(c); }
#endif

}  // namespace platform
