// What only the stand-in has of service notifications: the test side that stops,
// deletes and re-creates a watched service, on the virtual clock, and the count of
// registrations not yet delivered. What the platform does is the contract suite's
// (tests/contract/notification_contract_test.cc).
#include "tests/standin/standin_test_service.h"

#include <atomic>
#include <vector>

namespace {

using namespace standin_test;

// A watch shaped as the product's: one registration for stops, then one alertable
// sleep of a cycle; what the callback found is kept.
struct Watch {
  SC_HANDLE service = nullptr;
  SERVICE_NOTIFYW notify{};
  std::atomic<int> callbacks{0};
  std::atomic<DWORD> registered{0xDEAD};
  std::atomic<DWORD> slept{0xDEAD};
  std::atomic<DWORD> exit_code{0xDEAD};
  std::atomic<DWORD> specific{0xDEAD};
  std::atomic<DWORD> triggered{0};
  std::atomic<DWORD> status{0xDEAD};
};

VOID note(PVOID parameter) {
  auto* notify = static_cast<SERVICE_NOTIFYW*>(parameter);
  auto* watch = static_cast<Watch*>(notify->pContext);
  watch->exit_code = notify->ServiceStatus.dwWin32ExitCode;
  watch->specific = notify->ServiceStatus.dwServiceSpecificExitCode;
  watch->triggered = notify->dwNotificationTriggered;
  watch->status = notify->dwNotificationStatus;
  ++watch->callbacks;
}

DWORD watch_for_stops(LPVOID parameter) {
  auto* watch = static_cast<Watch*>(parameter);
  watch->notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  watch->notify.pfnNotifyCallback = note;
  watch->notify.pContext = watch;
  watch->registered = NotifyServiceStatusChangeW(
      watch->service, SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_DELETE_PENDING, &watch->notify);
  watch->slept = SleepEx(15000, TRUE);
  return 0;
}

class Notifications : public Standin {
 protected:
  void SetUp() override {
    Standin::SetUp();
    standin_add_service("Norvaxis", SERVICE_RUNNING);
    scm_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    watch_.service = OpenServiceA(scm_, "Norvaxis", GENERIC_READ | GENERIC_EXECUTE);
    ASSERT_NE(watch_.service, nullptr);
    thread_ = CreateThread(nullptr, 0, watch_for_stops, &watch_, 0, nullptr);
    ASSERT_NE(thread_, nullptr);
    ASSERT_TRUE(standin_wait_quiet());
    ASSERT_EQ(watch_.registered, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(standin_pending_notifications(), 1);
  }

  // The sleep ended with the callback, before its time on the virtual clock.
  void expect_woken_at_once() {
    ASSERT_TRUE(standin_wait_quiet());
    EXPECT_EQ(WaitForSingleObject(thread_, 0), WAIT_OBJECT_0);
    EXPECT_EQ(watch_.slept, WAIT_IO_COMPLETION);
    EXPECT_EQ(watch_.callbacks, 1);
    EXPECT_EQ(standin_now(), 0u);
    EXPECT_EQ(standin_pending_notifications(), 0);
  }

  SC_HANDLE scm_ = nullptr;
  Watch watch_;
  HANDLE thread_ = nullptr;
};

TEST_F(Notifications, AStopWakesTheWatchAtOnceWithItsExitCodes) {
  struct Case {
    DWORD exit_code;
    DWORD specific;
  };
  for (const Case& c : {Case{ERROR_SERVICE_SPECIFIC_ERROR, 4711}, Case{ERROR_PROCESS_ABORTED, 0},
                        Case{0, 0}}) {
    SCOPED_TRACE(c.exit_code);
    if (watch_.callbacks > 0) {
      // Again for the next case: started, then watched once more.
      ASSERT_TRUE(StartServiceA(watch_.service, 0, nullptr));
      watch_.callbacks = 0;
      CloseHandle(thread_);
      thread_ = CreateThread(nullptr, 0, watch_for_stops, &watch_, 0, nullptr);
      ASSERT_TRUE(standin_wait_quiet());
    }
    ASSERT_TRUE(standin_stop_service("Norvaxis", c.exit_code, c.specific));
    expect_woken_at_once();
    EXPECT_EQ(watch_.triggered, static_cast<DWORD>(SERVICE_NOTIFY_STOPPED));
    EXPECT_EQ(watch_.exit_code, c.exit_code);
    EXPECT_EQ(watch_.specific, c.specific);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(watch_.service, &status));
    EXPECT_EQ(status.dwWin32ExitCode, c.exit_code);
    EXPECT_EQ(status.dwServiceSpecificExitCode, c.specific);
  }
  // A start clears what the last stop left.
  ASSERT_TRUE(StartServiceA(watch_.service, 0, nullptr));
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(watch_.service, &status));
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
}

