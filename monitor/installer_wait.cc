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

// An installation runs: the installer's mutex exists and the Windows Installer
// service does not say it is idle. The mutex is only a first sign: Windows
// Installer sets it while an execute sequence runs, but the idle service may keep
// the object open afterwards. Nothing here takes or waits on the mutex: a probe
// that took it could make an installation that starts in that moment fail with
// 1618. A lookup that fails otherwise keeps nothing stopped; access denied means
// the mutex is there.
bool installation_in_progress(SC_HANDLE manager) {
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

bool installer_wait_holds(SC_HANDLE manager, const SERVICE_STATUS& status) {
  if (!stopped_cleanly(status) || ran_out) {
    waiting = false;
    return false;
  }
  bool installing = installation_in_progress(manager);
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
