// The running service against the stand-in's dispatcher: the exact status reports
// of start-up, controls and stop, and every way start-up or a report can fail.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "common/names.h"
#include "host/entry.h"
#include "host/service.h"
#include "tests/expected_events.h"
#include "monitor/monitor.h"
#include "tests/process_fixture.h"

namespace {

const DWORD kAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;

const std::vector<std::vector<DWORD>> kStartReports = {
    tuple(SERVICE_START_PENDING, 0, 1, 3000, 0),
    tuple(SERVICE_START_PENDING, 0, 2, 5000, 0),
    tuple(SERVICE_RUNNING, 0, 0, 0, kAccepted),
};

class ServiceTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    standin_set_window_station_visible(false);
    standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  }
};

TEST_F(ServiceTest, StartsWithTwoPendingReportsThenRunning) {
  start_service();
  ASSERT_TRUE(standin_wait_quiet());

  EXPECT_EQ(report_tuples(), kStartReports);
  for (const StandinStatusReport& r : standin_status_reports()) {
    EXPECT_EQ(r.status.dwServiceType, (DWORD)SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(r.status.dwServiceSpecificExitCode, 0u);
    EXPECT_FALSE(r.from_dispatcher_thread);
  }
  EXPECT_EQ(standin_handler_name(), kServiceName);
  EXPECT_EQ(standin_dispatched_name(), kWatchedServiceName);
  EXPECT_EQ(standin_thread_stack_sizes(), std::vector<SIZE_T>{4096});
  // Nothing of the host; the monitor says once that it watches.
  expected_events::expect_events({expected_events::watching("running")});
  EXPECT_EQ(stop_service(), 0);
}

TEST_F(ServiceTest, StopReportsStopPendingThenStoppedAndClosesTheEvent) {
  start_service();
  int handles_running = standin_open_kernel_handles();
  EXPECT_EQ(stop_service(), 0);

  std::vector<std::vector<DWORD>> expected = kStartReports;
  expected.push_back(tuple(SERVICE_STOP_PENDING, 0, 1, 3000, kAccepted));
  expected.push_back(tuple(SERVICE_STOPPED, 0, 0, 0, kAccepted));
  EXPECT_EQ(report_tuples(), expected);
  EXPECT_TRUE(standin_status_reports()[3].from_dispatcher_thread);
  EXPECT_EQ(hServDoneEvent, (HANDLE)NULL);
  EXPECT_EQ(standin_open_kernel_handles(), handles_running - 1);
  EXPECT_EQ(standin_stale_handle_uses(), 0);
  EXPECT_TRUE(events_but_watch_begun().empty());
}

struct ControlCase {
  const char* name;
  std::vector<DWORD> before;  // controls that bring the service to its state
  DWORD control;
  DWORD reported;
};

class ControlTest : public ServiceTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlTest, AnswersWithOneReport) {
  const ControlCase& c = GetParam();
  start_service();
  for (DWORD control : c.before) ASSERT_TRUE(standin_send_control(control));
  size_t reports = standin_status_reports().size();

  ASSERT_TRUE(standin_send_control(c.control));

  std::vector<std::vector<DWORD>> all = report_tuples();
  ASSERT_EQ(all.size(), reports + 1);
  EXPECT_EQ(all.back(), tuple(c.reported, 0, 0, 0, kAccepted));
  EXPECT_EQ(stop_service(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ControlTest,
    ::testing::Values(
        ControlCase{"PauseWhileRunning", {}, SERVICE_CONTROL_PAUSE, SERVICE_PAUSED},
        ControlCase{"ContinueWhileRunning", {}, SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING},
        ControlCase{"InterrogateWhileRunning", {}, SERVICE_CONTROL_INTERROGATE,
                    SERVICE_RUNNING},
        ControlCase{"UnknownWhileRunning", {}, 200, SERVICE_RUNNING},
        ControlCase{"ContinueWhilePaused", {SERVICE_CONTROL_PAUSE}, SERVICE_CONTROL_CONTINUE,
                    SERVICE_RUNNING},
        ControlCase{"PauseWhilePaused", {SERVICE_CONTROL_PAUSE}, SERVICE_CONTROL_PAUSE,
                    SERVICE_PAUSED},
        ControlCase{"InterrogateWhilePaused", {SERVICE_CONTROL_PAUSE},
                    SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED},
        ControlCase{"UnknownWhilePaused", {SERVICE_CONTROL_PAUSE}, 200, SERVICE_PAUSED},
        ControlCase{"PauseAgainAfterContinue",
                    {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE}, SERVICE_CONTROL_PAUSE,
                    SERVICE_PAUSED}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

TEST_F(ServiceTest, ContinueAfterAnInterrogateWhilePausedStillResumesTheMonitor) {
  standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
  standin_set_start_outcome(kWatchedServiceName, SERVICE_STOPPED);
  start_service();
  ASSERT_TRUE(standin_wait_quiet());
  ASSERT_EQ(standin_start_requests(kWatchedServiceName), 1);

  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_PAUSE));
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_INTERROGATE));
  advance(kCheckCycleMs);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);

  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_CONTINUE));
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 2);
  EXPECT_EQ(stop_service(), 0);
}

