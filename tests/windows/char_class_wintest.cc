// The fixed Windows-1252 letter-and-digit table of the other builds
// (platform/char_class.cc) against the system's IsCharAlphaNumericA in the
// 1252 code page, for all 256 bytes, and what the Windows build itself uses.
// The collating library orders stored keys by this classification, so a byte
// on which they differ would order keys differently in the two builds.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace {

TEST(CharClassTest, FixedTableAgreesWithTheSystemForEveryByte) {
  ASSERT_EQ(GetACP(), 1252u) << "the comparison needs the Windows-1252 code page";
  std::string differences;
  for (int c = 0; c < 256; ++c) {
    const bool table = platform::AnsiAlphaNumeric(static_cast<uint8_t>(c));
    const bool system = ::IsCharAlphaNumericA(static_cast<CHAR>(c)) != 0;
    const bool used = platform::IsCharAlphaNumericA(static_cast<uint8_t>(c));
    if (table != system || used != system) {
      char line[64];
      wsprintfA(line, "0x%02X table %d system %d used %d\n", c, table ? 1 : 0, system ? 1 : 0,
                used ? 1 : 0);
      differences += line;
    }
  }
  EXPECT_EQ(differences, "");
}

}  // namespace
