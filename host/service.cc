#include "host/service.h"

#include "common/event_log.h"
#include "common/names.h"
#include "host/stop_on_failure.h"
#include "host/trace.h"
#include "monitor/monitor.h"

SERVICE_STATUS service_status;
SERVICE_STATUS_HANDLE status_handle = NULL;
HANDLE hServDoneEvent = NULL;
HANDLE monitor_thread = NULL;
DWORD last_error = 0;

namespace {

CRITICAL_SECTION status_lock;
bool host_initialised = false;

const DWORD kAcceptedControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;

// The wait hint of a stop or pause pending, and how often it is said again, with a
// higher checkpoint, while a start request of the monitor's holds the report of the
// state reached: well within the hint, as the service manager asks.
const DWORD kPendingHintMs = 3000;
const DWORD kPendingReportMs = 2000;
// The checkpoint of the last stop pending report.
DWORD stop_checkpoint = 0;

}  // namespace

void host_init() {
  if (host_initialised) return;
  InitializeCriticalSection(&status_lock);
  host_initialised = true;
}

void lock_status() { EnterCriticalSection(&status_lock); }
void unlock_status() { LeaveCriticalSection(&status_lock); }

namespace {

// The one place that sends status. A failure is logged, and so stops the service,
// unless the caller is already reporting a failure of its own. Without a handler
// there is no one to report to: nothing is sent, recorded or logged.
BOOL send_status(DWORD state, DWORD win32_exit_code, DWORD checkpoint, DWORD wait_hint,
                 bool log_failure) {
  lock_status();
  if (status_handle == NULL) {
    unlock_status();
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  service_status.dwWin32ExitCode = win32_exit_code;
  service_status.dwCurrentState = state;
  service_status.dwControlsAccepted =
      state == SERVICE_START_PENDING ? 0 : kAcceptedControls;
  service_status.dwCheckPoint = checkpoint;
  service_status.dwWaitHint = wait_hint;
  BOOL ok = SetServiceStatus(status_handle, &service_status);
  if (!ok && log_failure) log_service_error("SetServiceStatus");
  unlock_status();
  return ok;
}

}  // namespace

BOOL reportstatustoscmgr(DWORD state, DWORD win32_exit_code, DWORD checkpoint,
                         DWORD wait_hint) {
  return send_status(state, win32_exit_code, checkpoint, wait_hint, true);
}

namespace {

// The monitor's start request under way still holds the stopped report.
void stop_still_pending() {
  lock_status();
  reportstatustoscmgr(SERVICE_STOP_PENDING, 0, ++stop_checkpoint, kPendingHintMs);
  unlock_status();
}

}  // namespace

void signal_stop() {
  lock_status();
  if (hServDoneEvent != NULL && !SetEvent(hServDoneEvent)) {
    // The service main would wait for ever. Reporting stopped from here ends the
    // service all the same; a failure of that report is not logged, since logging
    // would only come back here. Without it the dispatcher would never return, so
    // the process ends with the code, as the service main's clean-up does.
    DWORD code = GetLastError();
    last_error = code;
    write_error_event(code, "SetEvent");
    // This report stands in for the service main's, which the wait it cannot leave
    // keeps from it: the monitor lets go of the watched service first here too, or
    // it could send a start request after the manager has heard that nvxcheck
    // stopped. The monitor takes no status lock.
    monitor_end(monitor_thread, stop_still_pending);
    if (!send_status(SERVICE_STOPPED, last_error, 0, 0, false)) ExitProcess(last_error);
  }
  unlock_status();
}

VOID WINAPI control_handler(DWORD control) {
  // The decision and its report are one step, so a report from the service main
  // cannot slip between them and change the recorded state under the handler.
  lock_status();
  DWORD recorded = service_status.dwCurrentState;
  if (recorded == SERVICE_STOPPED ||
      (recorded == SERVICE_STOP_PENDING && control != SERVICE_CONTROL_STOP)) {
    // The service is ending, on its own after a failure as a rule, and the control
    // was sent before the manager learnt it. Restating running now would undo the
    // stopped report and its exit code.
    unlock_status();
    return;
  }
  if (control == SERVICE_CONTROL_STOP) {
    trace("Stopping Norvaxis Check...");
    stop_checkpoint = 1;
    reportstatustoscmgr(SERVICE_STOP_PENDING, 0, stop_checkpoint, kPendingHintMs);
    trace("\nNorvaxis Check Service stopping...\n\n");
    signal_stop();
    // The stopped report waits for the monitor to let go of the watched service, so
    // the monitor hears of the stop here, as the service main wakes, not from the
    // service main once it has woken: one thread's wake-up less before the report.
    monitor_tell_end();
  } else if (control == SERVICE_CONTROL_PAUSE && recorded == SERVICE_RUNNING) {
    DWORD state = SERVICE_PAUSED;
    if (!monitor_pause()) {
      write_error_event(GetLastError(), "ResetEvent");
      state = SERVICE_RUNNING;
    } else {
      // A paused nvxcheck does nothing: paused is reported once the monitor's start
      // request under way, if any, has returned, and no new one begins.
      // Pause pending is said at once, then again every two seconds meanwhile.
      for (DWORD checkpoint = 1; !monitor_start_returned(checkpoint == 1 ? 0 : kPendingReportMs);
           ++checkpoint) {
        reportstatustoscmgr(SERVICE_PAUSE_PENDING, 0, checkpoint, kPendingHintMs);
      }
    }
    trace("Pausing Norvaxis Check...");
    reportstatustoscmgr(state, 0, 0, 0);
  } else if (control == SERVICE_CONTROL_CONTINUE && recorded == SERVICE_PAUSED) {
    DWORD state = SERVICE_RUNNING;
    if (!monitor_resume()) {
      write_error_event(GetLastError(), "SetEvent");
      state = SERVICE_PAUSED;
    }
    trace("Resuming Norvaxis Check...");
    reportstatustoscmgr(state, 0, 0, 0);
  } else {
    // Anything else only restates the state: a paused service stays paused, so
    // that a later continue still finds it paused and resumes the monitor.
    reportstatustoscmgr(recorded == SERVICE_PAUSED ? SERVICE_PAUSED : SERVICE_RUNNING,
                        0, 0, 0);
  }
  unlock_status();
}

namespace {

// Reports the start-up, starts the monitor and waits for the stop event. Returns
// early when a step fails; the caller's clean-up reports stopped either way.
void start_and_wait() {
  trace("report status...");
  if (!reportstatustoscmgr(SERVICE_START_PENDING, 0, 1, 3000)) return;

  trace("create event...");
  // A failure from here on is logged, so that the stopped report carries its code
  // and the event log says what went wrong.
  HANDLE done = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (done == NULL) {
    log_service_error("CreateEvent");
    return;
  }
  lock_status();
  hServDoneEvent = done;
  unlock_status();

  trace("reportstatustoscmgr...");
  if (!reportstatustoscmgr(SERVICE_START_PENDING, 0, 2, 5000)) return;

  trace("Starting norvaxischeck_main thread...");
  const char* failed_call = "CreateThread";
  HANDLE thread = start_monitor_thread(&failed_call);
  // Read by a stopped report the handler makes, under the lock.
  lock_status();
  monitor_thread = thread;
  unlock_status();
  if (thread == NULL) {
    log_service_error(failed_call);
    return;
  }

  trace("reportstatustoSCMGR2...");
  if (!reportstatustoscmgr(SERVICE_RUNNING, 0, 0, 0)) return;

  trace("waitforsingleobject...");
  // Closed only by this thread, after the wait, so the handle stays valid here. A
  // wait that fails is no stop request: the service ends with its error code.
  if (WaitForSingleObject(done, INFINITE) == WAIT_FAILED) {
    log_service_error("WaitForSingleObject");
  }
  trace("hServDoneEvent signal given main...");
}

}  // namespace

VOID WINAPI service_main(DWORD argc, LPSTR* argv) {
  (void)argc;
  (void)argv;
  trace("registering Service...");
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA(kServiceName, control_handler);
  if (handle != NULL) {
    // An interrogation may already arrive on the dispatcher's thread, and the
    // handler reads the handle under the lock.
    lock_status();
    status_handle = handle;
    service_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    service_status.dwServiceSpecificExitCode = 0;
    unlock_status();
    start_and_wait();
  }

  // The monitor lets go of the watched service before the service manager hears
  // that this one has stopped, on every way here once it has started: the stop, a
  // failed report or wait after its start. A start request under way is waited for,
  // stop pending said again meanwhile, so that none follows the stopped report.
  monitor_end(monitor_thread, stop_still_pending);
  // The one way out: forget the stop event, so that no later report signals a
  // closed handle, then report stopped (which, without a handler, sends nothing).
  lock_status();
  if (hServDoneEvent != NULL) {
    CloseHandle(hServDoneEvent);
    hServDoneEvent = NULL;
  }
  BOOL stopped = reportstatustoscmgr(SERVICE_STOPPED, last_error, 0, 0);
  DWORD code = last_error;
  unlock_status();
  // The dispatcher returns only once a stopped report has got through; without one
  // (no handler, or the report failed) it would keep the process for ever.
  if (!stopped) ExitProcess(code);
}
