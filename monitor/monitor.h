// The monitor: the thread that keeps the watched service "Norvaxis" running, and
// the pause gate through which the service's pause and continue hold it.
#ifndef NVXCHECK_MONITOR_MONITOR_H_
#define NVXCHECK_MONITOR_MONITOR_H_

#include "platform/win32_api.h"

// The check cycle, in milliseconds: from the end of one check to the next, and the
// least time between two start requests.
const DWORD kCheckCycleMs = 15000;
// Stack size requested for the monitor thread.
const SIZE_T kMonitorStackSize = 4096;

// Opens the gate and starts the monitor thread at norvaxischeck_main. Returns the
// thread's handle, or null with the platform's last error set and, when
// `failed_call` is not null, the operation that failed ("CreateEvent" for the gate
// or the end event, "CreateThread") stored there.
HANDLE start_monitor_thread(const char** failed_call);

// Closes the gate: no check starts, and no start request begins, until
// monitor_resume. A check already under way completes, without a start request
// unless one had begun (monitor_start_returned tells when it has returned), and the
// wait between checks runs on, so that a wait that ran out while paused (at its time,
// or early for a stop with an error) leads to a check right after resume. False,
// with the last error set, when the gate could not be closed.
BOOL monitor_pause();
// Opens the gate again. False, with the last error set, when it stays closed.
BOOL monitor_resume();

// Waits up to `bound_ms` for a start request under way to return: true when none is
// (at once, as a rule), false when the bound ran out first. After monitor_pause or
// monitor_tell_end no new one begins, so that a caller that reports paused or stopped
// once this is true reports it after the monitor's last start request. Any thread
// but the monitor's.
bool monitor_start_returned(DWORD bound_ms);

// Tells the monitor thread `thread` (from start_monitor_thread) that the service
// ends, waits for a start request under way to return, calling `still_starting`
// (when not null) every two seconds meanwhile, for the caller to say that its stop is
// still pending, then waits a moment for the thread to let go of its handles (a
// notice asked for on them would outlive the process on some service managers).
// Called by the service main on its way out, or by what reports stopped in its place;
// a second call only finds the thread ended. Nothing when `thread` is null.
void monitor_end(HANDLE thread, void (*still_starting)());
// Tells the monitor thread that the service ends, without waiting: no start request
// begins from now on, and it lets go of its handles as soon as its current step is
// done. Any thread, any number of times; nothing before start_monitor_thread has
// succeeded.
void monitor_tell_end();

// The thread's entry: checks the watched service at once and every cycle, and asks
// for it to be started whenever it is not running; a stop with an error, where the
// platform gives notice of it, is checked at once, though start requests stay a
// cycle apart. Whatever cannot be opened, or is lost or marked for deletion, is
// looked up again at every check; an entry released for its deletion, or found
// missing, takes its outage and its wait for an installation with it. The watched
// service's handle is held only while a notice of its deletion is asked for. A start
// request refused because the system shuts down (ERROR_SHUTDOWN_IN_PROGRESS) is
// recorded nowhere, and the next check asks again.
// Returns, its handles closed, only once monitor_end is called. The argument is not
// read.
DWORD WINAPI norvaxischeck_main(LPVOID argument);

#endif  // NVXCHECK_MONITOR_MONITOR_H_