// The gate is already closed: a second pause must neither try to close it again nor,
// when that would fail, say running while the monitor stays held.
TEST_F(ServiceTest, ASecondPauseWhoseGateWouldNotCloseStaysPaused) {
  standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
  standin_set_start_outcome(kWatchedServiceName, SERVICE_STOPPED);
  start_service();
  ASSERT_TRUE(standin_wait_quiet());
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_PAUSE));
  standin_fail("ResetEvent", ERROR_INVALID_HANDLE);

  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_PAUSE));
  EXPECT_EQ(report_tuples().back(), tuple(SERVICE_PAUSED, 0, 0, 0, kAccepted));
  advance(kCheckCycleMs);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  EXPECT_TRUE(error_events().empty());
  EXPECT_EQ(stop_service(), 0);
}

// The manager checks a control against the last report that reached it. When the
// stop's own report did not, it still takes the service for running and passes
// other controls on, which then meet the stop under way: they must not restate
// running over it.
TEST_F(ServiceTest, AControlOtherThanStopWhileStopIsPendingGivesNoReport) {
  start_service();
  lock_status();
  service_status.dwCurrentState = SERVICE_STOP_PENDING;
  unlock_status();
  int calls = standin_calls("SetServiceStatus");
  for (DWORD control : {(DWORD)SERVICE_CONTROL_PAUSE, (DWORD)SERVICE_CONTROL_CONTINUE,
                        (DWORD)SERVICE_CONTROL_INTERROGATE, (DWORD)200}) {
    control_handler(control);
    EXPECT_EQ(standin_calls("SetServiceStatus"), calls) << control;
  }
  EXPECT_EQ(stop_service(), 0);
}

// A status report fails at each step in turn: one error event names the call and
// its code, and the service ends with a stopped report carrying that code; when the
// stopped report itself fails, the process ends with the code instead, since the
// dispatcher would never return.
struct FailedReportCase {
  const char* name;
  int failing_report;            // 0-based index among SetServiceStatus calls
  std::vector<DWORD> controls;   // sent once running, the last one's report fails
  size_t events;
  int exit_status;               // of the process
  std::vector<std::vector<DWORD>> reports;
};

class FailedReportTest : public ServiceTest,
                         public ::testing::WithParamInterface<FailedReportCase> {};

const DWORD kReportError = ERROR_INVALID_HANDLE;

TEST_P(FailedReportTest, LogsAndStopsWithTheCode) {
  const FailedReportCase& c = GetParam();
  standin_fail("SetServiceStatus", kReportError, c.failing_report, 1);
  standin_set_started_by_scm(true);
  standin_start_main(nvxcheck_main, {"nvxcheck"});
  for (size_t i = 0; i < c.controls.size(); ++i) {
    ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
    const bool answered = standin_send_control(c.controls[i]);
    // A process that ends on its failed stopped report may end before the handler's
    // return reaches the manager, which then gives up on the control: either is right.
    if (c.exit_status != 0 && i + 1 == c.controls.size()) {
      if (!answered) {
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_REQUEST_TIMEOUT);
      }
      continue;
    }
    ASSERT_TRUE(answered);
  }
  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, c.exit_status);

  EXPECT_EQ(report_tuples(), c.reports);
  std::vector<StandinEvent> events = events_but_watch_begun();
  ASSERT_EQ(events.size(), c.events);
  for (const StandinEvent& e : events) {
    EXPECT_EQ(e.source, kServiceName);
    EXPECT_EQ(e.type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(e.category, 0);
    EXPECT_EQ(e.event_id, 0u);
    EXPECT_FALSE(e.has_user_sid);
    EXPECT_EQ(e.data_size, 0u);
    EXPECT_EQ(e.strings, (std::vector<std::string>{"Norvaxis Check Service error: 6",
                                                   "SetServiceStatus"}));
  }
  EXPECT_EQ(standin_open_event_sources(), 0);
  EXPECT_EQ(standin_stale_handle_uses(), 0);
}

