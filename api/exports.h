// Names and linkage of the exported functions. One source serves both
// libraries: VRN_EXPORT_NAME(Open) is VrnOpen in VRN32 and WexOpen in WEX32,
// and the library's public header is included so that every definition is
// checked against the declaration hosts see.
#ifndef API_EXPORTS_H_
#define API_EXPORTS_H_

// On Windows the module-definition files (api/*.def) choose the exports, by
// undecorated name and fixed ordinal; elsewhere symbol visibility does.
#ifdef _WIN32
#define VRN_VISIBLE
#else
#define VRN_VISIBLE __attribute__((visibility("default")))
#endif
#define VRN32_API VRN_VISIBLE
#define WEX32_API VRN_VISIBLE

#if defined(VRN_FLAVOR_WEX)
#include "wex32.h"
#define VRN_EXPORT_NAME(verb) Wex##verb
#elif defined(VRN_FLAVOR_VRN)
#include "vrn32.h"
#define VRN_EXPORT_NAME(verb) Vrn##verb
#else
#error "define VRN_FLAVOR_VRN or VRN_FLAVOR_WEX"
#endif

// Marks a definition of an exported function.
#define VRN_EXPORT extern "C" VRN_VISIBLE

#endif  // API_EXPORTS_H_