TEST_F(Notifications, ADeletionWakesTheWatchAndTheEntryGoesWithItsLastHandle) {
  ASSERT_TRUE(standin_delete_service("Norvaxis"));
  expect_woken_at_once();
  EXPECT_EQ(watch_.triggered, static_cast<DWORD>(SERVICE_NOTIFY_DELETE_PENDING));
  EXPECT_TRUE(standin_service_marked_for_delete("Norvaxis"));
  EXPECT_FALSE(standin_delete_service("Norvaxis"));
  // While it runs, or a handle is open, no entry of the name can be made.
  standin_set_service_state("Norvaxis", SERVICE_STOPPED);
  EXPECT_FALSE(standin_add_service("Norvaxis", SERVICE_STOPPED));
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SetLastError(0);
  EXPECT_EQ(CreateServiceA(manager, "Norvaxis", nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           "C:\\n.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_TRUE(CloseServiceHandle(watch_.service));
  EXPECT_FALSE(standin_service_exists("Norvaxis"));
  EXPECT_FALSE(standin_service_marked_for_delete("Norvaxis"));
  // Made again, it is a new entry, found by name.
  EXPECT_TRUE(standin_add_service("Norvaxis", SERVICE_STOPPED));
  EXPECT_NE(OpenServiceA(scm_, "Norvaxis", SERVICE_QUERY_STATUS), nullptr);
}

// The service manager may complete a registration with a status of its own: the
// watch is woken as by any notice, with that status and no trigger.
TEST_F(Notifications, ACompletionCarriesTheStatusItIsGiven) {
  for (DWORD status : {static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE),
                       static_cast<DWORD>(ERROR_SERVICE_NOTIFY_CLIENT_LAGGING),
                       static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)}) {
    SCOPED_TRACE(status);
    if (watch_.callbacks > 0) {
      watch_.callbacks = 0;
      CloseHandle(thread_);
      thread_ = CreateThread(nullptr, 0, watch_for_stops, &watch_, 0, nullptr);
      ASSERT_TRUE(standin_wait_quiet());
    }
    EXPECT_EQ(standin_complete_notifications("Norvaxis", status), 1);
    expect_woken_at_once();
    EXPECT_EQ(watch_.status, status);
    EXPECT_EQ(watch_.triggered, 0u);
  }
  // A stop that follows tells no one: nothing is asked for.
  EXPECT_EQ(standin_complete_notifications("Norvaxis", ERROR_SERVICE_MARKED_FOR_DELETE), 0);
  ASSERT_TRUE(standin_stop_service("Norvaxis", ERROR_PROCESS_ABORTED));
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(watch_.callbacks, 1);
}

