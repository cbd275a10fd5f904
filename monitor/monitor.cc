#include "monitor/monitor.h"

#include <stdio.h>

#include "common/names.h"
#include "monitor/delayed_start.h"
#include "monitor/installer_wait.h"
#include "monitor/monitor_clock.h"
#include "monitor/start_config.h"
#include "monitor/stop_notice.h"
#include "monitor/stuck_pending.h"
#include "monitor/watch_events.h"

namespace {

// Signalled while the monitor may check; manual reset, so it holds either way.
HANDLE run_gate = NULL;
// Signalled when the service ends: the monitor lets go of what it holds and returns.
HANDLE end_event = NULL;
// How long the service's end waits for the monitor to let go: a check under way may
// sit in a start request that the manager holds for long.
const DWORD kEndBoundMs = 2000;

// The connection to the watched service, opened at the first check and again at
// any check after it was lost or released.
SC_HANDLE scm = NULL;
SC_HANDLE service = NULL;
// record_watch_begins has been told of the handle now open.
bool watch_begun = false;
// The handle was released since the watch last began: a handle opened now may lead
// to the same entry, still marked, so the watch begins only once a check of it has
// gone through.
bool released = false;

// A start request met ERROR_SHUTDOWN_IN_PROGRESS: the system ends every service, and
// the monitor asks for nothing more.
bool shutting_down = false;

// When the last start request was made, on the monitor's clock.
bool started_before = false;
ULONGLONG last_start = 0;
// The last start request of the entry now watched was refused, and the entry has not
// been found running since: it is stopped because its start failed.
bool start_failed = false;

// The service manager's delayed automatic start after a boot, left to it.
DelayedStart delayed_start = {};

void print_line(const char* format, const char* argument) {
  printf(format, argument);
  fflush(stdout);
}

void close_service() {
  if (service == NULL) return;
  stop_notice_forget();
  CloseServiceHandle(service);
  service = NULL;
}

void close_all() {
  close_service();
  if (scm != NULL) CloseServiceHandle(scm);
  scm = NULL;
}

// RPC_S_CALL_FAILED and RPC_S_CALL_FAILED_DNE: a call the service manager did not
// complete.
const DWORD kRpcCallFailed = 1726;
const DWORD kRpcCallFailedDne = 1727;

// Errors after which the handles lead nowhere: the service manager went away (and
// perhaps came back).
bool manager_lost(DWORD code) {
  return code == ERROR_INVALID_HANDLE || code == RPC_S_SERVER_UNAVAILABLE ||
         code == kRpcCallFailed || code == kRpcCallFailedDne;
}

// The entry that the handle led to is gone or going: its outage, its wait for an
// installation and its pending episode end with it, told by nothing more than its
// removal or absence, and whatever entry is found next begins its own. An installer
// that removes "Norvaxis" during a wait and creates it anew much later would
// otherwise meet the old wait run out, and its new entry started mid-install.
void entry_ends() {
  record_entry_gone();
  installer_wait_begin();
  stuck_pending_begin();
  start_failed = false;
  delayed_start = {};
}

// Closes the handle to a watched service marked for deletion, so that the service
// manager can remove it; the next checks look it up by name. Met again before the
// watch has begun anew, the mark is the same entry's, still there while another
// holds a handle to it: the outage such a check opened ends, and its wait goes on,
// so that it is not told of afresh at every check.
void release(const char* how) {
  close_service();
  if (released) {
    record_entry_gone();
  } else {
    entry_ends();
  }
  released = true;
  record_released(how);
}

void watch_begins(DWORD state) {
  if (watch_begun) return;
  record_watch_begins(state);
  watch_begun = true;
  released = false;
}

// Each failure's line is printed the first time it is met since the watch began.
void failed(const char* call, DWORD code, const char* line) {
  if (record_set_up_failure(call, code)) print_line("%s", line);
}

// Opens what is not open. False when the watched service could not be opened.
bool connect() {
  // Each code is taken before the print, which may change the last error.
  if (scm == NULL) {
    scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
    if (scm == NULL) {
      failed("OpenSCManager", GetLastError(), "\n Could not connect to Service Manager\n");
      return false;
    }
  }
  if (service == NULL) {
    service = OpenServiceA(scm, kWatchedServiceName, GENERIC_READ | GENERIC_EXECUTE);
    if (service == NULL) {
      DWORD code = GetLastError();
      if (manager_lost(code)) close_all();
      if (code == ERROR_SERVICE_DOES_NOT_EXIST) entry_ends();
      failed("OpenService", code, "\n Could not connect to Norvaxis Service \n");
      return false;
    }
    watch_begun = false;
  }
  return true;
}

// The line and the start request of a check that found the service not running.
// False when the answer released the handle, or told that Windows shuts down.
bool request_start() {
  print_line("%s", "\n\t Norvaxis is NOT currently running.  Starting the Service.\n");
  started_before = true;
  last_start = monitor_clock();
  DWORD refusal = StartServiceA(service, 0, NULL) ? 0 : GetLastError();
  if (refusal == ERROR_SHUTDOWN_IN_PROGRESS) {
    // Windows shuts down and ends every service: a stop then is no outage and the
    // refusal no fault, which would otherwise be logged at every restart of the
    // machine; and nothing more is worth asking.
    shutting_down = true;
    return false;
  }
  if (refusal == ERROR_SERVICE_MARKED_FOR_DELETE) {
    // Met again on an entry already released, the mark is the old entry's, whose
    // record ended with its release.
    if (!released) record_start_request(refusal);
    release("a start request was answered with error 1072");
    return false;
  }
  start_failed = refusal != 0 && refusal != ERROR_SERVICE_ALREADY_RUNNING;
  record_start_request(refusal);
  return true;
}

// A check found the service stopped, never started since boot by its status, after
// the monitor's own start request of this entry was refused. 1077's text says that
// no start has been tried since boot; but Microsoft documents no exit code for a
// start that fails before the process connects (a timeout, 1053; a missing file, 2;
// a bad image, 193), nor even that 1077 is what a service never started carries, and
// Wine's tests record only that such a start leaves the service stopped with no
// process. So such a start may leave 1077 in place. The monitor need not guess: it
// saw its own request refused, so the service is stopped because that start failed.
// Only a refusal counts, and only until the service is found running: an accepted
// start says nothing of an entry that an upgrade deletes and creates anew between two
// checks, unseen, whose 1077 is its own and must wait for the installation.
bool start_failed_as_never_started(const SERVICE_STATUS& status) {
  return start_failed && status.dwCurrentState == SERVICE_STOPPED &&
         status.dwWin32ExitCode == ERROR_SERVICE_NEVER_STARTED;
}

// One check: the status query and, when the service is not running, a start
// request. Then the next notice is asked for.
void check() {
  if (shutting_down || !connect()) return;
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service, &status)) {
    DWORD code = GetLastError();
    if (code == ERROR_SERVICE_MARKED_FOR_DELETE) {
      release("a status query was answered with error 1072");
      return;
    }
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
      close_service();
      entry_ends();
    } else if (manager_lost(code)) {
      close_all();
    } else {
      SetLastError(code);
      show_last_error();
      return;
    }
    failed("QueryServiceStatus", code, "\n Could not connect to Norvaxis Service \n");
    return;
  }
  // Found running, the entry is plainly there; one to be started is watched once
  // the start request has not met a deletion mark.
  if (!released || status.dwCurrentState == SERVICE_RUNNING) {
    watch_begins(status.dwCurrentState);
  }
  stuck_pending_check(status);
  if (status.dwCurrentState == SERVICE_RUNNING) {
    print_line("\n\tNorvaxis: %s\n", service_state_name(SERVICE_RUNNING));
    record_running();
    installer_wait_ends();
    start_failed = false;
  } else {
    // A delayed automatic start after a boot is the service manager's: no outage yet.
    bool left = delayed_start_leaves_alone(&delayed_start, GetTickCount(), status,
                                           read_start_config, service);
    if (!left) {
      record_not_running(status);
      delayed_start_tell(delayed_start);
    }
    // A clean stop during an installation waits for it; the notice asked for below
    // still brings a stop with an error to a check at once. A start of its own that
    // failed is no installer's stop.
    bool waits =
        left || (!start_failed_as_never_started(status) && installer_wait_holds(scm, status));
    if (!waits && !request_start()) return;
    // Left stopped, an entry found since a release may still be the marked one, held
    // by another program: it is watched once a start request of it has gone through.
    if (waits && released) {
      stop_notice_register(service);
      return;
    }
  }
  watch_begins(status.dwCurrentState);
  stop_notice_register(service);
}

