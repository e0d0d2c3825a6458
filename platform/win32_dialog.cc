// The dialog services on Windows: the operations the filter dialog's adapter
// uses, carried out by the system's own dialog manager on real windows. The
// template is the library's dialog resource (filter/filter_dialog.rc), found
// in the module by resource id; window handles are HWNDs.
//
// Invariants: the adapter's procedure is a plain function, the system calls
// a __stdcall one, so every dialog runs a trampoline that finds the adapter's
// procedure in the dialog's user slot (DWLP_USER), stored there on
// the first WM_INITDIALOG from the start record DialogBoxParamA passes.
// Messages that arrive before it (font and creation messages) are left to
// the dialog manager. The template data registered by the library is kept for
// lookups only; the system never reads it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

#include "platform/dialog.h"

namespace platform {

namespace {

static_assert(kWmInitDialog == WM_INITDIALOG && kWmCommand == WM_COMMAND);
static_assert(kEmLimitText == EM_LIMITTEXT && kIdOk == IDOK && kIdCancel == IDCANCEL);
static_assert(kSmCxScreen == SM_CXSCREEN && kSmCyScreen == SM_CYSCREEN);
static_assert(kButtonChecked == BST_CHECKED && kButtonUnchecked == BST_UNCHECKED);
static_assert(kWsPopup == WS_POPUP && kWsCaption == WS_CAPTION && kWsSysMenu == WS_SYSMENU);
static_assert(kDsModalFrame == DS_MODALFRAME && kDsSysModal == DS_SYSMODAL);
static_assert(kWsBorder == WS_BORDER && kWsTabStop == WS_TABSTOP);

const DialogTemplate* const* g_templates = nullptr;
int32_t g_template_count = 0;

// What DialogBoxParamA hands the trampoline for WM_INITDIALOG.
struct DialogStart {
  DialogProc procedure;
  intptr_t param;
};

HWND AsWindow(WindowHandle window) { return static_cast<HWND>(window); }

INT_PTR CALLBACK Trampoline(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto procedure = reinterpret_cast<DialogProc>(GetWindowLongPtrA(window, DWLP_USER));
  if (procedure == nullptr) {
    // Only the dialog manager's own WM_INITDIALOG carries the start record;
    // a procedure may send WM_INITDIALOG again later (to refill the dialog),
    // and that one goes to the procedure as it is.
    if (message != WM_INITDIALOG || lparam == 0) return FALSE;
    const auto* start = reinterpret_cast<const DialogStart*>(lparam);
    SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(start->procedure));
    return start->procedure(window, message, wparam, start->param);
  }
  return procedure(window, message, wparam, lparam);
}

// The system shows these dialogs itself; the table of the headless service
// has nothing to do here.
constexpr DialogFrontEnd kNoFrontEnd = {nullptr, nullptr, nullptr, nullptr, nullptr};
DialogFrontEnd g_front_end = kNoFrontEnd;

}  // namespace

DialogFrontEnd& CurrentDialogFrontEnd() { return g_front_end; }
const DialogFrontEnd& DefaultDialogFrontEnd() { return kNoFrontEnd; }

const DialogTemplate* FindDialogTemplate(ModuleHandle module, int32_t resource_id) {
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

// Real windows are no records of the headless service.
DialogWindow* DialogOf(WindowHandle /*window*/) { return nullptr; }

intptr_t DialogBoxParamA(ModuleHandle module, int32_t resource_id, WindowHandle owner,
                         DialogProc procedure, intptr_t param) {
  if (module == nullptr || procedure == nullptr) return -1;
  DialogStart start = {procedure, param};
  return ::DialogBoxParamA(static_cast<HINSTANCE>(module),
                           MAKEINTRESOURCEA(static_cast<WORD>(resource_id)), AsWindow(owner),
                           Trampoline, reinterpret_cast<LPARAM>(&start));
}

bool EndDialog(WindowHandle dialog, intptr_t result) {
  return ::EndDialog(AsWindow(dialog), result) != 0;
}

WindowHandle GetDlgItem(WindowHandle dialog, int32_t id) {
  return ::GetDlgItem(AsWindow(dialog), id);
}

intptr_t SendMessageA(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (window == nullptr) return 0;
  return ::SendMessageA(AsWindow(window), message, wparam, lparam);
}

bool SetWindowTextA(WindowHandle window, const char* text) {
  if (window == nullptr) return false;
  return ::SetWindowTextA(AsWindow(window), text != nullptr ? text : "") != 0;
}

uint32_t GetDlgItemTextA(WindowHandle dialog, int32_t id, char* out, int32_t size) {
  if (out == nullptr || size <= 0) return 0;
  out[0] = '\0';  // a missing control reads as empty
  const UINT length = ::GetDlgItemTextA(AsWindow(dialog), id, out, size);
  out[length < static_cast<UINT>(size) ? length : static_cast<UINT>(size) - 1] = '\0';
  return length;
}

bool CheckDlgButton(WindowHandle dialog, int32_t id, uint32_t check) {
  return ::CheckDlgButton(AsWindow(dialog), id, check) != 0;
}

uint32_t IsDlgButtonChecked(WindowHandle dialog, int32_t id) {
  return ::IsDlgButtonChecked(AsWindow(dialog), id);
}

bool GetWindowRect(WindowHandle window, Rect* out) {
  if (out == nullptr) return false;
  RECT rect;
  if (!::GetWindowRect(AsWindow(window), &rect)) return false;
  *out = {rect.left, rect.top, rect.right, rect.bottom};
  return true;
}

bool OffsetRect(Rect* rect, int32_t dx, int32_t dy) {
  if (rect == nullptr) return false;
  RECT moved = {rect->left, rect->top, rect->right, rect->bottom};
  if (!::OffsetRect(&moved, dx, dy)) return false;
  *rect = {moved.left, moved.top, moved.right, moved.bottom};
  return true;
}

int32_t GetSystemMetrics(int32_t index) { return ::GetSystemMetrics(index); }

bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height,
                bool repaint) {
  return ::MoveWindow(AsWindow(window), x, y, width, height, repaint ? TRUE : FALSE) != 0;
}

int32_t FormatTwoDigits(char* out, int32_t value) {
  return wsprintfA(out, "%02d", static_cast<int>(value));
}

}  // namespace platform