const DWORD P = SERVICE_START_PENDING, R = SERVICE_RUNNING, S = SERVICE_STOPPED,
            SP = SERVICE_STOP_PENDING;

INSTANTIATE_TEST_SUITE_P(
    Reports, FailedReportTest,
    ::testing::Values(
        FailedReportCase{"FirstStartPending", 0, {}, 1, 0,
                         {tuple(S, kReportError, 0, 0, kAccepted)}},
        FailedReportCase{"SecondStartPending", 1, {}, 1, 0,
                         {tuple(P, 0, 1, 3000, 0), tuple(S, kReportError, 0, 0, kAccepted)}},
        FailedReportCase{"Running", 2, {}, 1, 0,
                         {tuple(P, 0, 1, 3000, 0), tuple(P, 0, 2, 5000, 0),
                          tuple(S, kReportError, 0, 0, kAccepted)}},
        FailedReportCase{"InterrogateAnswer", 3, {SERVICE_CONTROL_INTERROGATE}, 1, 0,
                         {tuple(P, 0, 1, 3000, 0), tuple(P, 0, 2, 5000, 0),
                          tuple(R, 0, 0, 0, kAccepted),
                          tuple(S, kReportError, 0, 0, kAccepted)}},
        FailedReportCase{"StopPending", 3, {SERVICE_CONTROL_STOP}, 1, 0,
                         {tuple(P, 0, 1, 3000, 0), tuple(P, 0, 2, 5000, 0),
                          tuple(R, 0, 0, 0, kAccepted),
                          tuple(S, kReportError, 0, 0, kAccepted)}},
        FailedReportCase{"Stopped", 4, {SERVICE_CONTROL_STOP}, 1, (int)kReportError,
                         {tuple(P, 0, 1, 3000, 0), tuple(P, 0, 2, 5000, 0),
                          tuple(R, 0, 0, 0, kAccepted),
                          tuple(SP, 0, 1, 3000, kAccepted)}}),
    [](const ::testing::TestParamInfo<FailedReportCase>& info) { return info.param.name; });

// Without a handler no stopped report can reach the dispatcher, so the service main
// ends the process rather than leave it waiting for ever.
TEST_F(ServiceTest, FailedRegistrationSendsNoReportAndEndsTheProcess) {
  standin_fail("RegisterServiceCtrlHandlerA", ERROR_INVALID_NAME);
  standin_set_started_by_scm(true);
  EXPECT_EQ(run_main({"nvxcheck"}), 0);
  EXPECT_EQ(standin_calls("ExitProcess"), 1);
  EXPECT_TRUE(standin_status_reports().empty());
  EXPECT_TRUE(standin_events().empty());
  EXPECT_EQ(standin_calls("SetServiceStatus"), 0);
}

// The stop event or the monitor cannot be made: the failure is logged and the
// service stops at once with its code; no monitor runs.
struct FailedSetUpCase {
  const char* name;
  const char* call;
  int skip;
  const char* operation;
  std::vector<std::vector<DWORD>> reports;
};

class FailedSetUpTest : public ServiceTest,
                        public ::testing::WithParamInterface<FailedSetUpCase> {};

TEST_P(FailedSetUpTest, LogsAndReportsStoppedWithTheCode) {
  const FailedSetUpCase& c = GetParam();
  standin_fail(c.call, ERROR_NOT_ENOUGH_MEMORY, c.skip, 1);
  standin_set_started_by_scm(true);
  EXPECT_EQ(run_main({"nvxcheck"}), 0);
  EXPECT_EQ(report_tuples(), c.reports);
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings,
            (std::vector<std::string>{"Norvaxis Check Service error: 8", c.operation}));
  EXPECT_EQ(standin_calls("OpenSCManagerA"), 0);
}

const DWORD kNoMemory = ERROR_NOT_ENOUGH_MEMORY;

