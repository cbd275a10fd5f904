#include "monitor/installer_wait.h"

#include <stdio.h>

#include "common/event_ids.h"
#include "monitor/monitor_clock.h"
#include "monitor/stop_notice.h"
#include "monitor/event_bound.h"
#include "monitor/event_texts.h"
#include "monitor/watch_events.h"

namespace {

// The wait of the outage under way.
struct InstallerWait {
  // This outage has waited, since `began`; its wait ran out.
  bool waited = false;
  ULONGLONG began = 0;
  bool ran_out = false;
  // The last check of the outage waited.
  bool waiting = false;
};

InstallerWait wait;

// A stop with an error is a failure whatever else runs: it is no installer's stop.
// Never started since boot counts as clean: an installation that has just created the
// service leaves it so until it starts it.
bool stopped_cleanly(const SERVICE_STATUS& status) {
  return status.dwCurrentState == SERVICE_STOPPED && !stop_code_is_failure(status.dwWin32ExitCode);
}

void tell_waiting() {
  char most[96];
  format_duration(kInstallerWaitMs, most, sizeof most);
  LPCSTR strings[2] = {kInstallerMutexName, most};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventInstallationWait, 2, strings);
}

void note_wait_over(ULONGLONG now) {
  char length[96], note[320];
  format_duration(now - wait.began, length, sizeof length);
  if (wait.ran_out) {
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

void installer_wait_reset() { wait = {}; }

bool installer_wait_holds(SC_HANDLE manager, const SERVICE_STATUS& status) {
  if (!stopped_cleanly(status) || wait.ran_out) {
    wait.waiting = false;
    return false;
  }
  bool installing = world_installation_runs(manager);
  ULONGLONG now = monitor_clock();
  if (!installing) {
    if (wait.waiting) note_wait_over(now);
    wait.waiting = false;
    return false;
  }
  if (!wait.waited) {
    wait.waited = true;
    wait.began = now;
    tell_waiting();
  }
  if (now - wait.began >= kInstallerWaitMs) {
    wait.ran_out = true;
    note_wait_over(now);
    wait.waiting = false;
    return false;
  }
  wait.waiting = true;
  return true;
}
