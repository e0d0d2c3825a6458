// Drives the system's modal dialogs from inside their own message loop: the
// next top-level dialog window this thread creates (the filter dialog or a
// message box) gets a one-shot timer, and when it fires the test's script
// runs on the dialog, reads and changes its controls and ends it with a
// command. No second thread and no waiting: the script runs once the dialog
// manager has created, filled and shown the dialog.
#ifndef TESTS_WINDOWS_DIALOG_DRIVER_H_
#define TESTS_WINDOWS_DIALOG_DRIVER_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <string>

namespace wintest {

class DialogDriver {
 public:
  using Script = std::function<void(HWND dialog)>;
  // Arms `script` for the next dialog; the hook is removed when the object goes.
  explicit DialogDriver(Script script);
  ~DialogDriver();
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;
  // Whether a dialog was created and the script ran.
  bool ran() const;

 private:
  HHOOK hook_;
};

// Control helpers for scripts.
std::string ItemText(HWND dialog, int id);
void SetItemText(HWND dialog, int id, const std::string& text);
// Presses a button by sending the dialog its WM_COMMAND.
void Command(HWND dialog, int id);
// Types `text` into a control character by character, as the keyboard would.
void Type(HWND dialog, int id, const std::string& text);
// The texts of all child windows of a dialog, joined by "|".
std::string ChildTexts(HWND dialog);

}  // namespace wintest

#endif  // TESTS_WINDOWS_DIALOG_DRIVER_H_
