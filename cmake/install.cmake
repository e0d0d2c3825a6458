# What `cmake --install` puts under the prefix: the two libraries with their
# soname links in the libdir, the public C headers, the API reference in the
# docdir (share/doc/vrnwex/api.md), a pkg-config file per library and the CMake
# package VRN32 (imported targets VRN32::VRN32 and VRN32::WEX32), and the
# manual page vrn(1). The dialog module and the tools install themselves from
# their own directories into the same libdir and bindir.
#
# Everything installed is relocatable: the pkg-config files find the prefix
# from their own place (${pcfiledir}) and the CMake files from theirs, so
# `cmake --install --prefix DIR` works for any DIR, not only the prefix the
# tree was configured with.
include(CMakePackageConfigHelpers)

set(VRN_PACKAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VRN32)
set(VRN_PACKAGE_BUILD_DIR ${PROJECT_BINARY_DIR}/package)

install(TARGETS VRN32 WEX32 EXPORT VRN32Targets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vrnwex_types.h ${PROJECT_SOURCE_DIR}/include/vrn32.h
              ${PROJECT_SOURCE_DIR}/include/wex32.h ${PROJECT_SOURCE_DIR}/include/vrnwex_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The manual page of the vrn tool, beside the tool.
if(TARGET vrn)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/vrn/vrn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/api.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# pkg-config: the .pc files sit in <libdir>/pkgconfig, so the prefix is as
# many levels up as the libdir is deep. Absolute install dirs are written
# as they are (such a tree is not relocatable anyway).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VRN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VRN_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(VRN_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH VRN_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" VRN_PC_UP "${VRN_PC_UP}")
  set(VRN_PC_PREFIX "\${pcfiledir}/${VRN_PC_UP}")
  set(VRN_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VRN_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(pc vrn32 wex32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${VRN_PACKAGE_BUILD_DIR}/${pc}.pc @ONLY)
  install(FILES ${VRN_PACKAGE_BUILD_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The CMake package. Any 1.x satisfies a request for 1.y with y <= x.
install(EXPORT VRN32Targets NAMESPACE VRN32:: DESTINATION ${VRN_PACKAGE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VRN32Config.cmake.in
                              ${VRN_PACKAGE_BUILD_DIR}/VRN32Config.cmake
                              INSTALL_DESTINATION ${VRN_PACKAGE_CMAKE_DIR})
write_basic_package_version_file(${VRN_PACKAGE_BUILD_DIR}/VRN32ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${VRN_PACKAGE_BUILD_DIR}/VRN32Config.cmake
              ${VRN_PACKAGE_BUILD_DIR}/VRN32ConfigVersion.cmake
        DESTINATION ${VRN_PACKAGE_CMAKE_DIR})
