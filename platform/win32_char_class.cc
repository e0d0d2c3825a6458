// Character classification on Windows: the system's IsCharAlphaNumericA for
// the ANSI code page. Under code page 1252 it agrees with the fixed table of
// char_class.cc for every byte (tests/windows/char_class_wintest.cc checks it),
// so stored keys keep their order between the builds.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/platform.h"

namespace platform {

bool IsCharAlphaNumericA(uint8_t c) { return ::IsCharAlphaNumericA(static_cast<CHAR>(c)) != FALSE; }

}  // namespace platform
