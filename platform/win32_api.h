// The Win32 subset that nvxcheck calls, by its ANSI names. The Windows build takes
// it from the system headers; the native build from the in-memory stand-in, which
// declares the same names with the same shapes.
#ifndef NVXCHECK_PLATFORM_WIN32_API_H_
#define NVXCHECK_PLATFORM_WIN32_API_H_

#if defined(_WIN32)
#include <windows.h>
// GetNamedSecurityInfoA, which windows.h leaves out; it needs windows.h first.
#include <aclapi.h>
#else
#include "tests/standin/standin_win32.h"
#endif

#endif  // NVXCHECK_PLATFORM_WIN32_API_H_
