// The dispatcher and status reports of the stand-in: when the dispatcher returns, on
// which thread controls arrive, and what fails outside a service process.
#include "platform/standin/standin_test_service.h"

#include <string>
#include <vector>

namespace {

using namespace standin_test;

// Plays the program's main: its return value reaches the test through standin_wait_main_exit, 0
// when the dispatcher returned TRUE and its error code otherwise. The event exists before any
// service main can use it.
int service_process(int, char**) {
  g_stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : static_cast<int>(GetLastError());
}

// Everything is set before standin_start_main, since the new thread runs at once. Without the
// started-by-SCM flag the dispatcher would fail with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
void start_service_process(bool register_handler) {
  g_status_handle = nullptr;
  g_service_args.clear();
  g_register_handler = register_handler;
  standin_set_started_by_scm(true);
  standin_start_main(service_process, {"nvxcheck.exe"});
}

TEST_F(Standin, DispatcherRunsServiceMainAndDeliversControlsOnItsOwnThread) {
  start_service_process(true);
  // A recorded report implies a registered handler, because SetServiceStatus refuses a handle that
  // registration did not hand out. Without this wait the control below could come too early and be
  // refused.
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
  EXPECT_EQ(standin_dispatched_name(), "Norvaxis Check");
  EXPECT_EQ(standin_handler_name(), "Norvaxis Check");
  EXPECT_EQ(standin_handler_registrations(), 1);

  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, 0);  // the dispatcher returned TRUE
  // The service main gets the name from the service table, not the process's own argument.
  EXPECT_EQ(g_service_args, std::vector<std::string>{"Norvaxis Check"});

  std::vector<StandinStatusReport> reports = standin_status_reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  // Reports from the service main come from a thread of their own; only the handler runs on the
  // thread that called the dispatcher, hence false, true, false.
  EXPECT_FALSE(reports[0].from_dispatcher_thread);
  EXPECT_EQ(reports[1].status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_TRUE(reports[1].from_dispatcher_thread);
  EXPECT_EQ(reports[2].status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_FALSE(reports[2].from_dispatcher_thread);

  // Once the dispatcher has returned there is nobody to deliver to or report to.
  EXPECT_FALSE(standin_send_control(SERVICE_CONTROL_STOP));
  SERVICE_STATUS late{};
  // The handle was good until the dispatcher returned and cleared its status handle.
  EXPECT_FALSE(SetServiceStatus(g_status_handle, &late));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Without a handler there is no status handle, so no stopped report can end the dispatcher's loop:
// it ends because the service main's thread has ended.
TEST_F(Standin, DispatcherReturnsWhenServiceMainEndsWithoutAHandler) {
  start_service_process(false);
  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(standin_handler_registrations(), 0);
  EXPECT_FALSE(standin_send_control(SERVICE_CONTROL_STOP));
}

// A handler that reports stopped itself, as a service whose stop signal failed does;
// its service main stays blocked on an event nobody sets.
VOID stop_in_handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) report(SERVICE_STOPPED);
}

VOID blocked_service_main(DWORD, LPSTR* argv) {
  // Registration comes first, as the report needs the handle it returns.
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

// The handler's stopped report ends the loop once the queue is empty. The service main has not
// ended, so the dispatcher skips the join and still returns TRUE.
TEST_F(Standin, DispatcherReturnsOnceStoppedIsReportedWhileServiceMainStillWaits) {
  standin_set_started_by_scm(true);
  standin_start_main(blocked_service_process, {"nvxcheck.exe"});
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, 0);
  // The service main is still there, blocked, until the process ends.
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(WaitForSingleObject(g_stop_event, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(standin_send_control(SERVICE_CONTROL_INTERROGATE));
}

// A failed stopped report is no stop: the dispatcher goes on serving the service.
TEST_F(Standin, AFailedStoppedReportKeepsTheDispatcherRunning) {
  // The RUNNING report has to get through and only the first STOPPED report fail. An injected
  // failure returns before the report is recorded or the stop noted.
  standin_fail("SetServiceStatus", ERROR_INVALID_HANDLE, 1, 1);
  standin_set_started_by_scm(true);
  standin_start_main(blocked_service_process, {"nvxcheck.exe"});
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
  // True here means that the handler ran to its end, not that the service stopped.
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  ASSERT_TRUE(standin_wait_quiet());
  int status = -1;
  // A bound of 0 only polls: the main thread must still be in the dispatcher.
  EXPECT_FALSE(standin_wait_main_exit(&status, 0));
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  EXPECT_TRUE(standin_wait_main_exit(&status));
}

TEST_F(Standin, OutsideAServiceProcessTheDispatcherCallsFail) {
  char name[] = "Norvaxis Check";
  SERVICE_TABLE_ENTRYA table[] = {{name, service_main}, {nullptr, nullptr}};
  // The start flag is checked before the table, so even a valid table fails here.
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_EQ(RegisterServiceCtrlHandlerA(name, handler), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  SERVICE_STATUS status{};
  EXPECT_FALSE(SetServiceStatus(nullptr, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(standin_send_control(SERVICE_CONTROL_STOP));

  standin_set_started_by_scm(true);
  // With the flag set the call gets as far as the table, whose first entry is already the end
  // marker, and fails before a thread is started.
  SERVICE_TABLE_ENTRYA empty[] = {{nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherA(empty));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
