#include "monitor/stop_notice.h"

#include <string.h>

namespace {

// ERROR_SERVICE_NOTIFY_CLIENT_LAGGING, which not every SDK names.
const DWORD kErrorClientLagging = 1294;

// The request the service manager answers; it must stay as it is until the callback
// has run or the handle is closed.
SERVICE_NOTIFYW request;
bool outstanding = false;
// The platform has no such call (before Windows Vista): the monitor polls for the
// life of the process.
bool unavailable = false;

bool taken = true;
StopNotice received = kNoticeStoppedCleanly;

void note(StopNotice notice) {
  received = notice;
  taken = false;
}

VOID CALLBACK on_notice(PVOID parameter) {
  const SERVICE_NOTIFYW* answer = static_cast<const SERVICE_NOTIFYW*>(parameter);
  outstanding = false;
  switch (answer->dwNotificationStatus) {
    case ERROR_SUCCESS:
      if (answer->dwNotificationTriggered & SERVICE_NOTIFY_DELETE_PENDING) {
        note(kNoticeMarkedForDelete);
      } else {
        // A service never started since boot is told of as soon as this is asked for.
        note(stop_code_is_failure(answer->ServiceStatus.dwWin32ExitCode) ? kNoticeStoppedWithError
                                                                          : kNoticeStoppedCleanly);
      }
      break;
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      // The handle must be closed; the status beside it holds nothing.
      note(kNoticeMarkedForDelete);
      break;
    case kErrorClientLagging:
      note(kNoticeClientLagging);
      break;
    default:
      // A code that says nothing of the service: the next check asks again, and
      // polling covers the time till then.
      break;
  }
}

}  // namespace

void stop_notice_register(SC_HANDLE service) {
  if (outstanding || unavailable) return;
  memset(&request, 0, sizeof request);
  request.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  request.pfnNotifyCallback = on_notice;
  // Asked for before the call: the service manager may run the callback inside it,
  // since it waits alertably and a service already stopped has its callback queued at
  // once; the callback then says that nothing is asked for any more.
  outstanding = true;
  DWORD result = NotifyServiceStatusChangeW(
      service, SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_DELETE_PENDING, &request);
  if (result == ERROR_SUCCESS) return;
  outstanding = false;
  if (result == ERROR_PROC_NOT_FOUND) {
    unavailable = true;
  } else if (result == kErrorClientLagging) {
    note(kNoticeClientLagging);
  } else if (result == ERROR_SERVICE_MARKED_FOR_DELETE) {
    note(kNoticeMarkedForDelete);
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

bool stop_code_is_failure(DWORD exit_code) {
  return exit_code != ERROR_SUCCESS && exit_code != ERROR_SERVICE_NEVER_STARTED;
}
