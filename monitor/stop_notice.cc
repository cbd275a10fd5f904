#include "monitor/stop_notice.h"

#include <string.h>

namespace {

// ERROR_SERVICE_NOTIFY_CLIENT_LAGGING, which not every SDK names.
const DWORD kClientLagging = 1294;

// The request the service manager answers; it must stay as it is until the callback
// has run or the handle is closed.
SERVICE_NOTIFYW request;
bool outstanding = false;
// The platform has no such call (before Windows Vista): the monitor polls for the
// life of the process.
bool unavailable = false;

bool taken = true;
StopNotice received;

void note(const StopNotice& notice) {
  received = notice;
  taken = false;
}

VOID CALLBACK on_notice(PVOID parameter) {
  const SERVICE_NOTIFYW* answer = static_cast<const SERVICE_NOTIFYW*>(parameter);
  outstanding = false;
  StopNotice notice;
  memset(&notice, 0, sizeof notice);
  if (answer->dwNotificationStatus != ERROR_SUCCESS) {
    // The client is lagging, as a rule: the manager asks for a new handle.
    notice.lagging = true;
  } else if (answer->dwNotificationTriggered & SERVICE_NOTIFY_DELETE_PENDING) {
    notice.marked_for_delete = true;
  } else {
    notice.exit_code = answer->ServiceStatus.dwWin32ExitCode;
    notice.service_specific_code = answer->ServiceStatus.dwServiceSpecificExitCode;
    notice.stopped_with_error = notice.exit_code != ERROR_SUCCESS;
    notice.stopped_cleanly = !notice.stopped_with_error;
  }
  note(notice);
}

}  // namespace

void stop_notice_register(SC_HANDLE service) {
  if (outstanding || unavailable) return;
  memset(&request, 0, sizeof request);
  request.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  request.pfnNotifyCallback = on_notice;
  DWORD result = NotifyServiceStatusChangeW(
      service, SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_DELETE_PENDING, &request);
  if (result == ERROR_SUCCESS) {
    outstanding = true;
    return;
  }
  StopNotice notice;
  memset(&notice, 0, sizeof notice);
  if (result == ERROR_PROC_NOT_FOUND) {
    unavailable = true;
  } else if (result == kClientLagging) {
    notice.lagging = true;
    note(notice);
  } else if (result == ERROR_SERVICE_MARKED_FOR_DELETE) {
    notice.marked_for_delete = true;
    note(notice);
  }
  // Any other refusal leaves this cycle to polling; the next check asks again.
}

void stop_notice_forget() { outstanding = false; }

bool stop_notice_take(StopNotice* notice) {
  if (taken) return false;
  *notice = received;
  taken = true;
  return true;
}

void stop_notice_begin() {
  outstanding = false;
  unavailable = false;
  taken = true;
}