// Asked to, a service-manager call runs what is queued to its caller before it
// returns: a registration on a service already in the state asked for has its
// callback run inside the registration itself, with the call's own result and last
// error; a stop's notice runs inside the next call the thread makes. Without the
// switch, or after a reset, only an alertable wait runs them.
TEST_F(Notifications, ServiceManagerCallsRunQueuedCallbacksWhenAsked) {
  standin_set_scm_calls_run_apcs(true);
  Watch mine;
  mine.notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  mine.notify.pfnNotifyCallback = note;
  mine.notify.pContext = &mine;
  SetLastError(0xDEADBEEF);
  EXPECT_EQ(NotifyServiceStatusChangeW(watch_.service, SERVICE_NOTIFY_RUNNING, &mine.notify),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), 0xDEADBEEFu);
  EXPECT_EQ(mine.callbacks, 1);
  EXPECT_EQ(mine.triggered, static_cast<DWORD>(SERVICE_NOTIFY_RUNNING));
  // Queued by the stop, run by the query that follows, whose answer is the stop's.
  Watch again;
  again.notify = mine.notify;
  again.notify.pContext = &again;
  SC_HANDLE other = OpenServiceA(scm_, "Norvaxis", SERVICE_QUERY_STATUS);
  EXPECT_EQ(NotifyServiceStatusChangeW(other, SERVICE_NOTIFY_STOPPED, &again.notify),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(again.callbacks, 0);
  ASSERT_TRUE(standin_stop_service("Norvaxis", ERROR_PROCESS_ABORTED));
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(watch_.callbacks, 1);  // the watch's thread, in its alertable sleep
  EXPECT_EQ(again.callbacks, 0);
  SERVICE_STATUS status{};
  SetLastError(0xDEADBEEF);
  EXPECT_FALSE(QueryServiceStatus(other, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(again.callbacks, 1);
  EXPECT_EQ(again.exit_code, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
  ASSERT_TRUE(QueryServiceStatus(other, &status));
  EXPECT_EQ(again.callbacks, 1);
  // After a reset the calls leave them to alertable waits again.
  standin_reset();
  standin_add_service("Norvaxis", SERVICE_RUNNING);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_QUERY_STATUS);
  Watch later;
  later.notify = mine.notify;
  later.notify.pContext = &later;
  EXPECT_EQ(NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_RUNNING, &later.notify),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(later.callbacks, 0);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(later.callbacks, 1);
  thread_ = nullptr;
}

TEST_F(Notifications, AChangeTheWatchDidNotAskForLeavesItAsleep) {
  standin_set_service_state("Norvaxis", SERVICE_PAUSED);
  standin_set_service_state("Norvaxis", SERVICE_RUNNING);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_sleeping_threads(), 1);
  EXPECT_EQ(standin_pending_notifications(), 1);
  standin_advance(15000);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(watch_.slept, 0u);
  EXPECT_EQ(watch_.callbacks, 0);
  // The thread that registered has ended: what it registered goes with it.
  EXPECT_EQ(standin_pending_notifications(), 0);
  standin_stop_service("Norvaxis", ERROR_PROCESS_ABORTED);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(watch_.callbacks, 0);
}

std::atomic<DWORD> g_other_slept{0xDEAD};

DWORD sleep_alertably(LPVOID) {
  g_other_slept = SleepEx(1000, TRUE);
  return 0;
}

// The callback is the registering thread's: another thread's alertable wait, or the
// registering thread's plain one, does not run it.
TEST_F(Notifications, OnlyTheRegisteringThreadsAlertableWaitRunsTheCallback) {
  CloseHandle(thread_);
  // A registration made here, on the test's own thread, which then waits plainly.
  SERVICE_NOTIFYW mine{};
  mine.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  mine.pfnNotifyCallback = note;
  mine.pContext = &watch_;
  ASSERT_EQ(NotifyServiceStatusChangeW(watch_.service, SERVICE_NOTIFY_STOPPED, &mine),
            static_cast<DWORD>(ERROR_SUCCESS));
  g_other_slept = 0xDEAD;
  HANDLE other = CreateThread(nullptr, 0, sleep_alertably, nullptr, 0, nullptr);
  ASSERT_TRUE(standin_wait_quiet());
  standin_stop_service("Norvaxis", 0);
  // The watch's thread was woken by its own; this one's waits for this thread.
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(watch_.callbacks, 1);
  EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  Sleep(0);
  EXPECT_EQ(watch_.callbacks, 1);
  standin_advance(1000);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(g_other_slept, 0u);
  EXPECT_EQ(watch_.callbacks, 1);
  EXPECT_EQ(standin_pending_notifications(), 1);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(watch_.callbacks, 2);
  EXPECT_EQ(standin_pending_notifications(), 0);
  CloseHandle(other);
  CloseHandle(event);
  thread_ = nullptr;
}

// The crash loop: told of a stop, the watch registers again while the service is still
// stopped (which is not told again of that stop), asks for a start, and the service
// fails once more.
TEST_F(Notifications, AStopAfterAStartRequestWakesTheWatchThatRegisteredWhileStopped) {
  ASSERT_TRUE(standin_stop_service("Norvaxis", ERROR_PROCESS_ABORTED));
  expect_woken_at_once();
  CloseHandle(thread_);
  watch_.callbacks = 0;
  thread_ = CreateThread(nullptr, 0, watch_for_stops, &watch_, 0, nullptr);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(watch_.callbacks, 0);
  EXPECT_EQ(standin_pending_notifications(), 1);
  ASSERT_TRUE(StartServiceA(watch_.service, 0, nullptr));
  ASSERT_TRUE(standin_stop_service("Norvaxis", ERROR_SERVICE_SPECIFIC_ERROR, 9));
  expect_woken_at_once();
  EXPECT_EQ(watch_.specific, 9u);
}

DWORD register_close_then_wait(LPVOID parameter) {
  auto* watch = static_cast<Watch*>(parameter);
  watch->notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  watch->notify.pfnNotifyCallback = note;
  watch->notify.pContext = watch;
  watch->registered = NotifyServiceStatusChangeW(watch->service, SERVICE_NOTIFY_RUNNING,
                                                 &watch->notify);
  CloseServiceHandle(watch->service);
  watch->slept = SleepEx(0, TRUE);
  // Once run, it is not run again: the registration is spent.
  if (watch->callbacks == 1) SleepEx(0, TRUE);
  return 0;
}

// Queued at once, since the service runs, and the handle closed before the thread's
// alertable wait: the close queues nothing more, but the callback already queued
// still runs, once, in that wait.
TEST_F(Notifications, ACallbackQueuedBeforeTheCloseStillRunsOnce) {
  Watch closing;
  closing.service = OpenServiceA(scm_, "Norvaxis", SERVICE_QUERY_STATUS);
  HANDLE thread = CreateThread(nullptr, 0, register_close_then_wait, &closing, 0, nullptr);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(closing.registered, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(closing.slept, static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(closing.callbacks, 1);
  EXPECT_EQ(closing.triggered, static_cast<DWORD>(SERVICE_NOTIFY_RUNNING));
  EXPECT_EQ(standin_pending_notifications(), 1);  // the watch's own
  CloseHandle(thread);
}

TEST_F(Standin, TheSessionIsOneUntilATestSetsIt) {
  DWORD session = 0xDEAD;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(session, 1u);
  standin_set_session_id(0);
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(session, 0u);
  standin_reset();
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(session, 1u);
}

}  // namespace
