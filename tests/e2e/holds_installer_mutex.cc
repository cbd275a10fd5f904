// Holds the mutex Windows Installer holds while an installation runs its changes,
// for as long as a file exists, as an installation would for as long as it runs:
//   holds_installer_mutex.exe FILE
// It ends once FILE is gone, and at the latest after five minutes, so that a test
// that fails never leaves it holding. Exit status 0 when it held the mutex, 1 when it
// could not create it or it already existed.
#include <windows.h>

#include <cstdio>

#include "monitor/installer_wait.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: holds_installer_mutex FILE\n");
    return 2;
  }
  HANDLE mutex = CreateMutexA(nullptr, TRUE, kInstallerMutexName);
  if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "holds_installer_mutex: %s: error %lu\n", kInstallerMutexName, GetLastError());
    return 1;
  }
  const DWORD kLongestMs = 5 * 60 * 1000;
  const DWORD began = GetTickCount();
  while (GetFileAttributesA(argv[1]) != INVALID_FILE_ATTRIBUTES && GetTickCount() - began < kLongestMs) {
    Sleep(20);
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}
