// The message-box service. The box goes through the dialog front end (the
// window front end when one can be loaded and a display opened); when the
// front end cannot show it, the text goes to standard error instead, where a
// host's user or its log sees it, and the owner window is not needed.
#include <cstdio>

#include "platform/dialog.h"
#include "platform/platform.h"

namespace platform {

void ShowMessageBox(void* owner, const char* text, const char* caption) {
  if (text == nullptr) text = "";
  const DialogFrontEnd& front_end = CurrentDialogFrontEnd();
  if (front_end.message_box != nullptr && front_end.message_box(owner, text, caption) == 0) return;
  if (caption != nullptr) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
  std::fflush(stderr);
}

}  // namespace platform
