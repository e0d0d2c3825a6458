# Cross build for 32-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-i686
# and binutils-mingw-w64-i686). The POSIX thread model of the compiler is used
# because the fault plan guards its counters with std::mutex; everything is
# linked statically so the DLLs and test programs need no MinGW run-time DLLs.
# Programs built here run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VRN_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VRN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VRN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VRN_MINGW_PREFIX}-windres)
set(CMAKE_AR ${VRN_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VRN_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VRN_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VRN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VRN_WINE wine)
if(VRN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VRN_WINE})
endif()
