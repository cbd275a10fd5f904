#include "monitor/monitor.h"

#include "monitor/monitor_clock.h"
#include "monitor/start_gate.h"
#include "monitor/stop_notice.h"
#include "monitor/watch_check.h"

namespace {

// How long the service's end waits for the monitor to let go, once no start request
// is under way.
const DWORD kEndBoundMs = 2000;
// How often the end says that a start request under way still holds it.
const DWORD kStartReportMs = 2000;

// An alertable wait that ran its course, or ran callbacks: every callback queued to
// this thread before it has run.
void note_wait(DWORD result) {
  if (result == WAIT_TIMEOUT || result == WAIT_IO_COMPLETION) stop_notice_waited();
}

// Waits until `due` on the monitor's clock and the gate is open. A stop with an
// error brings the check forward, but never so far that two start requests come
// closer than a cycle; while paused it waits for continue. Notices are taken in
// every wait, paused or not. False when the service ends.
bool wait_for_check(ULONGLONG due) {
  bool early = false;
  for (;;) {
    if (start_gate_ending()) return false;
    early = watch_take_notices() || early;
    ULONGLONG now = monitor_clock();
    ULONGLONG wake = due;
    if (early) {
      ULONGLONG last_start = 0;
      ULONGLONG spaced = watch_last_start(&last_start) ? last_start + kCheckCycleMs : now;
      wake = spaced > now ? spaced : now;
      if (wake > due) wake = due;
    }
    // Alertable, so that the service manager's notices run here.
    if (now < wake) {
      // Where the alertable wait fails, a plain one still hears the end (though no
      // notice), and where that fails too, a sleep keeps the cycle.
      DWORD ms = (DWORD)(wake - now);
      DWORD waited = WaitForSingleObjectEx(start_gate_end_event(), ms, TRUE);
      if (waited == WAIT_FAILED &&
          WaitForSingleObject(start_gate_end_event(), ms) == WAIT_FAILED) {
        waited = SleepEx(ms, TRUE) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : WAIT_TIMEOUT;
      }
      note_wait(waited);
      continue;
    }
    // An open gate answers at once, once the notices queued have run. One that cannot
    // be waited on holds nothing: on with the check.
    DWORD gate = WaitForSingleObjectEx(start_gate_run_event(), INFINITE, TRUE);
    note_wait(gate);
    if (gate == WAIT_OBJECT_0 || gate == WAIT_FAILED) return !start_gate_ending();
  }
}

}  // namespace

HANDLE start_monitor_thread(const char** failed_call) {
  if (!start_gate_create(failed_call)) return NULL;
  HANDLE thread = CreateThread(NULL, kMonitorStackSize, norvaxischeck_main, NULL, 0, NULL);
  if (thread == NULL) {
    start_gate_destroy();
    if (failed_call != NULL) *failed_call = "CreateThread";
  }
  return thread;
}

void monitor_tell_end() { start_gate_tell_end(); }

bool monitor_start_returned(DWORD bound_ms) { return start_gate_wait_start(bound_ms); }

void monitor_end(HANDLE thread, void (*still_starting)()) {
  if (thread == NULL) return;
  monitor_tell_end();
  while (!monitor_start_returned(kStartReportMs)) {
    if (still_starting != NULL) still_starting();
  }
  WaitForSingleObject(thread, kEndBoundMs);
}

BOOL monitor_pause() { return start_gate_close(); }

BOOL monitor_resume() { return start_gate_open(); }

DWORD WINAPI norvaxischeck_main(LPVOID argument) {
  (void)argument;
  watch_reset();
  ULONGLONG due = monitor_clock();
  while (wait_for_check(due)) {
    watch_check();
    due = monitor_clock() + kCheckCycleMs;
  }
  // Closing the watched service's handle cancels the notice asked for on it, which
  // Wine's service manager would otherwise hold against this service's entry after
  // the process has ended: the entry could then not be deleted.
  watch_close();
  return 0;
}
