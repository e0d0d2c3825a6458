// Byte strings as text: the escapes of keys, data and authors on the command
// line and in dumps. Escaping writes 0x20..0x7E as they are (the backslash as
// "\\") and every other byte as "\xHH" with lowercase digits, so the text holds
// no tab, newline or control byte and reads back to the same bytes.
#ifndef TOOLS_VRN_TEXT_ESCAPE_H_
#define TOOLS_VRN_TEXT_ESCAPE_H_

#include <string>
#include <string_view>

namespace vrn_tool {

// Appends the escaped form of `bytes` to `out`.
void AppendEscaped(std::string_view bytes, std::string* out);
std::string Escaped(std::string_view bytes);

// Reads escaped text: "\xHH" (either case), "\\", "\t", "\n", "\r" and "\0"
// stand for their bytes. False, with what is wrong in `error`, on any other
// backslash sequence.
bool Unescape(std::string_view text, std::string* out, std::string* error);

}  // namespace vrn_tool

#endif  // TOOLS_VRN_TEXT_ESCAPE_H_
