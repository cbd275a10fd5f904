// Holds a handle to a service entry for as long as a file exists, as the Services
// console or a monitoring agent holds one for as long as it shows the service:
//   holds_service_handle.exe NAME FILE
// The service manager deletes a removed entry only once every handle to it is closed.
// It writes FILE.open once it holds the handle, ends once FILE is gone, and at the
// latest after five minutes, so that a test that fails never leaves it holding. Exit
// status 0 when it held the handle, 1 when the entry could not be opened.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: holds_service_handle NAME FILE\n");
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceA(manager, argv[1], SERVICE_QUERY_STATUS) : nullptr;
  if (service == nullptr) {
    std::fprintf(stderr, "holds_service_handle: %s: error %lu\n", argv[1], GetLastError());
    if (manager) CloseServiceHandle(manager);
    return 1;
  }
  const std::string open = std::string(argv[2]) + ".open";
  HANDLE marker = CreateFileA(open.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  const DWORD kLongestMs = 5 * 60 * 1000;
  const DWORD began = GetTickCount();
  while (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES && GetTickCount() - began < kLongestMs) {
    Sleep(20);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}
