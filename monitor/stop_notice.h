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
  kNoticeNothingSaid,    // the registration ended with a code that says nothing of the service
};

// What a call of stop_notice_register left.
enum Registration {
  kRegistrationPending,  // a registration is pending on the handle
  kRegistrationMarked,   // refused with ERROR_SERVICE_MARKED_FOR_DELETE: close the handle
  kRegistrationNone,     // none pending: refused, spent at once, or no such call
  kRegistrationUnheard,  // refused because the service manager could not be reached:
                         // nothing was said of the service, none pending
};

// Asks for one notice of the next stop or deletion of `service`, unless one is still
// pending on it. A refusal or a platform without the call leaves the monitor polling
// until the next check asks again.
Registration stop_notice_register(SC_HANDLE service);

// Whether a registration is pending, its callback not yet run.
bool stop_notice_pending();

// Forgets the pending registration, before its handle is closed (which cancels it).
// A callback of it that was queued already still runs, in a later alertable wait, and
// is ignored there; its buffer is not reused till then.
void stop_notice_forget();

// The monitor thread has been in an alertable wait since the last forget: every
// callback queued before it has run, and their buffers may serve again.
void stop_notice_waited();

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
