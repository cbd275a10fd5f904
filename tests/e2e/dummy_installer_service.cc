// Stands in for the Windows Installer service ("msiserver") in the tests' Wine
// machine, whose own msiexec runs installations in its own process, never through
// that service. It reports what Microsoft documents of the real one:
//   dummy_installer_service.exe FILE
// Running, it accepts only SERVICE_ACCEPT_SHUTDOWN for as long as FILE exists, as the
// real service while it runs an installation, and SERVICE_ACCEPT_STOP |
// SERVICE_ACCEPT_SHUTDOWN otherwise, as the idle one; it looks for FILE every 20 ms
// and reports each change. A stop ends it, as does an hour's run, so that a test
// that fails never leaves it running for long.
#include <windows.h>

#include <cstdio>

namespace {

const char kName[] = "msiserver";
const char* g_busy_flag = nullptr;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
HANDLE g_stop_requested = nullptr;
CRITICAL_SECTION g_lock;
SERVICE_STATUS g_status;

void Report(DWORD state, DWORD accepted) {
  EnterCriticalSection(&g_lock);
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = accepted;
  g_status.dwWin32ExitCode = NO_ERROR;
  SetServiceStatus(g_status_handle, &g_status);
  LeaveCriticalSection(&g_lock);
}

DWORD Accepted() {
  return GetFileAttributesA(g_busy_flag) != INVALID_FILE_ATTRIBUTES
             ? SERVICE_ACCEPT_SHUTDOWN
             : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
}

void WINAPI Handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    SetEvent(g_stop_requested);
  } else if (control == SERVICE_CONTROL_INTERROGATE) {
    EnterCriticalSection(&g_lock);
    SetServiceStatus(g_status_handle, &g_status);
    LeaveCriticalSection(&g_lock);
  }
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  g_status_handle = RegisterServiceCtrlHandlerA(kName, Handler);
  if (!g_status_handle) return;
  DWORD accepted = Accepted();
  Report(SERVICE_RUNNING, accepted);
  const DWORD kLongestMs = 60 * 60 * 1000;
  const DWORD began = GetTickCount();
  while (WaitForSingleObject(g_stop_requested, 20) == WAIT_TIMEOUT && GetTickCount() - began < kLongestMs) {
    const DWORD now = Accepted();
    if (now != accepted) Report(SERVICE_RUNNING, accepted = now);
  }
  Report(SERVICE_STOP_PENDING, 0);
  Report(SERVICE_STOPPED, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dummy_installer_service FILE\n");
    return 2;
  }
  g_busy_flag = argv[1];
  InitializeCriticalSection(&g_lock);
  g_stop_requested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kName), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    std::fprintf(stderr, "dummy_installer_service: runs only as a service (error %lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
