// The handle of the loaded library: the address of an object inside it, which
// identifies the module that holds its resources.
#include "platform/platform.h"

namespace platform {

namespace {
const char g_module_marker = 0;
}  // namespace

ModuleHandle CurrentModule() { return const_cast<char*>(&g_module_marker); }

}  // namespace platform
