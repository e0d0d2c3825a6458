// The library's entry point on Windows: DllMain hears the load and unload
// notifications and passes them to the frame with the DLL's own module
// handle, by which the dialog resource is found. Thread notifications are
// switched off: the library has no per-thread state.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "api/shared_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(instance);
      vrn::OnProcessAttach(instance);
      break;
    case DLL_PROCESS_DETACH:
      vrn::OnProcessDetach();
      break;
    default:
      break;
  }
  return TRUE;
}