INSTANTIATE_TEST_SUITE_P(
    SetUp, FailedSetUpTest,
    ::testing::Values(
        FailedSetUpCase{"StopEvent", "CreateEventA", 0, "CreateEvent",
                        {tuple(P, 0, 1, 3000, 0), tuple(S, kNoMemory, 0, 0, kAccepted)}},
        FailedSetUpCase{"MonitorGate", "CreateEventA", 1, "CreateEvent",
                        {tuple(P, 0, 1, 3000, 0), tuple(P, 0, 2, 5000, 0),
                         tuple(S, kNoMemory, 0, 0, kAccepted)}},
        FailedSetUpCase{"MonitorThread", "CreateThread", 0, "CreateThread",
                        {tuple(P, 0, 1, 3000, 0), tuple(P, 0, 2, 5000, 0),
                         tuple(S, kNoMemory, 0, 0, kAccepted)}}),
    [](const ::testing::TestParamInfo<FailedSetUpCase>& info) { return info.param.name; });

// The monitor lives on while the watch cannot begin, trying again at every check.
TEST_F(ServiceTest, ControlsWhileTheWatchCannotBeginOnlyChangeTheReportedState) {
  standin_fail("OpenSCManagerA", ERROR_ACCESS_DENIED);
  start_service();
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_live_created_threads(), 1);
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_PAUSE));
  EXPECT_EQ(report_tuples().back(), tuple(SERVICE_PAUSED, 0, 0, 0, kAccepted));
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_CONTINUE));
  EXPECT_EQ(report_tuples().back(), tuple(SERVICE_RUNNING, 0, 0, 0, kAccepted));
  EXPECT_EQ(stop_service(), 0);
}

// Before the handler is registered there is no one to report to: a report is
// neither sent nor logged, and says so.
TEST_F(ServiceTest, AReportWithoutAHandlerSendsNothingAndLogsNothing) {
  host_init();
  ASSERT_EQ(status_handle, (SERVICE_STATUS_HANDLE)NULL);
  SetLastError(0);
  EXPECT_FALSE(reportstatustoscmgr(SERVICE_RUNNING, 0, 0, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_EQ(standin_calls("SetServiceStatus"), 0);
  EXPECT_EQ(service_status.dwCurrentState, 0u);
  EXPECT_TRUE(standin_events().empty());
  EXPECT_EQ(last_error, 0u);
}

// A failed report signals the stop event, and that signal fails too: each failure
// is logged with its own code, and the stopped report carries the later one.
TEST_F(ServiceTest, AfterTwoFailuresInARowTheStoppedReportCarriesTheLast) {
  start_service();
  ASSERT_TRUE(standin_wait_quiet());
  const DWORD kReportFails = ERROR_INVALID_HANDLE, kSignalFails = ERROR_ACCESS_DENIED;
  standin_fail("SetServiceStatus", kReportFails, 0, 1);
  standin_fail("SetEvent", kSignalFails, 0, 1);
  ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_INTERROGATE));

  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, 0);
  std::vector<StandinEvent> events = events_but_watch_begun();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].strings, (std::vector<std::string>{"Norvaxis Check Service error: 6",
                                                         "SetServiceStatus"}));
  EXPECT_EQ(events[1].strings,
            (std::vector<std::string>{"Norvaxis Check Service error: 5", "SetEvent"}));
  EXPECT_EQ(report_tuples().back(), tuple(SERVICE_STOPPED, kSignalFails, 0, 0, kAccepted));
  EXPECT_EQ(last_error, kSignalFails);
}

// The signal and the stopped report that stands in for it both fail: nothing could
// end the service main's wait or the dispatcher, so the process ends with the code.
TEST_F(ServiceTest, WhenTheSignalAndTheStoppedReportFailTheProcessEndsWithTheCode) {
  start_service();
  ASSERT_TRUE(standin_wait_quiet());
  const DWORD kSignalFails = ERROR_ACCESS_DENIED;
  standin_fail("SetServiceStatus", ERROR_INVALID_HANDLE, 0, 2);
  standin_fail("SetEvent", kSignalFails, 0, 1);
  standin_send_control(SERVICE_CONTROL_INTERROGATE);  // the process ends in the handler

  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, (int)kSignalFails);
  EXPECT_EQ(standin_calls("ExitProcess"), 1);
  EXPECT_EQ(events_but_watch_begun().size(), 2u);
  EXPECT_EQ(report_tuples(), kStartReports);
}

