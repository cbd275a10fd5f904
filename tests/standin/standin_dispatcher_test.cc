// What only the stand-in's process and dispatcher have: injected failures, the end of
// the simulated process for every thread of it, and the reset of a process whose
// dispatcher would serve for ever. What the platform does is the contract suite's
// (tests/contract/).
#include "tests/standin/standin_test_service.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace standin_test;

// A handler that reports stopped itself, as a service whose stop signal failed does;
// its service main stays blocked on an event nobody sets.
VOID stop_in_handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) report(SERVICE_STOPPED);
}

VOID blocked_service_main(DWORD, LPSTR* argv) {
  g_status_handle = RegisterServiceCtrlHandlerA(argv[0], stop_in_handler);
  report(SERVICE_RUNNING);
  WaitForSingleObject(g_stop_event, INFINITE);
}

int blocked_service_process(int, char**) {
  g_stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, blocked_service_main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : static_cast<int>(GetLastError());
}

// A failed stopped report is no stop: the dispatcher goes on serving the service.
TEST_F(Standin, AFailedStoppedReportKeepsTheDispatcherRunning) {
  standin_fail("SetServiceStatus", ERROR_INVALID_HANDLE, 1, 1);
  standin_set_started_by_scm(true);
  standin_start_main(blocked_service_process, {"nvxcheck.exe"});
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  ASSERT_TRUE(standin_wait_quiet());
  int status = -1;
  EXPECT_FALSE(standin_wait_main_exit(&status, 0));
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  EXPECT_TRUE(standin_wait_main_exit(&status));
}

std::atomic<int> g_sleepers_unwound{0};

struct CountsUnwinding {
  ~CountsUnwinding() { ++g_sleepers_unwound; }
};

DWORD sleep_for_ever(LPVOID) {
  CountsUnwinding guard;
  Sleep(INFINITE);
  return 0;
}

DWORD spin_on_calls(LPVOID) {
  CountsUnwinding guard;
  for (;;) GetLastError();
}

VOID exiting_service_main(DWORD, LPSTR* argv) {
  g_status_handle = RegisterServiceCtrlHandlerA(argv[0], handler);
  CreateThread(nullptr, 0, sleep_for_ever, nullptr, 0, nullptr);
  CreateThread(nullptr, 0, spin_on_calls, nullptr, 0, nullptr);
  report(SERVICE_RUNNING);
  ExitProcess(ERROR_ACCESS_DENIED);
}

int exiting_service_process(int, char**) {
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, exiting_service_main}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherA(table);
  return 0;
}

// Every thread of the process ends at its next call, waiting or not; the dispatcher
// goes with it, and a thread a test started lives on.
TEST_F(Standin, ExitProcessEndsEveryThreadOfTheProcessWithItsStatus) {
  g_sleepers_unwound = 0;
  HANDLE tests_own = CreateThread(nullptr, 0, sleep_for_ever, nullptr, 0, nullptr);
  ASSERT_NE(tests_own, nullptr);
  standin_set_started_by_scm(true);
  standin_start_main(exiting_service_process, {"nvxcheck.exe"});
  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, ERROR_ACCESS_DENIED);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(g_sleepers_unwound, 2);
  EXPECT_EQ(standin_live_created_threads(), 1);
  EXPECT_EQ(WaitForSingleObject(tests_own, 0), WAIT_TIMEOUT);
  EXPECT_EQ(standin_calls("ExitProcess"), 1);
  EXPECT_FALSE(standin_send_control(SERVICE_CONTROL_INTERROGATE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
}

VOID returning_service_main(DWORD, LPSTR* argv) {
  g_status_handle = RegisterServiceCtrlHandlerA(argv[0], handler);
  report(SERVICE_RUNNING);
}

int serving_process(int, char**) {
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, returning_service_main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}

// The service main returns without reporting stopped, so the dispatcher would serve
// for ever; the end of the process still takes it.
TEST_F(Standin, ResetEndsAProcessWhoseDispatcherServesOn) {
  standin_set_started_by_scm(true);
  standin_start_main(serving_process, {"nvxcheck.exe"});
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
  ASSERT_TRUE(standin_wait_quiet());
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_INTERROGATE));
  standin_reset();
  int status = -1;
  EXPECT_FALSE(standin_wait_main_exit(&status, 0));
}

}  // namespace
