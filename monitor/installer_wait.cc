#include "monitor/installer_wait.h"

#include <stdio.h>

#include "common/event_ids.h"
#include "monitor/monitor_clock.h"
#include "monitor/stop_notice.h"
#include "monitor/watch_events.h"

namespace {

// This outage has waited, since `wait_began`; its wait ran out.
bool waited = false;
ULONGLONG wait_began = 0;
bool ran_out = false;
// The last check of the outage waited.
bool waiting = false;

// A stop with an error is a failure whatever else runs: it is no installer's stop.
// Never started since boot counts as clean: an installation that has just created the
// service leaves it so until it starts it.
bool stopped_cleanly(const SERVICE_STATUS& status) {
  return status.dwCurrentState == SERVICE_STOPPED && !stop_code_is_failure(status.dwWin32ExitCode);
}

// The installer's mutex exists. A lookup that fails otherwise keeps nothing stopped;
// access denied means the mutex is there.
bool installation_in_progress() {
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kInstallerMutexName);
  if (mutex == NULL) return GetLastError() == ERROR_ACCESS_DENIED;
  // Held open, the handle would keep the mutex, and with it the sign of an
  // installation, after the installer has let go of it.
  CloseHandle(mutex);
  return true;
}

void tell_waiting() {
  char most[96];
  format_duration(kInstallerWaitMs, most, sizeof most);
  LPCSTR strings[2] = {kInstallerMutexName, most};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventInstallationWait, 2, strings);
}

void note_wait_over(ULONGLONG now) {
  char length[96], note[320];
  format_duration(now - wait_began, length, sizeof length);
  if (ran_out) {
    snprintf(note, sizeof note,
             "It was left stopped for %s while an installation was in progress, which is as "
             "long as Norvaxis Check waits; the installation had not ended.",
             length);
  } else {
    snprintf(note, sizeof note,
             "It was left stopped for %s while an installation was in progress, which has "
             "ended.",
             length);
  }
  record_outage_note(note);
}

}  // namespace

void installer_wait_begin() {
  waited = false;
  ran_out = false;
  waiting = false;
}

bool installer_wait_holds(const SERVICE_STATUS& status) {
  if (!stopped_cleanly(status) || ran_out) {
    waiting = false;
    return false;
  }
  bool installing = installation_in_progress();
  ULONGLONG now = monitor_clock();
  if (!installing) {
    if (waiting) note_wait_over(now);
    waiting = false;
    return false;
  }
  if (!waited) {
    waited = true;
    wait_began = now;
    tell_waiting();
  }
  if (now - wait_began >= kInstallerWaitMs) {
    ran_out = true;
    note_wait_over(now);
    waiting = false;
    return false;
  }
  waiting = true;
  return true;
}

void installer_wait_ends() { installer_wait_begin(); }