// Every way to the stopped report once the monitor has started: the monitor has let
// go first. Its thread has ended, so it holds no handle to the watched service and no
// notice (which, under Wine at least, would keep a deleted entry from going), and
// sends no start request after nvxcheck is reported stopped. Where its letting go
// would otherwise race the report, its thread is held at its next call until the
// service has had every chance to report stopped without it.
enum class Hold {
  kNone,        // the path waits for the monitor on the handler's own thread
  kFromStart,   // the failure comes before the monitor's first check could
  kAfterCheck,  // the monitor has checked: it holds the handle and the notice
};

struct LetGoCase {
  const char* name;
  Hold hold;
  std::function<void()> arm;      // before the process starts
  std::function<void()> trigger;  // once the monitor has checked; null: none
  DWORD exit_code;                // of the stopped report
};

class LetGoTest : public ServiceTest, public ::testing::WithParamInterface<LetGoCase> {};

TEST_P(LetGoTest, TheMonitorHasLetGoBeforeStoppedIsReported) {
  const LetGoCase& c = GetParam();
  if (c.hold == Hold::kFromStart) standin_hold_created_threads(true);
  c.arm();
  standin_set_started_by_scm(true);
  standin_start_main(nvxcheck_main, {"nvxcheck"});
  if (c.trigger) {
    ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
    ASSERT_TRUE(standin_wait_quiet());
    ASSERT_EQ(standin_open_sc_handles(), 2);
    ASSERT_EQ(standin_pending_notifications(), 1);
    if (c.hold == Hold::kAfterCheck) standin_hold_created_threads(true);
    c.trigger();
  }
  ASSERT_TRUE(standin_wait_quiet());
  standin_hold_created_threads(false);
  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, 0);

  std::vector<StandinStatusReport> reports = standin_status_reports();
  ASSERT_FALSE(reports.empty());
  // The running report found the monitor there, as the stopped one must not.
  for (const StandinStatusReport& report : reports) {
    if (report.status.dwCurrentState == SERVICE_RUNNING) {
      EXPECT_EQ(report.live_created_threads, 1);
    }
  }
  const StandinStatusReport& stopped = reports.back();
  EXPECT_EQ(stopped.status.dwCurrentState, (DWORD)SERVICE_STOPPED);
  EXPECT_EQ(stopped.status.dwWin32ExitCode, c.exit_code);
  EXPECT_EQ(stopped.live_created_threads, 0);
  EXPECT_EQ(stopped.open_sc_handles, 0);
  EXPECT_EQ(stopped.pending_notifications, 0);
  EXPECT_EQ(stopped.start_requests, standin_start_requests(kWatchedServiceName));
}

void nothing_armed() {}
std::function<void()> fail_once(const char* call, DWORD code, int skip) {
  return [=] { standin_fail(call, code, skip, 1); };
}
std::function<void()> control(DWORD value) {
  return [=] { standin_send_control(value); };
}
std::function<void()> both(std::function<void()> first, std::function<void()> second) {
  return [=] {
    first();
    second();
  };
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LetGoTest,
    ::testing::Values(
        LetGoCase{"Stop", Hold::kAfterCheck, nothing_armed, control(SERVICE_CONTROL_STOP), 0},
        // A failure past the monitor's start: the running report, the wait for the stop.
        LetGoCase{"RunningReportFails", Hold::kFromStart,
                  fail_once("SetServiceStatus", kReportError, 2), nullptr, kReportError},
        LetGoCase{"StopWaitFails", Hold::kFromStart,
                  fail_once("WaitForSingleObject", ERROR_INVALID_HANDLE, 0), nullptr,
                  ERROR_INVALID_HANDLE},
        // A report that fails once it runs, at an interrogation or at the stop.
        LetGoCase{"InterrogateAnswerFails", Hold::kAfterCheck, nothing_armed,
                  both(fail_once("SetServiceStatus", kReportError, 0),
                       control(SERVICE_CONTROL_INTERROGATE)),
                  kReportError},
        LetGoCase{"StopPendingReportFails", Hold::kAfterCheck, nothing_armed,
                  both(fail_once("SetServiceStatus", kReportError, 0),
                       control(SERVICE_CONTROL_STOP)),
                  kReportError},
        // The stop event cannot be signalled: the handler reports stopped itself.
        LetGoCase{"StopSignalFails", Hold::kNone, nothing_armed,
                  both(fail_once("SetEvent", ERROR_ACCESS_DENIED, 0),
                       control(SERVICE_CONTROL_STOP)),
                  ERROR_ACCESS_DENIED},
        LetGoCase{"FailedReportsSignalFails", Hold::kNone, nothing_armed,
                  both(both(fail_once("SetServiceStatus", kReportError, 0),
                            fail_once("SetEvent", ERROR_ACCESS_DENIED, 0)),
                       control(SERVICE_CONTROL_INTERROGATE)),
                  ERROR_ACCESS_DENIED}),
    [](const ::testing::TestParamInfo<LetGoCase>& info) { return info.param.name; });

