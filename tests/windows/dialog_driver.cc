// The dialog driver of the Windows tests (see dialog_driver.h).
#include "tests/windows/dialog_driver.h"

#include <cstring>

namespace wintest {

namespace {

// A thread-local window hook and a one-shot timer carry a script from the constructor into a
// dialog. The constructor stores the script and arms the hook, OnCbt spots the dialog and starts
// the timer, and OnTimer runs the script inside the modal loop. The state is global because these
// callbacks receive no user pointer, so two drivers must not be alive at once.
DialogDriver::Script g_script;
bool g_armed = false;
bool g_ran = false;
constexpr UINT_PTR kTimerId = 0x5644;

void CALLBACK OnTimer(HWND window, UINT /*message*/, UINT_PTR id, DWORD /*time*/) {
  // Windows timers repeat, so this one goes first: a script that pumps messages would otherwise be
  // re-entered.
  KillTimer(window, id);
  g_ran = true;
  // Runs from a local copy, so the script stays alive even if it arms another driver.
  DialogDriver::Script script = std::move(g_script);
  g_script = nullptr;
  if (script) script(window);
}

LRESULT CALLBACK OnCbt(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND && g_armed) {
    const HWND window = reinterpret_cast<HWND>(wparam);
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    const auto* create = reinterpret_cast<const CBT_CREATEWNDA*>(lparam);
    // "#32770" is the system's class for dialogs and message boxes; child dialogs are skipped.
    if (std::strcmp(name, "#32770") == 0 && (create->lpcs->style & WS_CHILD) == 0) {
      g_armed = false;
      SetTimer(window, kTimerId, 10, OnTimer);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

DialogDriver::DialogDriver(Script script)
    : hook_(SetWindowsHookExA(WH_CBT, OnCbt, nullptr, GetCurrentThreadId())) {
  g_script = std::move(script);
  g_armed = true;
  g_ran = false;
}

DialogDriver::~DialogDriver() {
  g_armed = false;
  g_script = nullptr;
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
}

bool DialogDriver::ran() const { return g_ran; }

std::string ItemText(HWND dialog, int id) {
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

void SetItemText(HWND dialog, int id, const std::string& text) {
  SetDlgItemTextA(dialog, id, text.c_str());
}

void Command(HWND dialog, int id) {
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void Type(HWND dialog, int id, const std::string& text) {
  const HWND control = GetDlgItem(dialog, id);
  // The cast prevents sign extension: 0xFC would otherwise arrive as a negative value.
  for (const char c : text) SendMessageA(control, WM_CHAR, static_cast<unsigned char>(c), 1);
}

namespace {
BOOL CALLBACK CollectText(HWND child, LPARAM out) {
  char text[512] = {};
  GetWindowTextA(child, text, sizeof text);
  auto* joined = reinterpret_cast<std::string*>(out);
  if (!joined->empty()) joined->push_back('|');
  *joined += text;
  return TRUE;
}
}  // namespace

std::string ChildTexts(HWND dialog) {
  std::string joined;
  EnumChildWindows(dialog, CollectText, reinterpret_cast<LPARAM>(&joined));
  return joined;
}

}  // namespace wintest
