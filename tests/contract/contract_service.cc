/*
 * Runs a small service process whose mode string decides what it reports and when.
 * contract_service_main resets the shared state and hands service_main to the dispatcher;
 * service_main registers the handler, makes the first report and, in most modes, waits on
 * stop_event. On a stop the handler usually reports stop pending and sets that event, and
 * service_main then reports stopped. Both threads write one status record under one lock, and the
 * bits gathered in `saw` go out through its exit code fields.
 */
#include "tests/contract/contract_service.h"

#include <string.h>

namespace {

// The Win32 service-type bit of a kernel driver.
const DWORD kKernelDriver = 0x1;
// An accepted-control bit the platform does not define.
const DWORD kUnknownAccept = 0x80000000u;

// Points into the caller's argv without a copy, so that string must last as long as the process.
const char* mode = "";
// Set only on the thread that calls the dispatcher; any other thread reads its own copy, false.
thread_local bool on_dispatcher_thread = false;

// The handler runs on the dispatcher's thread and the service main on its own; both
// report, so the record is guarded.
CRITICAL_SECTION lock;
SERVICE_STATUS_HANDLE status_handle = NULL;
SERVICE_STATUS status;
HANDLE stop_event = NULL;
DWORD saw = 0;

// A mode no test matches gets the default behaviour: running, accepting stop only, then stopped
// with kStoppedExitCode.
bool is(const char* name) { return strcmp(mode, name) == 0; }

BOOL report(DWORD state, DWORD accepted, DWORD exit_code = 0, DWORD checkpoint = 0,
            DWORD wait_hint = 0, DWORD specific_exit_code = 0) {
  // The lock covers the send as well as the writes, so reports reach the manager in the order the
  // record was changed.
  EnterCriticalSection(&lock);
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = accepted;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = specific_exit_code;
  status.dwCheckPoint = checkpoint;
  status.dwWaitHint = wait_hint;
  BOOL sent = SetServiceStatus(status_handle, &status);
  LeaveCriticalSection(&lock);
  return sent;
}

// State, accepted controls and checkpoint stay as last reported; only the exit codes change. A
// handler on the dispatcher's thread and a service main on its own give 1 | 2 = 3, and 7 once the
// service main has returned.
void restate_with_what_was_seen() {
  EnterCriticalSection(&lock);
  if (on_dispatcher_thread) saw |= kSawHandlerOnDispatcherThread;
  status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = saw;
  SetServiceStatus(status_handle, &status);
  LeaveCriticalSection(&lock);
}

VOID WINAPI handler(DWORD control) {
  const DWORD kAll = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  if (control == SERVICE_CONTROL_STOP) {
    if (is(kModeExits)) ExitProcess(kExitProcessCode);
    // No service main is left to answer stop_event in these modes, so the handler reports stopped
    // itself.
    if (is(kModeMainReturns) || is(kModeStopsInHandler)) {
      report(SERVICE_STOPPED, 0);
      return;
    }
    // Reported before the event is set; the other way round, service_main's stopped could be
    // overwritten by a late stop pending.
    report(SERVICE_STOP_PENDING, 0, 0, 1, 3000);
    SetEvent(stop_event);
  } else if (control == SERVICE_CONTROL_PAUSE) {
    report(SERVICE_PAUSED, kAll);
  } else if (control == SERVICE_CONTROL_CONTINUE) {
    report(SERVICE_RUNNING, kAll);
  } else {
    restate_with_what_was_seen();
  }
}

// A malformed first report, then stopped with what SetServiceStatus said to it.
void report_malformed() {
  // A valid start pending report with checkpoint 1 and wait hint 3000, in which the mode spoils a
  // single field. It is sent directly, leaving the shared record alone.
  SERVICE_STATUS bad = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 1, 3000};
  // SERVICE_PAUSED is 7, the highest state, so this is 8.
  if (is(kModeBadState)) bad.dwCurrentState = SERVICE_PAUSED + 1;
  if (is(kModeBadType)) bad.dwServiceType = kKernelDriver;
  if (is(kModeBadAccepts)) bad.dwControlsAccepted = kUnknownAccept;
  DWORD error = SetServiceStatus(status_handle, &bad) ? 0 : GetLastError();
  report(SERVICE_STOPPED, 0, error);
}

VOID WINAPI service_main(DWORD argc, LPSTR* argv) {
  (void)argc;
  (void)argv;
  // Written without the lock because the handler, which also changes `saw`, is registered only
  // further down.
  if (!on_dispatcher_thread) saw |= kSawServiceMainOnItsOwnThread;
  if (is(kModeHoldsFirstReport)) {
    // Opens the event if the suite has already made it, else creates it unset. It is manual-reset,
    // so it stays set once released.
    HANDLE release = CreateEventA(NULL, TRUE, FALSE, kReleaseEventName);
    if (release != NULL) WaitForSingleObject(release, INFINITE);
  }
  status_handle = RegisterServiceCtrlHandlerA("NvxContract", handler);
  if (status_handle == NULL) return;
  const DWORD kAll = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  if (is(kModeBadState) || is(kModeBadType) || is(kModeBadAccepts)) {
    report_malformed();
    return;
  }
  if (is(kModePends)) {
    report(SERVICE_START_PENDING, SERVICE_ACCEPT_STOP, 0, 1, 3000);
  } else {
    // Pause and continue are accepted in two modes only. kModeAcceptsStop is tested nowhere and
    // gets its behaviour from the other branch.
    report(SERVICE_RUNNING,
           is(kModeRuns) || is(kModeHoldsFirstReport) ? kAll : SERVICE_ACCEPT_STOP);
  }
  if (is(kModeMainReturns)) {
    EnterCriticalSection(&lock);
    saw |= kSawServiceMainReturned;
    LeaveCriticalSection(&lock);
    return;
  }
  WaitForSingleObject(stop_event, INFINITE);
  if (is(kModeStopsInHandler) || is(kModeExits)) return;  // never set for them
  if (is(kModeHoldsStop)) {
    HANDLE release = CreateEventA(NULL, TRUE, FALSE, kReleaseEventName);
    if (release != NULL) WaitForSingleObject(release, INFINITE);
  }
  if (is(kModeFailsOnStop)) {
    report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 0, 0, kSpecificExitCode);
  } else {
    report(SERVICE_STOPPED, 0, kStoppedExitCode);
  }
}

}  // namespace

int contract_service_main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "";
  on_dispatcher_thread = true;
  // The globals survive from one simulated process to the next in the native build, so each run
  // starts by clearing them.
  status_handle = NULL;
  status = SERVICE_STATUS();
  saw = 0;
  // Once: in the native build one test program runs many of these processes.
  static bool lock_made = false;
  if (!lock_made) InitializeCriticalSection(&lock);
  lock_made = true;
  if (is(kModeNeverConnects)) {
    Sleep(INFINITE);
    return 0;
  }
  // Must exist before the dispatcher starts service_main, which waits on it.
  stop_event = CreateEventA(NULL, TRUE, FALSE, NULL);
  char name[] = "NvxContractTable";
  // The null entry ends the table. For an own-process service the manager ignores the name given
  // here, so it need not match the installed one.
  SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {NULL, NULL}};
  return StartServiceCtrlDispatcherA(table) ? 0 : (int)GetLastError();
}
