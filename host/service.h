// The running service: the service main the dispatcher calls, the control handler,
// the one function that reports status to the service control manager, and the
// process-wide state they share.
#ifndef NVXCHECK_HOST_SERVICE_H_
#define NVXCHECK_HOST_SERVICE_H_

#include "platform/win32_api.h"

// The record every status report sends; dwCurrentState is the recorded state.
extern SERVICE_STATUS service_status;
// Null until the control handler is registered; no report is sent while null.
extern SERVICE_STATUS_HANDLE status_handle;
// The stop event: signalled by the stop control and by every error report, closed
// and forgotten by the service main's clean-up. Guarded by the status lock.
extern HANDLE hServDoneEvent;
// The monitor thread, set before running is first reported. Guarded by the status
// lock.
extern HANDLE monitor_thread;
// The error code of the last logged failure; the exit code of the stopped report.
extern DWORD last_error;

// Prepares the lock that serialises status reports and the stop event. Called once
// by the process entry before anything else; later calls do nothing.
void host_init();

// Serialises status reports, updates of service_status and the use of
// hServDoneEvent across the control handler and the service main (recursive).
void lock_status();
void unlock_status();

// The service main: registers the handler, reports start-up, starts the monitor,
// waits for the stop event and reports stopped with last_error. When no stopped
// report could be sent, it ends the process with last_error as its exit code
// instead of returning. Arguments ignored.
VOID WINAPI service_main(DWORD argc, LPSTR* argv);

// Answers one control from the SCM: stop, pause, continue, or anything else.
VOID WINAPI control_handler(DWORD control);

// Sends one status report. On failure logs "SetServiceStatus", which also stops the
// service. Returns the result of SetServiceStatus. While status_handle is null it
// sends, records and logs nothing, and returns FALSE with ERROR_INVALID_HANDLE.
BOOL reportstatustoscmgr(DWORD state, DWORD win32_exit_code, DWORD checkpoint,
                         DWORD wait_hint);

// Signals the stop event, when it exists, so that the service main stops. If the
// signal fails, logs "SetEvent", records its code in last_error, ends the monitor
// (monitor_end) and reports stopped with the code itself; when that report fails
// too, ends the process with the code.
void signal_stop();

#endif  // NVXCHECK_HOST_SERVICE_H_
