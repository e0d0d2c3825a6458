# include/vrnwex_version.h is checked in, so that every build of the headers
# (this tree, the installed package, the Windows build) sees the same file;
# configuring fails when its macros, or the version in the footer of the
# manual page vrn(1), differ from the project version. An edit of either file
# configures again.
set(VRN_VERSION_HEADER ${PROJECT_SOURCE_DIR}/include/vrnwex_version.h)
set(VRN_MAN_PAGE ${PROJECT_SOURCE_DIR}/tools/vrn/vrn.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VRN_VERSION_HEADER}
                                                                ${VRN_MAN_PAGE})
file(STRINGS ${VRN_VERSION_HEADER} vrn_version_lines
     REGEX "^#define VRNWEX_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
set(vrn_version_expected
  "MAJOR ${PROJECT_VERSION_MAJOR}" "MINOR ${PROJECT_VERSION_MINOR}"
  "PATCH ${PROJECT_VERSION_PATCH}" "STRING \"${PROJECT_VERSION}\"")
foreach(expected IN LISTS vrn_version_expected)
  if(NOT "#define VRNWEX_VERSION_${expected}" IN_LIST vrn_version_lines)
    message(FATAL_ERROR "include/vrnwex_version.h does not define VRNWEX_VERSION_${expected} "
                        "(project version ${PROJECT_VERSION})")
  endif()
endforeach()
file(STRINGS ${VRN_MAN_PAGE} vrn_man_title REGEX "^\\.TH ")
if(NOT vrn_man_title MATCHES " \"vrnwex ${PROJECT_VERSION}\" ")
  message(FATAL_ERROR "tools/vrn/vrn.1 (${vrn_man_title}) is not for version ${PROJECT_VERSION}")
endif()
