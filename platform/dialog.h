// Our stand-in for the dialog and message-box services of the classic window
// system: modal dialogs built from a dialog template (held as data), the
// operations a dialog procedure uses on its controls, and a front end that
// actually shows the dialog to a user.
//
// The dialog state lives here, independent of any window system: a shown
// dialog is a `DialogWindow` holding its caption, its position in pixels and,
// per control, its text, length limit and check state. The dialog procedure
// changes that state through the operations below; the front end only draws
// it and turns the user's input into the same operations and into WM_COMMAND
// messages to the procedure. Front ends are a table of plain functions:
//   - the default one loads the window front end (a separate shared object,
//     so that hosts that never show a dialog need no window-system library)
//     the first time a dialog or message box is shown, and fails (-1) when it
//     cannot be loaded or no display can be opened;
//   - tests install a scripted one that drives the procedure without windows.
// A front end in a separate shared object cannot call the operations below
// (they are internal to each library): it changes the control records of the
// `DialogWindow` directly (text within `limit`, `check`) and sends WM_COMMAND
// by calling `dialog->procedure`, which may in turn change the record.
//
// Names follow the classic operations where the procedure uses them, so that
// the adapter reads like the code it stands in for.
#ifndef PLATFORM_DIALOG_H_
#define PLATFORM_DIALOG_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform {

// Messages, notifications and metrics the filter dialog uses.
inline constexpr uint32_t kWmInitDialog = 272;
inline constexpr uint32_t kWmCommand = 273;
inline constexpr uint32_t kEmLimitText = 197;
inline constexpr int32_t kSmCxScreen = 0;
inline constexpr int32_t kSmCyScreen = 1;
inline constexpr int32_t kIdOk = 1;
inline constexpr int32_t kIdCancel = 2;
inline constexpr uint32_t kButtonUnchecked = 0;
inline constexpr uint32_t kButtonChecked = 1;

// Window and control styles of templates.
inline constexpr uint32_t kWsPopup = 0x80000000u;
inline constexpr uint32_t kWsChild = 0x40000000u;
inline constexpr uint32_t kWsVisible = 0x10000000u;
inline constexpr uint32_t kWsCaption = 0x00C00000u;
inline constexpr uint32_t kWsBorder = 0x00800000u;
inline constexpr uint32_t kWsSysMenu = 0x00080000u;
inline constexpr uint32_t kWsTabStop = 0x00010000u;
inline constexpr uint32_t kDsModalFrame = 0x00000080u;
inline constexpr uint32_t kDsSysModal = 0x00000002u;

enum class ControlKind : int32_t {
  kStaticText,         // left-aligned static text
  kEdit,               // single-line edit field
  kPushButton,         // push button
  kDefaultPushButton,  // the button Enter presses
  kAutoCheckBox,       // check box that toggles itself when clicked
};

// One control of a template; positions and sizes in dialog units.
struct ControlTemplate {
  ControlKind kind;
  int32_t id;        // -1 for a static text without id
  const char* text;  // Windows-1252, may be empty
  int16_t x, y, width, height;
  uint32_t style;  // besides kWsChild and kWsVisible
};

struct DialogTemplate {
  int32_t resource_id;
  uint16_t language;
  int16_t x, y, width, height;  // dialog units
  uint32_t style;
  const char* caption;
  const ControlTemplate* controls;  // in template order, which is also tab order
  int32_t control_count;
};

// The templates a library carries, looked up by resource id (null: none).
// Each library registers its own table (see RegisterDialogTemplates).
const DialogTemplate* FindDialogTemplate(ModuleHandle module, int32_t resource_id);
void RegisterDialogTemplates(const DialogTemplate* const* templates, int32_t count);

struct Rect {
  int32_t left, top, right, bottom;
};

inline constexpr int kMaxControls = 32;
inline constexpr int kMaxControlText = 256;

struct DialogWindow;

// A control of a shown dialog.
struct DialogControl {
  const ControlTemplate* from;  // its template entry
  DialogWindow* dialog;
  char text[kMaxControlText];  // NUL-terminated, Windows-1252
  int32_t limit;               // edit fields: most characters accepted (0: the default)
  uint32_t check;              // check boxes: kButtonChecked or kButtonUnchecked
};

using WindowHandle = void*;  // a DialogWindow* or a DialogControl*, or a host's window
using DialogProc = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wparam,
                                intptr_t lparam);

