// The headless dialog service: dialogs live as plain `DialogWindow` records
// while they are shown, the classic operations read and change them, and a
// front end (a table of plain functions) shows them to a user.
//
// Invariants:
//   - A dialog is live from its creation in DialogBoxParamA until that call
//     returns; live dialogs are listed in `g_live` (innermost last) and carry
//     kDialogMagic. Handles are only ever compared against that list, never
//     dereferenced first, so a host's window or a stale handle is refused
//     without touching memory it names.
//   - `changed` of the front end is called only while its run_modal is active
//     for that dialog; changes made before (during WM_INITDIALOG) are seen by
//     the front end when it starts.
//   - The default front end tries to load the window front end once per
//     process; when that fails every dialog fails with -1 and message boxes
//     go to standard error (ShowMessageBox).
#include "platform/dialog.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Base units of the system font (pixels per 4 horizontal and 8 vertical
// dialog units) when the front end names none.
constexpr int32_t kFallbackBaseX = 8;
constexpr int32_t kFallbackBaseY = 16;
// Screen size when the front end cannot tell it: a common screen on which a
// centred dialog still lands inside the visible area.
constexpr int32_t kFallbackScreenWidth = 1024;
constexpr int32_t kFallbackScreenHeight = 768;
// The largest edit-field limit EM_LIMITTEXT sets.
constexpr int32_t kMaxEditLimit = 0x7FFFFFFE;
// Nesting depth of dialogs (a procedure may show a dialog of its own).
constexpr int kMaxLiveDialogs = 8;

constexpr char kWindowFrontEndName[] = "libvrnwex_dialog.so";
constexpr char kWindowFrontEndEntry[] = "VrnWexDialogFrontEnd";

// --- Templates ---------------------------------------------------------------

const DialogTemplate* const* g_templates = nullptr;
int32_t g_template_count = 0;

// --- Live dialogs ------------------------------------------------------------

struct LiveDialog {
  DialogWindow* dialog;
  int32_t base_x, base_y;  // pixels per 4 and 8 dialog units
  bool running;            // inside the front end's run_modal
};
LiveDialog g_live[kMaxLiveDialogs];
int g_live_count = 0;

LiveDialog* LiveEntryOf(const DialogWindow* dialog) {
  for (int i = 0; i < g_live_count; ++i) {
    if (g_live[i].dialog == dialog) return &g_live[i];
  }
  return nullptr;
}

// The control a handle names, or null when it names no control of a live dialog.
DialogControl* ControlOf(WindowHandle window) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(window);
  for (int i = 0; i < g_live_count; ++i) {
    DialogWindow* dialog = g_live[i].dialog;
    if (dialog->magic != kDialogMagic) continue;
    const uintptr_t first = reinterpret_cast<uintptr_t>(&dialog->controls[0]);
    const uintptr_t end = reinterpret_cast<uintptr_t>(&dialog->controls[dialog->control_count]);
    if (address < first || address >= end) continue;
    if ((address - first) % sizeof(DialogControl) != 0) return nullptr;
    return &dialog->controls[(address - first) / sizeof(DialogControl)];
  }
  return nullptr;
}

// The dialog a handle names itself (not through one of its controls).
DialogWindow* DialogItself(WindowHandle window) {
  for (int i = 0; i < g_live_count; ++i) {
    if (g_live[i].dialog == window && g_live[i].dialog->magic == kDialogMagic) {
      return g_live[i].dialog;
    }
  }
  return nullptr;
}

DialogControl* FindControl(WindowHandle dialog_handle, int32_t id) {
  DialogWindow* dialog = DialogItself(dialog_handle);
  if (dialog == nullptr) return nullptr;
  for (int32_t i = 0; i < dialog->control_count; ++i) {
    if (dialog->controls[i].from->id == id) return &dialog->controls[i];
  }
  return nullptr;
}

void CopyBounded(char* out, const char* text) {
  if (text == nullptr) text = "";
  const size_t length = strnlen(text, kMaxControlText - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

void TellChanged(DialogWindow* dialog) {
  const LiveDialog* entry = LiveEntryOf(dialog);
  if (entry == nullptr || !entry->running) return;
  const DialogFrontEnd& front_end = CurrentDialogFrontEnd();
  if (front_end.changed != nullptr) front_end.changed(dialog);
}

// --- The default front end -----------------------------------------------------

bool g_load_tried = false;
const DialogFrontEnd* g_window_front_end = nullptr;

void* TryLoad(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

// Loads the window front end from the directory of the library holding this
// code, else by plain name through the loader's search path. Once per process.
const DialogFrontEnd* WindowFrontEnd() {
  if (g_load_tried) return g_window_front_end;
  g_load_tried = true;
  void* handle = nullptr;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&WindowFrontEnd), &info) != 0 && info.dli_fname != nullptr) {
    const char* slash = std::strrchr(info.dli_fname, '/');
    if (slash != nullptr) {
      char path[4096];
      const size_t directory = static_cast<size_t>(slash - info.dli_fname) + 1;
      if (directory + sizeof kWindowFrontEndName <= sizeof path) {
        std::memcpy(path, info.dli_fname, directory);
        std::memcpy(path + directory, kWindowFrontEndName, sizeof kWindowFrontEndName);
        handle = TryLoad(path);
      }
    }
  }
  if (handle == nullptr) handle = TryLoad(kWindowFrontEndName);
  if (handle == nullptr) return nullptr;
  using Entry = const DialogFrontEnd* (*)();
  Entry entry = reinterpret_cast<Entry>(dlsym(handle, kWindowFrontEndEntry));
  const DialogFrontEnd* front_end = entry != nullptr ? entry() : nullptr;
  if (front_end == nullptr) {
    dlclose(handle);
    return nullptr;
  }
  g_window_front_end = front_end;  // stays loaded for the life of the process
  return front_end;
}

