// Escaping and unescaping of byte strings (see text_escape.h).
#include "tools/vrn/text_escape.h"

namespace vrn_tool {

namespace {

// Returns -1 for a non-digit, so callers can test for a negative value; 0 is a valid digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void AppendEscaped(std::string_view bytes, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (const char c : bytes) {
    // Plain char may be signed: byte 0xE9 would then be negative and give a negative index into
    // kDigits below.
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      out->append("\\\\");
    } else if (b >= 0x20 && b <= 0x7E) {
      out->push_back(c);
    } else {
      out->append("\\x");
      // High half first: 0xE9 gives digits 14 and 9, written \xe9.
      out->push_back(kDigits[b >> 4]);
      out->push_back(kDigits[b & 15]);
    }
  }
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendEscaped(bytes, &out);
  return out;
}

// On failure `out` keeps the bytes decoded so far. `text` must not view `*out`, which is cleared
// first.
bool Unescape(std::string_view text, std::string* out, std::string* error) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    // Keeps the read of the next character below in range.
    if (i + 1 == text.size()) {
      *error = "a backslash at the end of \"" + std::string(text) + "\"";
      return false;
    }
    const char kind = text[++i];
    switch (kind) {
      case '\\':
        out->push_back('\\');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      // Takes no further digits: \012 is a zero byte, then "12".
      case '0':
        out->push_back('\0');
        break;
      case 'x': {
        // A digit past the end counts as -1, so cut-off and malformed escapes fail alike.
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          *error = "\\x needs two hex digits in \"" + std::string(text) + "\"";
          return false;
        }
        out->push_back(static_cast<char>(high * 16 + low));
        // Steps from the x to the second digit; the loop's ++i then passes it.
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + kind + " in \"" + std::string(text) + "\"";
        return false;
    }
  }
  return true;
}

}  // namespace vrn_tool
