/* The version of VRN32 and WEX32, included by vrn32.h and wex32.h. It is the
 * version of the shared libraries (libVRN32.so.MAJOR.MINOR.PATCH) and of their
 * pkg-config files; configuring the build fails when it differs from the
 * project version in CMakeLists.txt. */
#ifndef VRNWEX_VERSION_H_
#define VRNWEX_VERSION_H_

#define VRNWEX_VERSION_MAJOR 1
#define VRNWEX_VERSION_MINOR 0
#define VRNWEX_VERSION_PATCH 0
#define VRNWEX_VERSION_STRING "1.0.0"

#endif /* VRNWEX_VERSION_H_ */
