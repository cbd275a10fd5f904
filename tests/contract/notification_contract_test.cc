// The platform contract: NotifyServiceStatusChangeW and the alertable waits its
// callbacks run in (contract_fixture.h). Each registration is made on a thread of its
// own, as the monitor makes it, which waits for it step by step as a case lets it.
#include "tests/contract/contract_fixture.h"

#include <string.h>

#include <vector>

namespace {

const DWORD kStates = SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_START_PENDING |
                      SERVICE_NOTIFY_STOP_PENDING | SERVICE_NOTIFY_RUNNING |
                      SERVICE_NOTIFY_CONTINUE_PENDING | SERVICE_NOTIFY_PAUSE_PENDING |
                      SERVICE_NOTIFY_PAUSED;

// What fills the record a callback copies until one does: every field reads kUntouched.
const unsigned char kUntouchedByte = 0xAB;
const DWORD kUntouched = 0xABABABAB;

// Set by a registering thread around its alertable waits only, so a callback can tell
// whether it runs where the platform promises.
thread_local bool tl_in_alertable_wait = false;

enum class WaitBy { kSleepEx, kWaitForSingleObjectEx };

// One registration and what came of it.
struct Registration {
  Registration(SC_HANDLE on, DWORD notify_mask) : service(on), mask(notify_mask) {
    may_register = CreateEventA(NULL, TRUE, FALSE, NULL);
    registered = CreateEventA(NULL, TRUE, FALSE, NULL);
    may_wait = CreateEventA(NULL, TRUE, FALSE, NULL);
    never = CreateEventA(NULL, TRUE, FALSE, NULL);
    memset(&notify, 0, sizeof notify);
    memset(&seen, kUntouchedByte, sizeof seen);
  }
  ~Registration() {
    for (HANDLE event : {may_register, registered, may_wait, never}) CloseHandle(event);
  }

  SC_HANDLE service;
  DWORD mask;
  bool close_once_registered = false;
  bool awaited = true;  // the thread waits alertably until its callback has run
  WaitBy wait_by = WaitBy::kSleepEx;
  HANDLE may_register, registered, may_wait, never;

  DWORD result = kSentinel;  // of NotifyServiceStatusChangeW
  DWORD waited = kSentinel;  // what the first alertable wait returned
  int callbacks = 0;
  bool ran_in_alertable_wait = false;  // of the thread that registered
  SERVICE_NOTIFYW notify;
  SERVICE_NOTIFYW seen;  // the record as the last callback found it
};

VOID CALLBACK on_notification(PVOID parameter) {
  SERVICE_NOTIFYW* notify = static_cast<SERVICE_NOTIFYW*>(parameter);
  Registration* r = static_cast<Registration*>(notify->pContext);
  ++r->callbacks;
  r->seen = *notify;
  r->ran_in_alertable_wait = tl_in_alertable_wait && notify == &r->notify;
}

DWORD alertable_wait(Registration* r) {
  tl_in_alertable_wait = true;
  DWORD result = r->wait_by == WaitBy::kSleepEx
                     ? SleepEx(kBoundMs, TRUE)
                     : WaitForSingleObjectEx(r->never, kBoundMs, TRUE);
  tl_in_alertable_wait = false;
  return result;
}

// For each registration in turn: waits for leave to register and registers; for one
// that is awaited, then waits (not alertably) for leave to wait, and alertably until
// its callback has run.
DWORD WINAPI registering_thread(LPVOID parameter) {
  std::vector<Registration*>* steps = static_cast<std::vector<Registration*>*>(parameter);
  for (Registration* r : *steps) {
    WaitForSingleObject(r->may_register, INFINITE);
    r->notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
    r->notify.pfnNotifyCallback = on_notification;
    r->notify.pContext = r;
    SetLastError(kSentinel);
    r->result = NotifyServiceStatusChangeW(r->service, r->mask, &r->notify);
    if (r->close_once_registered) CloseServiceHandle(r->service);
    SetEvent(r->registered);
    if (!r->awaited) continue;
    WaitForSingleObject(r->may_wait, INFINITE);
    do {
      DWORD result = alertable_wait(r);
      if (r->waited == kSentinel) r->waited = result;
      if (result != WAIT_IO_COMPLETION) break;
    } while (r->callbacks == 0);
  }
  return 0;
}

class Notification : public Contract {
 protected:
  void TearDown() override {
    if (thread_ != NULL) finish();
    Contract::TearDown();
  }

