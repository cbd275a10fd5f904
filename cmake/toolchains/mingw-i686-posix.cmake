# The 32-bit toolchain with the posix thread model, which GoogleTest needs
# (std::mutex); the test programs are linked -static, so they need no winpthread DLL.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER ${NVX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NVX_MINGW_TRIPLET}-g++-posix)
