// The handle of the loaded library: the module (HMODULE) that holds the code
// of this file, which is the DLL itself, or the program when the objects are
// linked into one. Its resources hold the filter dialog.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"

namespace platform {

namespace {
const char g_module_marker = 0;
}  // namespace

ModuleHandle CurrentModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          &g_module_marker, &module)) {
    return nullptr;
  }
  return module;
}

}  // namespace platform
