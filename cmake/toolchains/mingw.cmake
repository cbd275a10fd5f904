# What Debian's mingw-w64 toolchains have in common, for the target triplet that the
# including file sets in NVX_MINGW_TRIPLET (i686-w64-mingw32, x86_64-w64-mingw32) and
# the processor in CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${NVX_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NVX_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${NVX_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NVX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