// Acts on a notice taken between checks: a deletion releases the handle at once, and
// so does a clean stop; a stop with an error asks for a check before the regular one.
bool act_on_notices() {
  StopNotice notice;
  bool check_early = false;
  while (stop_notice_take(&notice)) {
    switch (notice) {
      case kNoticeMarkedForDelete:
        if (service != NULL) release("the service manager gave notice of its deletion");
        break;
      case kNoticeClientLagging:
        // The manager asks for a new connection and a new handle through it; the next
        // check opens both and asks again.
        close_all();
        break;
      case kNoticeStoppedWithError:
        check_early = true;
        break;
      case kNoticeStoppedCleanly:
        // Stopped on purpose, perhaps by an uninstaller that deletes the entry next: a
        // handle held until the next check would keep the deleted entry, and under Wine
        // that check's start request would even start it again. The next check looks
        // the service up by name.
        close_service();
        break;
    }
  }
  return check_early;
}

bool ending() { return WaitForSingleObject(end_event, 0) == WAIT_OBJECT_0; }

// Waits until `due` on the monitor's clock and the gate is open. A stop with an
// error brings the check forward, but never so far that two start requests come
// closer than a cycle; while paused it waits for continue. Notices are taken in
// every wait, paused or not. False when the service ends.
bool wait_for_check(ULONGLONG due) {
  bool early = false;
  for (;;) {
    if (ending()) return false;
    early = act_on_notices() || early;
    ULONGLONG now = monitor_clock();
    ULONGLONG wake = due;
    if (early) {
      ULONGLONG spaced = started_before ? last_start + kCyclePauseMs : now;
      wake = spaced > now ? spaced : now;
      if (wake > due) wake = due;
    }
    // Alertable, so that the service manager's notices run here.
    if (now < wake) {
      // Where the alertable wait fails, a plain one still hears the end (though no
      // notice), and where that fails too, a sleep keeps the cycle.
      DWORD ms = (DWORD)(wake - now);
      if (WaitForSingleObjectEx(end_event, ms, TRUE) == WAIT_FAILED &&
          WaitForSingleObject(end_event, ms) == WAIT_FAILED) {
        SleepEx(ms, TRUE);
      }
      continue;
    }
    // An open gate answers at once, once the notices queued have run. One that cannot
    // be waited on holds nothing: on with the check.
    DWORD gate = WaitForSingleObjectEx(run_gate, INFINITE, TRUE);
    if (gate == WAIT_OBJECT_0 || gate == WAIT_FAILED) return !ending();
  }
}

}  // namespace

