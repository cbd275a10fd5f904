// The few things the watch needs of the world, and nothing else: a connection to the
// service manager, the watched service opened by name, its status queried, a start
// asked for, a notice of its next stop or deletion asked for, handles closed; whether
// an installation runs; the time. One implementation, over the Win32 calls
// (watch_world_win32.cc), which the native build runs on the stand-in and the
// contract suite holds to Wine. Every function gives its failure as the platform's
// error code, 0 for success, so that the watch's policy reads no last error.
// Monitor thread only.
#ifndef NVXCHECK_MONITOR_WATCH_WORLD_H_
#define NVXCHECK_MONITOR_WATCH_WORLD_H_

#include "platform/win32_api.h"

// Connects to the service manager of this machine, with the right to look services
// up (SC_MANAGER_ENUMERATE_SERVICE); `*manager` is null on failure.
DWORD world_connect(SC_HANDLE* manager);

// Opens the service `name` through `manager` with GENERIC_READ | GENERIC_EXECUTE,
// which admits the status query, the start request, the notice and reading its
// configuration; `*service` is null on failure.
DWORD world_open(SC_HANDLE manager, const char* name, SC_HANDLE* service);

// Queries the status of `service`.
DWORD world_query(SC_HANDLE service, SERVICE_STATUS* status);

// Asks for `service` to be started, with no arguments. Returns when the service
// manager has answered, which may take as long as the manager waits for the
// service's process to connect.
DWORD world_start(SC_HANDLE service);

// Asks for one call of `callback`, with `buffer`, at the next stop or deletion of
// `service`, in an alertable wait of this thread. `buffer` must stay untouched until
// the callback has run or the handle is closed. ERROR_PROC_NOT_FOUND where the
// platform has no such call.
DWORD world_ask_notice(SC_HANDLE service, SERVICE_NOTIFYW* buffer,
                       PFN_SC_NOTIFY_CALLBACK callback);

// Closes a handle of world_connect or world_open; nothing for null. A registration
// not yet told is cancelled; a callback already queued still runs.
void world_close(SC_HANDLE handle);

// The mutex Windows Installer holds while an installation runs its changes, named in
// the global name space, which a service and an installer in any session share.
inline constexpr char kInstallerMutexName[] = "Global\\_MSIExecute";

// Whether Windows Installer runs an installation's changes: its mutex exists and its
// service, asked through `manager`, does not say that it is idle (where it gives no
// clear answer, the mutex's existence stands). Takes and waits on nothing.
bool world_installation_runs(SC_HANDLE manager);

// Milliseconds since the system started, as GetTickCount gives them: wraps every 49.7
// days. The monitor's clock (monitor_clock.h) is made from it.
DWORD world_ms_since_boot();

#endif  // NVXCHECK_MONITOR_WATCH_WORLD_H_
