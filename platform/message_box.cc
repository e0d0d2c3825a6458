// The message-box service. A library on this system has no window of its own
// to show a box in, so the text goes to standard error, where a host's user
// or its log sees it; the owner window is not needed for that.
#include <cstdio>

#include "platform/platform.h"

namespace platform {

void ShowMessageBox(void* /*owner*/, const char* text, const char* caption) {
  if (text == nullptr) text = "";
  if (caption != nullptr) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
  std::fflush(stderr);
}

}  // namespace platform
