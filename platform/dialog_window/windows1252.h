// Text conversion between the libraries' Windows-1252 texts and the UTF-8 the
// window toolkit draws and delivers. Every byte has a code point: the 27
// printable characters of 0x80-0x9F map to their Unicode letters, the five
// unassigned bytes there (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the control code
// points of the same value, so that any library text survives a round trip.
// Going back, a character the code page lacks, and any malformed UTF-8, is
// dropped; nothing else is lost.
#ifndef PLATFORM_DIALOG_WINDOW_WINDOWS1252_H_
#define PLATFORM_DIALOG_WINDOW_WINDOWS1252_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::windows1252 {

// Unicode code points of the bytes 0x80 to 0x9F.
inline constexpr uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

inline uint32_t CodePointOf(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte;
}

// The byte of a code point, or -1 when the code page has none for it.
inline int ByteOf(uint32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return static_cast<int>(code_point);
  }
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == code_point) return 0x80 + i;
  }
  return -1;
}

inline void AppendUtf8(uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    // Every code point of the table lies below 0x10000.
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The UTF-8 form of a NUL-terminated Windows-1252 text (null: empty).
inline std::string ToUtf8(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    AppendUtf8(CodePointOf(static_cast<unsigned char>(*p)), &out);
  }
  return out;
}

// Decodes the UTF-8 sequence at utf8[*at] (length bytes in all) and moves *at
// past it. Returns the code point, or -1 for a malformed sequence (then *at
// moves on by one byte): stray continuation bytes, truncated, overlong or
// surrogate forms, values above U+10FFFF.
inline int32_t NextCodePoint(const char* utf8, size_t length, size_t* at) {
  const unsigned char lead = static_cast<unsigned char>(utf8[*at]);
  int extra;
  uint32_t value;
  uint32_t least;
  if (lead < 0x80) {
    ++*at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07, least = 0x10000;
  } else {
    ++*at;
    return -1;
  }
  if (*at + static_cast<size_t>(extra) >= length) {
    ++*at;
    return -1;
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = static_cast<unsigned char>(utf8[*at + static_cast<size_t>(i)]);
    if ((next & 0xC0) != 0x80) {
      ++*at;
      return -1;
    }
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*at;
    return -1;
  }
  *at += static_cast<size_t>(extra) + 1;
  return static_cast<int32_t>(value);
}

// Converts `length` bytes of UTF-8 into Windows-1252, dropping what the code
// page cannot hold, and writes at most size - 1 bytes and a NUL to `out`
// (size > 0). Returns the number of bytes written before the NUL.
inline size_t FromUtf8(const char* utf8, size_t length, char* out, size_t size) {
  size_t written = 0;
  size_t at = 0;
  while (at < length && written + 1 < size) {
    const int32_t code_point = NextCodePoint(utf8, length, &at);
    if (code_point <= 0) continue;  // malformed, or an embedded NUL
    const int byte = ByteOf(static_cast<uint32_t>(code_point));
    if (byte > 0) out[written++] = static_cast<char>(byte);
  }
  out[written] = '\0';
  return written;
}

// `length` bytes of UTF-8 without the characters the code page lacks, NULs
// and malformed bytes: what a field may take of typed or pasted text.
inline std::string KeepRepresentable(const char* utf8, size_t length) {
  std::string out;
  size_t at = 0;
  while (at < length) {
    const int32_t code_point = NextCodePoint(utf8, length, &at);
    if (code_point <= 0 || ByteOf(static_cast<uint32_t>(code_point)) < 0) continue;
    AppendUtf8(static_cast<uint32_t>(code_point), &out);
  }
  return out;
}

}  // namespace platform::windows1252

#endif  // PLATFORM_DIALOG_WINDOW_WINDOWS1252_H_
