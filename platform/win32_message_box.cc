// The message-box service on Windows: MessageBoxA with a single OK button,
// owned by the host's window. When the box cannot be shown (no desktop, a
// service process), the text goes to standard error as "caption: text", one
// line, where a host's user or its log sees it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

void ShowMessageBox(void* owner, const char* text, const char* caption) {
  if (text == nullptr) text = "";
  if (::MessageBoxA(static_cast<HWND>(owner), text, caption, MB_OK) != 0) return;
  if (caption != nullptr) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
  std::fflush(stderr);
}

}  // namespace platform