int32_t DefaultRunModal(DialogWindow* dialog) {
  const DialogFrontEnd* window = WindowFrontEnd();
  if (window == nullptr || window->run_modal == nullptr) return -1;
  return window->run_modal(dialog);
}

int32_t DefaultScreenMetric(int32_t index) {
  const DialogFrontEnd* window = WindowFrontEnd();
  if (window == nullptr || window->screen_metric == nullptr) return 0;
  return window->screen_metric(index);
}

void DefaultBaseUnits(int32_t* base_x, int32_t* base_y) {
  const DialogFrontEnd* window = WindowFrontEnd();
  if (window != nullptr && window->base_units != nullptr) {
    window->base_units(base_x, base_y);
    return;
  }
  *base_x = kFallbackBaseX;
  *base_y = kFallbackBaseY;
}

void DefaultChanged(DialogWindow* dialog) {
  const DialogFrontEnd* window = WindowFrontEnd();
  if (window != nullptr && window->changed != nullptr) window->changed(dialog);
}

int32_t DefaultMessageBox(WindowHandle owner, const char* text, const char* caption) {
  const DialogFrontEnd* window = WindowFrontEnd();
  if (window == nullptr || window->message_box == nullptr) return -1;
  return window->message_box(owner, text, caption);
}

constexpr DialogFrontEnd kDefaultFrontEnd = {DefaultRunModal, DefaultScreenMetric, DefaultBaseUnits,
                                             DefaultChanged, DefaultMessageBox};
DialogFrontEnd g_front_end = kDefaultFrontEnd;

}  // namespace

DialogFrontEnd& CurrentDialogFrontEnd() { return g_front_end; }
const DialogFrontEnd& DefaultDialogFrontEnd() { return kDefaultFrontEnd; }

const DialogTemplate* FindDialogTemplate(ModuleHandle module, int32_t resource_id) {
  // Only this library's own templates are registered here.
  if (module == nullptr || module != CurrentModule()) return nullptr;
  for (int32_t i = 0; i < g_template_count; ++i) {
    if (g_templates[i] != nullptr && g_templates[i]->resource_id == resource_id) {
      return g_templates[i];
    }
  }
  return nullptr;
}

void RegisterDialogTemplates(const DialogTemplate* const* templates, int32_t count) {
  g_templates = count > 0 ? templates : nullptr;
  g_template_count = templates != nullptr && count > 0 ? count : 0;
}

DialogWindow* DialogOf(WindowHandle window) {
  if (window == nullptr) return nullptr;
  DialogWindow* dialog = DialogItself(window);
  if (dialog != nullptr) return dialog;
  DialogControl* control = ControlOf(window);
  return control != nullptr ? control->dialog : nullptr;
}

intptr_t DialogBoxParamA(ModuleHandle module, int32_t resource_id, WindowHandle owner,
                         DialogProc procedure, intptr_t param) {
  const DialogTemplate* from = FindDialogTemplate(module, resource_id);
  if (from == nullptr || procedure == nullptr) return -1;
  if (from->control_count < 0 || from->control_count > kMaxControls) return -1;
  if (from->control_count > 0 && from->controls == nullptr) return -1;
  if (g_live_count == kMaxLiveDialogs) return -1;
  const DialogFrontEnd& front_end = CurrentDialogFrontEnd();

  int32_t base_x = 0, base_y = 0;
  if (front_end.base_units != nullptr) front_end.base_units(&base_x, &base_y);
  if (base_x <= 0 || base_y <= 0) {
    base_x = kFallbackBaseX;
    base_y = kFallbackBaseY;
  }

  // The record is on this call's stack: it lives exactly as long as the
  // modal run. The rect is the dialog's area laid out from its template,
  // without an allowance for a frame or caption the window system adds.
  DialogWindow dialog{};
  dialog.magic = kDialogMagic;
  dialog.from = from;
  dialog.procedure = procedure;
  dialog.owner = owner;
  CopyBounded(dialog.caption, from->caption);
  dialog.rect.left = from->x * base_x / 4;
  dialog.rect.top = from->y * base_y / 8;
  dialog.rect.right = dialog.rect.left + from->width * base_x / 4;
  dialog.rect.bottom = dialog.rect.top + from->height * base_y / 8;
  dialog.control_count = from->control_count;
  for (int32_t i = 0; i < from->control_count; ++i) {
    DialogControl& control = dialog.controls[i];
    control.from = &from->controls[i];
    control.dialog = &dialog;
    CopyBounded(control.text, from->controls[i].text);
    control.limit = 0;
    control.check = kButtonUnchecked;
  }
  g_live[g_live_count++] = {&dialog, base_x, base_y, false};

  procedure(&dialog, kWmInitDialog, 0, param);
  intptr_t result = -1;
  if (dialog.ended) {
    result = dialog.result;  // ended while being set up: never shown
  } else if (front_end.run_modal != nullptr) {
    LiveEntryOf(&dialog)->running = true;
    const int32_t shown = front_end.run_modal(&dialog);
    LiveEntryOf(&dialog)->running = false;
    if (shown == 0 && dialog.ended) result = dialog.result;
  }

  dialog.magic = 0;
  --g_live_count;  // innermost dialog: nested runs end first
  return result;
}