  // Starts the thread that makes `steps` in order.
  void start(std::vector<Registration*> steps) {
    steps_ = steps;
    thread_ = CreateThread(NULL, 0, registering_thread, &steps_, 0, NULL);
    ASSERT_NE(thread_, (HANDLE)NULL);
  }
  // Lets `r` register and waits until it has.
  bool registers(Registration& r) {
    SetEvent(r.may_register);
    return contract_wait_event(r.registered);
  }
  void lets_wait(Registration& r) { SetEvent(r.may_wait); }
  // Lets every step go on, time pass, and waits for the thread to end; its handle is
  // closed then.
  bool finish() {
    for (Registration* r : steps_) {
      SetEvent(r->may_register);
      SetEvent(r->may_wait);
    }
    contract_let_time_pass(kBoundMs);
    bool ended = contract_wait_thread(thread_);
    EXPECT_TRUE(ended);
    CloseHandle(thread_);
    thread_ = NULL;
    return ended;
  }

  // Opens a handle of its own to the case's service, closed at the end of the case.
  SC_HANDLE another(DWORD access = SERVICE_QUERY_STATUS) { return open(name(), access); }

  HANDLE thread_ = NULL;
  std::vector<Registration*> steps_;
};

// --- When a callback runs ----------------------------------------------------------

TEST_F(Notification, AStateTheServiceIsInRunsTheCallbackInTheRegistrarsNextAlertableWait) {
  install(kModeRuns, SERVICE_QUERY_STATUS);
  for (WaitBy by : {WaitBy::kSleepEx, WaitBy::kWaitForSingleObjectEx}) {
    SCOPED_TRACE(by == WaitBy::kSleepEx ? "SleepEx" : "WaitForSingleObjectEx");
    Registration r(another(), SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_RUNNING);
    r.wait_by = by;
    start({&r});
    ASSERT_TRUE(registers(r));
    EXPECT_EQ(r.result, (DWORD)ERROR_SUCCESS);
    lets_wait(r);
    ASSERT_TRUE(finish());
    EXPECT_EQ(r.waited, WAIT_IO_COMPLETION);
    EXPECT_EQ(r.callbacks, 1);
    EXPECT_TRUE(r.ran_in_alertable_wait);
    EXPECT_EQ(r.seen.dwNotificationStatus, (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(r.seen.dwNotificationTriggered, (DWORD)SERVICE_NOTIFY_STOPPED);
    EXPECT_EQ(r.seen.ServiceStatus.dwCurrentState, (DWORD)SERVICE_STOPPED);
    EXPECT_EQ(r.seen.ServiceStatus.dwProcessId, 0u);
  }
}

TEST_F(Notification, EnteringARequestedStateRunsTheCallback) {
  SC_HANDLE service = install(kModeRuns);
  Registration r(another(), SERVICE_NOTIFY_RUNNING);
  start({&r});
  ASSERT_TRUE(registers(r));
  EXPECT_EQ(r.result, (DWORD)ERROR_SUCCESS);
  lets_wait(r);
  ASSERT_TRUE(StartServiceA(service, 0, NULL)) << GetLastError();
  ASSERT_TRUE(reaches(service, SERVICE_RUNNING));
  ASSERT_TRUE(finish());
  EXPECT_EQ(r.waited, WAIT_IO_COMPLETION);
  EXPECT_EQ(r.callbacks, 1);
  EXPECT_TRUE(r.ran_in_alertable_wait);
  EXPECT_EQ(r.seen.dwNotificationTriggered, (DWORD)SERVICE_NOTIFY_RUNNING);
  EXPECT_EQ(r.seen.ServiceStatus.dwCurrentState, (DWORD)SERVICE_RUNNING);
  EXPECT_NE(r.seen.ServiceStatus.dwProcessId, 0u);
}

TEST_F(Notification, TheStoppedStatusCarriesTheServicesExitCodes) {
  struct Case {
    const char* mode;
    DWORD exit_code;
    DWORD specific;
  };
  for (const Case& c : {Case{kModeRuns, kStoppedExitCode, 0},
                        Case{kModeFailsOnStop, ERROR_SERVICE_SPECIFIC_ERROR, kSpecificExitCode}}) {
    SCOPED_TRACE(c.mode);
    SC_HANDLE service = install(c.mode, SERVICE_ALL_ACCESS, c.mode);
    ASSERT_TRUE(StartServiceA(service, 0, NULL)) << GetLastError();
    ASSERT_TRUE(reaches(service, SERVICE_RUNNING));
    Registration r(open(name(c.mode), SERVICE_QUERY_STATUS), SERVICE_NOTIFY_STOPPED);
    start({&r});
    ASSERT_TRUE(registers(r));
    EXPECT_EQ(r.result, (DWORD)ERROR_SUCCESS);
    lets_wait(r);
    SERVICE_STATUS status;
    ASSERT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
    ASSERT_TRUE(finish());
    EXPECT_EQ(r.callbacks, 1);
    EXPECT_EQ(r.seen.dwNotificationTriggered, (DWORD)SERVICE_NOTIFY_STOPPED);
    EXPECT_EQ(r.seen.ServiceStatus.dwCurrentState, (DWORD)SERVICE_STOPPED);
    EXPECT_EQ(r.seen.ServiceStatus.dwWin32ExitCode, c.exit_code);
    EXPECT_EQ(r.seen.ServiceStatus.dwServiceSpecificExitCode, c.specific);
  }
}

TEST_F(Notification, AProcessThatEndsWithoutReportingIsNotifiedStoppedWithProcessAborted) {
  WineDiffers wine({8},
                   "the service stays running after its process has ended, so nothing is notified",
                   {{which_is("r.callbacks", 0)},
                    {which_is("r.seen.ServiceStatus.dwCurrentState", kUntouched)},
                    {which_is("r.seen.ServiceStatus.dwWin32ExitCode", kUntouched)}});
  SC_HANDLE service = run(kModeExits);
  Registration r(another(), SERVICE_NOTIFY_STOPPED);
  start({&r});
  ASSERT_TRUE(registers(r));
  lets_wait(r);
  SERVICE_STATUS status;
  contract_control(service, SERVICE_CONTROL_STOP, &status);  // answered by no one
  ASSERT_TRUE(finish());
  EXPECT_EQ(r.callbacks, 1);
  EXPECT_EQ(r.seen.ServiceStatus.dwCurrentState, (DWORD)SERVICE_STOPPED);
  EXPECT_EQ(r.seen.ServiceStatus.dwWin32ExitCode, (DWORD)ERROR_PROCESS_ABORTED);
}

// --- Once, and not after the handle is closed ----------------------------------------

// The witness, registered on another handle once the service has changed, shows
// that the change has been notified by the time its own callback runs.
TEST_F(Notification, ARegistrationRunsItsCallbackOnce) {
  SC_HANDLE service = install(kModeRuns);
  Registration once(another(), SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_RUNNING);
  Registration witness(another(), SERVICE_NOTIFY_RUNNING);
  start({&once, &witness});
  ASSERT_TRUE(registers(once));
  lets_wait(once);
  ASSERT_TRUE(StartServiceA(service, 0, NULL)) << GetLastError();
  ASSERT_TRUE(reaches(service, SERVICE_RUNNING));
  ASSERT_TRUE(registers(witness));
  ASSERT_TRUE(finish());
  EXPECT_EQ(witness.callbacks, 1);
  EXPECT_EQ(once.callbacks, 1);
  EXPECT_EQ(once.seen.dwNotificationTriggered, (DWORD)SERVICE_NOTIFY_STOPPED);
}

TEST_F(Notification, AHandleIsNotToldAgainOfAStateTheServiceHasNotLeft) {
  install(kModeRuns);
  SC_HANDLE handle = another();
  Registration first(handle, SERVICE_NOTIFY_STOPPED);
  Registration again(handle, SERVICE_NOTIFY_STOPPED);
  again.awaited = false;
  Registration witness(another(), SERVICE_NOTIFY_STOPPED);
  start({&first, &again, &witness});
  ASSERT_TRUE(registers(first));
  lets_wait(first);
  ASSERT_TRUE(registers(again));
  EXPECT_EQ(again.result, (DWORD)ERROR_SUCCESS);
  ASSERT_TRUE(finish());
  EXPECT_EQ(first.callbacks, 1);
  EXPECT_EQ(witness.callbacks, 1);
  EXPECT_EQ(again.callbacks, 0);
}

TEST_F(Notification, ClosingTheHandleCancelsTheRegistrationWithoutACallback) {
  SC_HANDLE service = install(kModeRuns);
  Registration closed(OpenServiceA(scm_, name().c_str(), SERVICE_QUERY_STATUS),
                      SERVICE_NOTIFY_RUNNING);
  ASSERT_NE(closed.service, (SC_HANDLE)NULL);
  closed.close_once_registered = true;
  closed.awaited = false;
  Registration witness(another(), SERVICE_NOTIFY_RUNNING);
  start({&closed, &witness});
  ASSERT_TRUE(registers(closed));
  EXPECT_EQ(closed.result, (DWORD)ERROR_SUCCESS);
  ASSERT_TRUE(StartServiceA(service, 0, NULL)) << GetLastError();
  ASSERT_TRUE(reaches(service, SERVICE_RUNNING));
  ASSERT_TRUE(registers(witness));
  ASSERT_TRUE(finish());
  EXPECT_EQ(witness.callbacks, 1);
  EXPECT_EQ(closed.callbacks, 0);
}

TEST_F(Notification, ASecondRegistrationOnAHandleWhileOneIsPendingIsAccepted) {
  const DWORD kAlreadyRegistered = 1242;  // ERROR_ALREADY_REGISTERED
  WineDiffers wine({8, 10},
                   "the second registration fails with ERROR_ALREADY_REGISTERED, as Windows "
                   "before 8 did",
                   {{which_is("second.result", kAlreadyRegistered)}});
  install(kModeRuns);
  SC_HANDLE handle = another();
  Registration first(handle, SERVICE_NOTIFY_RUNNING), second(handle, SERVICE_NOTIFY_RUNNING);
  first.awaited = second.awaited = false;
  start({&first, &second});
  ASSERT_TRUE(registers(first));
  ASSERT_TRUE(registers(second));
  EXPECT_EQ(first.result, (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(second.result, (DWORD)ERROR_SUCCESS);
}

// --- Deletion and refusals ---------------------------------------------------------

TEST_F(Notification, DeleteServiceNotifiesThoseWhoAskedForDeletePending) {
  WineDiffers wine({8, 10},
                   "SERVICE_NOTIFY_DELETE_PENDING is accepted but never sent",
                   {{which_is("r.callbacks", 0)},
                    {which_is("r.seen.dwNotificationTriggered", kUntouched)}});
  SC_HANDLE service = install(kModeRuns);
  Registration r(another(), SERVICE_NOTIFY_DELETE_PENDING);
  start({&r});
  ASSERT_TRUE(registers(r));
  EXPECT_EQ(r.result, (DWORD)ERROR_SUCCESS);
  lets_wait(r);
  ASSERT_TRUE(DeleteService(service));
  ASSERT_TRUE(finish());
  EXPECT_EQ(r.callbacks, 1);
  EXPECT_EQ(r.seen.dwNotificationTriggered, (DWORD)SERVICE_NOTIFY_DELETE_PENDING);
}

TEST_F(Notification, ARegistrationWithoutQueryStatusAccessIsRefused) {
  std::string full = name();
  install(kModeRuns);
  Registration r(open(full, SERVICE_START), kStates);
  r.awaited = false;
  start({&r});
  ASSERT_TRUE(registers(r));
  EXPECT_EQ(r.result, (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(Notification, ARegistrationOnAServiceMarkedForDeleteIsRefused) {
  WineDiffers wine({8, 10},
                   "it accepts it, and notifies it as for any other service; nothing but "
                   "CreateServiceA of the name tells a marked entry there",
                   {{which_is("r.result", ERROR_SUCCESS)}});
  SC_HANDLE service = install(kModeRuns);
  Registration r(another(), kStates);
  r.awaited = false;
  ASSERT_TRUE(DeleteService(service));
  start({&r});
  ASSERT_TRUE(registers(r));
  EXPECT_EQ(r.result, (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
}

}  // namespace