HANDLE start_monitor_thread(const char** failed_call) {
  run_gate = CreateEventA(NULL, TRUE, TRUE, NULL);
  end_event = run_gate != NULL ? CreateEventA(NULL, TRUE, FALSE, NULL) : NULL;
  if (end_event == NULL) {
    DWORD error = GetLastError();
    if (run_gate != NULL) CloseHandle(run_gate);
    run_gate = NULL;
    SetLastError(error);
    if (failed_call != NULL) *failed_call = "CreateEvent";
    return NULL;
  }
  HANDLE thread = CreateThread(NULL, kMonitorStackSize, norvaxischeck_main, NULL, 0, NULL);
  if (thread == NULL) {
    DWORD error = GetLastError();
    CloseHandle(run_gate);
    CloseHandle(end_event);
    run_gate = NULL;
    end_event = NULL;
    SetLastError(error);
    if (failed_call != NULL) *failed_call = "CreateThread";
  }
  return thread;
}

void monitor_tell_end() {
  if (end_event == NULL) return;
  SetEvent(end_event);
  // A paused monitor waits at its gate.
  SetEvent(run_gate);
}

void monitor_end(HANDLE thread) {
  if (thread == NULL) return;
  monitor_tell_end();
  WaitForSingleObject(thread, kEndBoundMs);
}

BOOL monitor_pause() { return run_gate == NULL || ResetEvent(run_gate); }

BOOL monitor_resume() { return run_gate == NULL || SetEvent(run_gate); }

DWORD WINAPI norvaxischeck_main(LPVOID argument) {
  (void)argument;
  watch_events_begin();
  stop_notice_begin();
  installer_wait_begin();
  stuck_pending_begin();
  scm = NULL;
  service = NULL;
  released = false;
  shutting_down = false;
  started_before = false;
  start_failed = false;
  delayed_start = {};
  ULONGLONG due = monitor_clock();
  while (wait_for_check(due)) {
    check();
    due = monitor_clock() + kCyclePauseMs;
  }
  // Closing the watched service's handle cancels the notice asked for on it, which
  // Wine's service manager would otherwise hold against this service's entry after
  // the process has ended: the entry could then not be deleted.
  close_all();
  return 0;
}
