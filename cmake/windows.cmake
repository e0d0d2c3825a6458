# The Windows build of VRN32 and WEX32, included by the top-level
# CMakeLists.txt once both flavors exist: the platform sources that stand on
# POSIX are swapped for their Windows versions (platform/win32_*.cc), the
# version scripts give way to the module-definition files (api/*.def, exports
# by undecorated name and fixed ordinal), and the dialog resource is linked
# into each DLL. The character classification asks the system
# (platform/win32_char_class.cc); under code page 1252 it agrees with the fixed
# table the other builds use (a test compares the two for every byte).
# Programs and DLLs land in one directory, bin/, so Wine finds the DLLs next to
# the test programs.
enable_language(RC)

set(VRN_WIN32_SOURCE_SWAPS
  platform/posix_file.cc platform/win32_file.cc
  platform/memory.cc platform/win32_memory.cc
  platform/module.cc platform/win32_module.cc
  platform/message_box.cc platform/win32_message_box.cc
  platform/dialog.cc platform/win32_dialog.cc
  platform/text_file.cc platform/win32_text_file.cc
  api/library_entry.cc api/win32_library_entry.cc)

set(VRN_WIN32_OUTPUT_DIR ${PROJECT_BINARY_DIR}/bin)

function(vrn_windows_flavor lib def_file)
  get_target_property(sources ${lib}_objects SOURCES)
  list(LENGTH VRN_WIN32_SOURCE_SWAPS count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET VRN_WIN32_SOURCE_SWAPS ${i} from)
    list(GET VRN_WIN32_SOURCE_SWAPS ${j} to)
    list(TRANSFORM sources REPLACE "^${from}$" "${to}")
  endforeach()
  list(APPEND sources platform/win32_char_class.cc)
  set_property(TARGET ${lib}_objects PROPERTY SOURCES ${sources})
  target_compile_definitions(${lib}_objects PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(${lib}_objects PUBLIC user32 kernel32 ntdll)

  # VRN32.dll: no "lib" prefix, the .def chooses the exports (so nothing is
  # exported automatically), and the run-time libraries are linked in.
  target_link_libraries(${lib} PRIVATE user32 kernel32 ntdll)
  target_sources(${lib} PRIVATE ${def_file} ${PROJECT_SOURCE_DIR}/filter/filter_dialog.rc)
  set_target_properties(${lib} PROPERTIES
    PREFIX ""
    IMPORT_PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${VRN_WIN32_OUTPUT_DIR}
    LINK_DEPENDS ${def_file}
    LINK_OPTIONS "-static;-Wl,--no-undefined;-Wl,--exclude-all-symbols;-Wl,--exclude-libs,ALL")
endfunction()

vrn_windows_flavor(VRN32 ${PROJECT_SOURCE_DIR}/api/vrn32.def)
vrn_windows_flavor(WEX32 ${PROJECT_SOURCE_DIR}/api/wex32.def)

if(VRN_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
