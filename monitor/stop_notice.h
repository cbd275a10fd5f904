// Word from the service manager, between checks, that the watched service has
// stopped or is marked for deletion, where the platform can give it
// (NotifyServiceStatusChangeW); where it cannot, the monitor simply polls.
// The notice arrives as an asynchronous call on the monitor thread, in its alertable
// waits. Monitor thread only.
#ifndef NVXCHECK_MONITOR_STOP_NOTICE_H_
#define NVXCHECK_MONITOR_STOP_NOTICE_H_

#include "platform/win32_api.h"

// What a notice said.
enum StopNotice {
  kNoticeStoppedCleanly,    // stopped with a code stop_code_is_failure does not count
  kNoticeStoppedWithError,  // stopped with a code it counts as a failure
  kNoticeMarkedForDelete,
  kNoticeClientLagging,  // the manager could not keep up: both handles must be opened again
};

// Asks for one notice of the next stop or deletion of `service`, unless one is still
// asked for on it. A refusal or a platform without the call leaves the monitor
// polling until the next check asks again.
void stop_notice_register(SC_HANDLE service);

// Forgets the request, before its handle is closed (which cancels it).
void stop_notice_forget();

// True when a notice has come since the last take; `notice` then says what it said,
// and the record is cleared.
bool stop_notice_take(StopNotice* notice);

// Starts afresh: nothing asked for, nothing received, the call not yet tried.
void stop_notice_begin();

// Whether a service that stopped with `exit_code` (its dwWin32ExitCode) failed: any
// code but 0 and ERROR_SERVICE_NEVER_STARTED, which a service not started since boot
// carries.
bool stop_code_is_failure(DWORD exit_code);

#endif  // NVXCHECK_MONITOR_STOP_NOTICE_H_
