# Windows build: the 32-bit console product, linked statically against the system's
# own DLLs, and the programs that test it under Wine.
add_link_options(-static -static-libgcc -static-libstdc++)

add_executable(nvxcheck host/main.cc ${NVX_LOGIC_SOURCES} platform/user32_lazy_win32.cc
  host/version.rc)
target_link_options(nvxcheck PRIVATE -s)
# USER32 is bound at run time by platform/user32_lazy_win32.cc, never imported.
target_link_libraries(nvxcheck PRIVATE advapi32)

add_subdirectory(bench)

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/CMakeLists.txt)
  add_subdirectory(tests/e2e)
endif()