bool EndDialog(WindowHandle window, intptr_t result) {
  DialogWindow* dialog = DialogItself(window);
  if (dialog == nullptr) return false;
  dialog->ended = true;
  dialog->result = result;
  return true;
}

WindowHandle GetDlgItem(WindowHandle dialog, int32_t id) { return FindControl(dialog, id); }

intptr_t SendMessageA(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (DialogWindow* dialog = DialogItself(window)) {
    return dialog->procedure(dialog, message, wparam, lparam);
  }
  DialogControl* control = ControlOf(window);
  if (control == nullptr) return 0;
  if (message == kEmLimitText && control->from->kind == ControlKind::kEdit) {
    // The limit applies to later typing; the text already there stays.
    control->limit = wparam > static_cast<uintptr_t>(kMaxEditLimit) ? kMaxEditLimit
                                                                    : static_cast<int32_t>(wparam);
  }
  return 0;
}

bool SetWindowTextA(WindowHandle window, const char* text) {
  if (DialogWindow* dialog = DialogItself(window)) {
    CopyBounded(dialog->caption, text);
    TellChanged(dialog);
    return true;
  }
  DialogControl* control = ControlOf(window);
  if (control == nullptr) return false;
  CopyBounded(control->text, text);
  TellChanged(control->dialog);
  return true;
}

uint32_t GetDlgItemTextA(WindowHandle dialog, int32_t id, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return 0;
  const DialogControl* control = FindControl(dialog, id);
  const char* text = control != nullptr ? control->text : "";
  const size_t length = strnlen(text, static_cast<size_t>(size) - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
  return static_cast<uint32_t>(length);
}

bool CheckDlgButton(WindowHandle dialog, int32_t id, uint32_t check) {
  DialogControl* control = FindControl(dialog, id);
  if (control == nullptr || control->from->kind != ControlKind::kAutoCheckBox) return false;
  control->check = check;
  TellChanged(control->dialog);
  return true;
}

uint32_t IsDlgButtonChecked(WindowHandle dialog, int32_t id) {
  const DialogControl* control = FindControl(dialog, id);
  if (control == nullptr || control->from->kind != ControlKind::kAutoCheckBox) return 0;
  return control->check;
}

bool GetWindowRect(WindowHandle window, Rect* out) {
  if (out == nullptr) return false;
  if (DialogWindow* dialog = DialogItself(window)) {
    *out = dialog->rect;
    return true;
  }
  const DialogControl* control = ControlOf(window);
  if (control == nullptr) return false;
  const LiveDialog* entry = LiveEntryOf(control->dialog);
  const ControlTemplate& from = *control->from;
  out->left = control->dialog->rect.left + from.x * entry->base_x / 4;
  out->top = control->dialog->rect.top + from.y * entry->base_y / 8;
  out->right = out->left + from.width * entry->base_x / 4;
  out->bottom = out->top + from.height * entry->base_y / 8;
  return true;
}

bool OffsetRect(Rect* rect, int32_t dx, int32_t dy) {
  if (rect == nullptr) return false;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return true;
}

int32_t GetSystemMetrics(int32_t index) {
  if (index != kSmCxScreen && index != kSmCyScreen) return 0;
  const DialogFrontEnd& front_end = CurrentDialogFrontEnd();
  const int32_t known = front_end.screen_metric != nullptr ? front_end.screen_metric(index) : 0;
  if (known > 0) return known;
  return index == kSmCxScreen ? kFallbackScreenWidth : kFallbackScreenHeight;
}

bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height,
                bool /*repaint*/) {
  // Controls keep their template places; only a dialog moves.
  DialogWindow* dialog = DialogItself(window);
  if (dialog == nullptr) return false;
  dialog->rect = {x, y, x + width, y + height};
  TellChanged(dialog);
  return true;
}

int32_t FormatTwoDigits(char* out, int32_t value) {
  return std::snprintf(out, kTwoDigitsSize, "%02d", static_cast<int>(value));
}

}  // namespace platform
