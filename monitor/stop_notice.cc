#include "monitor/stop_notice.h"

#include "monitor/watch_world.h"

namespace {

// ERROR_SERVICE_NOTIFY_CLIENT_LAGGING, which not every SDK names.
const DWORD kErrorClientLagging = 1294;
// RPC_S_CALL_FAILED and RPC_S_CALL_FAILED_DNE: a call the service manager did not
// complete.
const DWORD kRpcCallFailed = 1726;
const DWORD kRpcCallFailedDne = 1727;

// A registration's buffer must stay as it is until its callback has run or the
// request is cancelled, and must not be reused across calls. A close cancels what is
// not yet queued, but a callback already queued to this thread still runs, at its
// next alertable wait: until then the buffer of a closed handle's registration stays
// reserved. One registration is pending at a time and such a leftover lasts till the
// next wait, so three buffers are always enough; should none be free, no registration
// is made and the cycle is left to polling.
const int kSlots = 3;

struct Slot {
  SERVICE_NOTIFYW request;
  // Registered, and its callback has not run.
  bool in_use;
  // Its handle was closed, so its callback, if one is queued, says nothing of the
  // handle open now; it is free once the thread has waited alertably since.
  bool orphaned;
};

struct Notices {
  Slot slots[kSlots];
  // The slot of the registration pending on the open handle; -1: none.
  int current = -1;
  // The platform has no such call (before Windows Vista): the monitor polls for the
  // life of the process.
  bool unavailable = false;
  bool received = false;
  StopNotice notice = kNoticeStoppedCleanly;
};

Notices notices;

void note(StopNotice notice) {
  notices.notice = notice;
  notices.received = true;
}

VOID CALLBACK on_notice(PVOID parameter) {
  const SERVICE_NOTIFYW* answer = static_cast<const SERVICE_NOTIFYW*>(parameter);
  int slot = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (&notices.slots[i].request == answer) slot = i;
  }
  if (slot < 0) return;
  notices.slots[slot].in_use = false;
  notices.slots[slot].orphaned = false;
  // A closed handle's registration: what it says is of an entry let go already.
  if (slot != notices.current) return;
  notices.current = -1;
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
      note(kNoticeNothingSaid);
      break;
  }
}

int free_slot() {
  for (int i = 0; i < kSlots; ++i) {
    if (!notices.slots[i].in_use) return i;
  }
  return -1;
}

}  // namespace

Registration stop_notice_register(SC_HANDLE service) {
  if (notices.current >= 0) return kRegistrationPending;
  if (notices.unavailable) return kRegistrationNone;
  int slot = free_slot();
  if (slot < 0) return kRegistrationNone;
  Slot& chosen = notices.slots[slot];
  chosen = Slot{};
  // Taken before the call: the service manager may run the callback inside it, since
  // it waits alertably and a service already stopped has its callback queued at once;
  // the callback then frees the slot and says that nothing is pending any more.
  chosen.in_use = true;
  notices.current = slot;
  DWORD result = world_ask_notice(service, &chosen.request, on_notice);
  if (result == ERROR_SUCCESS) {
    return notices.current == slot ? kRegistrationPending : kRegistrationNone;
  }
  // Refused: nothing was registered, and nothing will be called back.
  chosen.in_use = false;
  notices.current = -1;
  if (result == ERROR_PROC_NOT_FOUND) {
    notices.unavailable = true;
  } else if (result == kErrorClientLagging) {
    note(kNoticeClientLagging);
  } else if (result == ERROR_SERVICE_MARKED_FOR_DELETE) {
    return kRegistrationMarked;
  } else if (result == ERROR_INVALID_HANDLE || result == RPC_S_SERVER_UNAVAILABLE ||
             result == kRpcCallFailed || result == kRpcCallFailedDne) {
    return kRegistrationUnheard;
  }
  // Any other refusal leaves this cycle to polling; the next check asks again.
  return kRegistrationNone;
}

bool stop_notice_pending() { return notices.current >= 0; }

void stop_notice_forget() {
  if (notices.current >= 0) notices.slots[notices.current].orphaned = true;
  notices.current = -1;
}

void stop_notice_waited() {
  for (int i = 0; i < kSlots; ++i) {
    if (notices.slots[i].orphaned) notices.slots[i] = Slot{};
  }
}

bool stop_notice_take(StopNotice* notice) {
  if (!notices.received) return false;
  *notice = notices.notice;
  notices.received = false;
  return true;
}

void stop_notice_begin() { notices = {}; }

bool stop_code_is_failure(DWORD exit_code) {
  return exit_code != ERROR_SUCCESS && exit_code != ERROR_SERVICE_NEVER_STARTED;
}
