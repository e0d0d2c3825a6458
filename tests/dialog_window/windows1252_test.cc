// The window front end's text conversion: every Windows-1252 byte survives a
// round trip through UTF-8, the printable bytes of 0x80-0x9F become their
// Unicode letters, and on the way back characters the code page lacks and
// malformed UTF-8 are dropped while everything around them is kept.
#include "platform/dialog_window/windows1252.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace platform::windows1252 {
namespace {

std::string Back(const std::string& utf8, size_t size = 256) {
  char out[256];
  const size_t length = FromUtf8(utf8.data(), utf8.size(), out, size);
  EXPECT_EQ(length, std::strlen(out));
  return std::string(out, length);
}

TEST(Windows1252Test, EveryByteSurvivesARoundTrip) {
  for (int byte = 1; byte < 256; ++byte) {
    const char text[2] = {static_cast<char>(byte), '\0'};
    EXPECT_EQ(Back(ToUtf8(text)), std::string(text)) << "byte " << byte;
  }
}

TEST(Windows1252Test, BytesBecomeTheirLetters) {
  struct Case {
    const char* windows1252;
    const char* utf8;
  };
  const Case cases[] = {
      {"A~", "A~"},
      {"\x80", "\xE2\x82\xAC"},                      // euro sign
      {"\x8A\x9A", "\xC5\xA0\xC5\xA1"},              // S and s with caron
      {"\x93\x94", "\xE2\x80\x9C\xE2\x80\x9D"},      // double quotation marks
      {"\x9F", "\xC5\xB8"},                          // Y with diaeresis
      {"\x81\x9D", "\xC2\x81\xC2\x9D"},              // unassigned: the control of that value
      {"\xA0\xE4\xFF", "\xC2\xA0\xC3\xA4\xC3\xBF"},  // Latin-1 range as it is
      {"L\xF6schen", "L\xC3\xB6schen"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf8(c.windows1252), c.utf8) << c.windows1252;
  }
  EXPECT_EQ(ToUtf8(nullptr), "");
}

TEST(Windows1252Test, DropsWhatTheCodePageLacksAndMalformedBytes) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string windows1252;
  };
  const Case cases[] = {
      {"greek letter", "a\xCE\xA9z", "az"},
      {"arrow", "\xE2\x86\x92x", "x"},
      {"four-byte emoji", "\xF0\x9F\x98\x80!", "!"},
      {"U+0080 has no byte", "\xC2\x80", ""},
      {"stray continuation byte", "a\x80z", "az"},
      {"truncated at the end", "a\xC3", "a"},
      {"truncated before ASCII", "\xE2\x82z", "z"},
      {"overlong two-byte form", "\xC0\xAF\xC1\x81", ""},
      {"overlong three-byte form", "\xE0\x80\xAF", ""},
      {"surrogate", "\xED\xA0\x80", ""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", ""},
      {"embedded NUL", std::string("a\0b", 3), "ab"},
      {"kept around drops", "\xC3\xA4\xCE\xA9\xE2\x82\xAC", "\xE4\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Back(c.utf8), c.windows1252) << c.name;
  }
}

TEST(Windows1252Test, FromUtf8StopsAtTheBufferSize) {
  EXPECT_EQ(Back("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 4), "\xE4\xF6\xFC");
  EXPECT_EQ(Back("abc", 1), "");
}

TEST(Windows1252Test, KeepRepresentableLeavesUtf8) {
  const std::string typed = "a\xCE\xA9\xC3\xA4\x80\xE2\x82\xAC";  // a, omega, a-umlaut, stray, euro
  EXPECT_EQ(KeepRepresentable(typed.data(), typed.size()), "a\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(KeepRepresentable("", 0), "");
}

}  // namespace
}  // namespace platform::windows1252
