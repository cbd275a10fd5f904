# Windows build: the console product, 32-bit or 64-bit by the toolchain file
# (cmake/toolchains/), linked statically against the system's own DLLs, and the
# programs that test it under Wine.
add_link_options(-static -static-libgcc -static-libstdc++)
# The test programs that need GoogleTest are built by nested builds with the
# posix-thread compiler of the same architecture.
set(NVX_POSIX_TOOLCHAIN
    ${CMAKE_SOURCE_DIR}/cmake/toolchains/mingw-${CMAKE_SYSTEM_PROCESSOR}-posix.cmake)

add_executable(nvxcheck host/main.cc ${NVX_LOGIC_SOURCES} platform/first_use_win32.cc
  host/version.rc)
# No time stamp in the PE header, so that two builds of one commit give the same
# bytes; nothing else in the image (the resources included) carries a time.
target_link_options(nvxcheck PRIVATE -s -Wl,--no-insert-timestamp)

# The message table that Event Viewer renders nvxcheck's events with, compiled from
# host/messages.mc and linked through the version resource script.
find_program(NVX_WINDMC NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-windmc windmc REQUIRED)
set(NVX_MESSAGES_DIR ${CMAKE_CURRENT_BINARY_DIR}/messages)
add_custom_command(
  OUTPUT ${NVX_MESSAGES_DIR}/messages.rc ${NVX_MESSAGES_DIR}/MSG00409.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NVX_MESSAGES_DIR}
  COMMAND ${NVX_WINDMC} -r ${NVX_MESSAGES_DIR} -h ${NVX_MESSAGES_DIR}
          ${CMAKE_SOURCE_DIR}/host/messages.mc
  DEPENDS ${CMAKE_SOURCE_DIR}/host/messages.mc
  VERBATIM)
set_source_files_properties(host/version.rc PROPERTIES
  OBJECT_DEPENDS "${NVX_MESSAGES_DIR}/messages.rc;${NVX_MESSAGES_DIR}/MSG00409.bin")
target_include_directories(nvxcheck PRIVATE ${NVX_MESSAGES_DIR})
# USER32 (and every call bound at first use) is bound at run time by
# platform/first_use_win32.cc, never imported.
target_link_libraries(nvxcheck PRIVATE advapi32)

# The custom action of the installer packages (installer/package_action_dll.cc),
# carried in their Binary table. Linked statically like nvxcheck.exe, so that it needs
# nothing of the machine but the system's DLLs and msi.dll, which loads it. Its one
# export goes undecorated (--kill-at), as Windows Installer looks it up by name.
add_library(nvxcheck_setup SHARED installer/package_action_dll.cc ${NVX_PACKAGE_ACTION_SOURCES})
set_target_properties(nvxcheck_setup PROPERTIES PREFIX "")
target_link_options(nvxcheck_setup PRIVATE -s -Wl,--no-insert-timestamp -Wl,--kill-at)
target_link_libraries(nvxcheck_setup PRIVATE msi advapi32)

add_subdirectory(bench)
add_subdirectory(tests/contract)

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/CMakeLists.txt)
  add_subdirectory(tests/e2e)
endif()