// A dialog between its creation and the end of its modal run.
struct DialogWindow {
  uint32_t magic;  // kDialogMagic while the dialog exists
  const DialogTemplate* from;
  DialogProc procedure;
  WindowHandle owner;
  char caption[kMaxControlText];
  // Screen pixels of the dialog's area as its template lays it out (dialog
  // units times the base units), without an allowance for a frame or caption
  // the window system adds around it.
  Rect rect;
  DialogControl controls[kMaxControls];
  int32_t control_count;
  bool ended;
  intptr_t result;        // the value passed to EndDialog
  void* front_end_state;  // the front end's own data
};
inline constexpr uint32_t kDialogMagic = 0x44494C47u;  // "GLID"

// How dialogs reach a user.
struct DialogFrontEnd {
  // Shows `dialog` modally and delivers the user's input (text typed into
  // fields within their limits, check-box toggles, WM_COMMAND for buttons,
  // Enter, Escape and the close box) until `dialog->ended`; 0, or -1 when the
  // dialog cannot be shown (nothing was delivered then).
  int32_t (*run_modal)(DialogWindow* dialog);
  // Screen size for GetSystemMetrics (kSmCxScreen, kSmCyScreen); 0 when unknown.
  int32_t (*screen_metric)(int32_t index);
  // Pixels per dialog unit: horizontal units are base_x / 4, vertical base_y / 8.
  void (*base_units)(int32_t* base_x, int32_t* base_y);
  // Told when a text, check state, caption or position changed while shown:
  // only during run_modal of that dialog. What the procedure set before (on
  // WM_INITDIALOG) is in the record when run_modal starts.
  void (*changed)(DialogWindow* dialog);
  // Shows a message box with an OK button; 0, or -1 when it cannot be shown.
  int32_t (*message_box)(WindowHandle owner, const char* text, const char* caption);
};
DialogFrontEnd& CurrentDialogFrontEnd();
// The default front end: loads the window front end on first use.
const DialogFrontEnd& DefaultDialogFrontEnd();

// The classic operations.
// Creates the dialog from template `resource_id` of `module`, sends the
// procedure WM_INITDIALOG (wparam 0, lparam `param`) and runs it modally;
// the value passed to EndDialog, or -1 when it cannot be created or shown.
// A procedure that ends the dialog on WM_INITDIALOG gets its result without
// the dialog being shown. Every operation below refuses (false, 0 or null) a
// handle that is no live dialog or control of this service, without reading
// through it.
intptr_t DialogBoxParamA(ModuleHandle module, int32_t resource_id, WindowHandle owner,
                         DialogProc procedure, intptr_t param);
bool EndDialog(WindowHandle dialog, intptr_t result);
WindowHandle GetDlgItem(WindowHandle dialog, int32_t id);
// A message to a dialog (WM_INITDIALOG among them) goes to its procedure; the
// procedure's result is returned. EM_LIMITTEXT to an edit field sets its limit
// (wparam characters, 0: the default of 30000) and leaves its text as it is.
intptr_t SendMessageA(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
bool SetWindowTextA(WindowHandle window, const char* text);
// Copies at most size - 1 bytes and a NUL; the number of bytes copied.
uint32_t GetDlgItemTextA(WindowHandle dialog, int32_t id, char* out, int32_t size);
bool CheckDlgButton(WindowHandle dialog, int32_t id, uint32_t check);
uint32_t IsDlgButtonChecked(WindowHandle dialog, int32_t id);
bool GetWindowRect(WindowHandle window, Rect* out);
bool OffsetRect(Rect* rect, int32_t dx, int32_t dy);
// The front end's screen size; 1024 x 768 when it tells none (0), so that a
// dialog centred on it stays on a common screen. 0 for other indices.
int32_t GetSystemMetrics(int32_t index);
// Moves and sizes a dialog (controls keep their template places).
bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height,
                bool repaint);
// wsprintfA with "%02d": writes the value with at least two digits; the length.
// `out` holds kTwoDigitsSize bytes, enough for every int32_t.
inline constexpr int kTwoDigitsSize = 12;
int32_t FormatTwoDigits(char* out, int32_t value);

// The dialog a handle names (the dialog itself or one of its controls), or
// null when the handle is no live dialog of this service.
DialogWindow* DialogOf(WindowHandle window);

}  // namespace platform

#endif  // PLATFORM_DIALOG_H_
