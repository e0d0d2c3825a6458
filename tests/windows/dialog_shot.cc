// Shows the filter dialog of VRN32.dll with example entries and holds it open
// for a screenshot taken from outside:
//
//   dialog_shot READY DONE
//
// Once the dialog is filled and painted the program creates the file READY;
// it then checks every 100 ms for the file DONE, and when that appears
// presses "Einschalten" and exits 0 (1 when the dialog could not be shown).
#include <cstdio>
#include <string>

#include "tests/windows/dialog_driver.h"
#include "tests/windows/win_support.h"

namespace {

std::string g_done;
constexpr UINT_PTR kPollTimer = 0x5348;

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CALLBACK Poll(HWND dialog, UINT /*message*/, UINT_PTR id, DWORD /*time*/) {
  if (!Exists(g_done)) return;
  KillTimer(dialog, id);
  wintest::Command(dialog, IDOK);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dialog_shot READY DONE\n");
    return 2;
  }
  const std::string ready = argv[1];
  g_done = argv[2];
  testing_support::TempDir dir;
  wintest::Library lib("VRN32.dll");
  if (lib.module() == nullptr) return 1;
  wintest::VrnApi api(lib);
  const int32_t db = api.open(dir.File("Kundenkartei.db").c_str(), VRNWEX_OPEN_CREATE, 0);
  if (db < 0) return 1;
  wintest::DialogDriver driver([&ready](HWND dialog) {
    wintest::SetItemText(dialog, 122, "M\xFCller");
    wintest::SetItemText(dialog, 101, "15");
    wintest::SetItemText(dialog, 103, "03");
    wintest::SetItemText(dialog, 105, "95");
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    FILE* f = std::fopen(ready.c_str(), "w");
    if (f != nullptr) std::fclose(f);
    SetTimer(dialog, kPollTimer, 100, Poll);
  });
  const int32_t on = api.make_filter(db, nullptr);
  api.close(db, VRNWEX_CLOSE_DELETE);
  std::printf("dialog result %d\n", static_cast<int>(on));
  return driver.ran() && on == 1 ? 0 : 1;
}