// A control that meets a start request of the monitor's under way, held by a process
// slow to connect: the state it reaches is reported only once the request has
// returned, the pending state said again meanwhile at rising checkpoints within its
// hint, so that no start request follows the report of stopped or paused. The
// control is sent from a thread of its own, since the handler waits for the request,
// on the virtual clock, which this test moves on.
struct HeldByAStartCase {
  const char* name;
  DWORD control;
  DWORD pending;
  DWORD reached;
};

class HeldByAStartTest : public ServiceTest,
                         public ::testing::WithParamInterface<HeldByAStartCase> {};

const unsigned long long kSlowConnectMs = 20000;

TEST_P(HeldByAStartTest, ReportsTheStateOnceTheStartHasReturned) {
  const HeldByAStartCase& c = GetParam();
  // Running, then stopped cleanly between checks: the next check asks for a start.
  start_service();
  ASSERT_TRUE(standin_wait_quiet());
  standin_stop_service(kWatchedServiceName, ERROR_SUCCESS);
  standin_set_connect_delay(kWatchedServiceName, kSlowConnectMs);
  advance(kCheckCycleMs);
  ASSERT_EQ(standin_start_requests(kWatchedServiceName), 1);
  unsigned long long asked = standin_now();
  size_t before = standin_status_reports().size();

  bool sent = false;
  std::thread sender([&] { sent = standin_send_control(c.control, 60000); });
  // The pending state is said at once.
  ASSERT_TRUE(standin_wait_reports(before + 1));
  // Moved on a second at a time until the state is reported.
  unsigned long long reached_at = 0;
  for (int i = 0; i < 40 && reached_at == 0; ++i) {
    advance(1000);
    if (report_tuples().back()[0] == c.reached) reached_at = standin_now();
  }
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_GE(reached_at, asked + kSlowConnectMs);

  std::vector<StandinStatusReport> reports = standin_status_reports();
  DWORD checkpoint = 0;
  size_t pending = 0;
  for (size_t i = before; i + 1 < reports.size(); ++i) {
    if (reports[i].status.dwCurrentState != c.pending) continue;
    EXPECT_GT(reports[i].status.dwCheckPoint, checkpoint);
    EXPECT_EQ(reports[i].status.dwWaitHint, 3000u);
    checkpoint = reports[i].status.dwCheckPoint;
    ++pending;
  }
  // Said again while the start request holds it.
  EXPECT_GE(pending, 2u);
  EXPECT_EQ(reports.back().status.dwCurrentState, c.reached);
  EXPECT_EQ(reports.back().start_requests, 1);
  // Nothing more is asked for once the state is reported.
  if (c.reached == SERVICE_PAUSED) {
    standin_stop_service(kWatchedServiceName, ERROR_PROCESS_ABORTED);
    advance(3 * kCheckCycleMs);
    EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
    EXPECT_EQ(stop_service(), 0);
  } else {
    int status = -1;
    EXPECT_TRUE(standin_wait_main_exit(&status));
    EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, HeldByAStartTest,
    ::testing::Values(
        HeldByAStartCase{"Stop", SERVICE_CONTROL_STOP, SERVICE_STOP_PENDING, SERVICE_STOPPED},
        HeldByAStartCase{"Pause", SERVICE_CONTROL_PAUSE, SERVICE_PAUSE_PENDING,
                         SERVICE_PAUSED}),
    [](const ::testing::TestParamInfo<HeldByAStartCase>& info) { return info.param.name; });

}  // namespace
