#include "monitor/watch_world.h"

namespace {

DWORD code_of(BOOL ok) { return ok ? ERROR_SUCCESS : GetLastError(); }

// The name of the Windows Installer service in the service manager.
const char kInstallerServiceName[] = "msiserver";

// Microsoft's own check of an installation in progress (Windows Installer 3.0 and
// later): the Windows Installer service accepts only the shutdown control while it
// runs one, and stop as well while it is idle. An installation's execute sequence
// runs inside that service, so a stopped one runs none (one about to begin has
// changed nothing yet, and its own StopServices deals with a service it finds
// running). Where the machine gives no clear answer, the mutex's existence stands:
// the service cannot be opened or queried (access denied, no such service, marked
// for deletion, a service manager gone: nothing tells the mutex is only open), or
// it is in a pending state, on its way into or out of an installation. Opened only
// here, through the monitor's own connection, and closed at once.
bool installer_service_busy(SC_HANDLE manager) {
  SC_HANDLE installer = OpenServiceA(manager, kInstallerServiceName, SERVICE_QUERY_STATUS);
  if (installer == NULL) return true;
  SERVICE_STATUS status;
  BOOL queried = QueryServiceStatus(installer, &status);
  CloseServiceHandle(installer);
  if (!queried) return true;
  if (status.dwCurrentState == SERVICE_STOPPED) return false;
  if (status.dwCurrentState == SERVICE_RUNNING) {
    return status.dwControlsAccepted == SERVICE_ACCEPT_SHUTDOWN;
  }
  return true;
}

}  // namespace

DWORD world_connect(SC_HANDLE* manager) {
  *manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
  return *manager != NULL ? ERROR_SUCCESS : GetLastError();
}

DWORD world_open(SC_HANDLE manager, const char* name, SC_HANDLE* service) {
  *service = OpenServiceA(manager, name, GENERIC_READ | GENERIC_EXECUTE);
  return *service != NULL ? ERROR_SUCCESS : GetLastError();
}

DWORD world_query(SC_HANDLE service, SERVICE_STATUS* status) {
  return code_of(QueryServiceStatus(service, status));
}

DWORD world_start(SC_HANDLE service) { return code_of(StartServiceA(service, 0, NULL)); }

DWORD world_ask_notice(SC_HANDLE service, SERVICE_NOTIFYW* buffer,
                       PFN_SC_NOTIFY_CALLBACK callback) {
  buffer->dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  buffer->pfnNotifyCallback = callback;
  return NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_DELETE_PENDING,
                                    buffer);
}

void world_close(SC_HANDLE handle) {
  if (handle != NULL) CloseServiceHandle(handle);
}

// The mutex is only a first sign: Windows Installer sets it while an execute sequence
// runs, but the idle service may keep the object open afterwards. Nothing here takes
// or waits on the mutex: a probe that took it could make an installation that starts
// in that moment fail with 1618. A lookup that fails otherwise keeps nothing stopped;
// access denied means the mutex is there.
bool world_installation_runs(SC_HANDLE manager) {
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kInstallerMutexName);
  if (mutex == NULL) {
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  } else {
    // Held open, the handle would keep the mutex, and with it the first sign of an
    // installation, after the installer has let go of it.
    CloseHandle(mutex);
  }
  return installer_service_busy(manager);
}

DWORD world_ms_since_boot() { return GetTickCount(); }
