// The watch loop on the virtual clock: what it prints, when it asks for a start,
// how pause holds it, and what it does when the service manager fails it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "common/event_ids.h"
#include "common/names.h"
#include "common/version.h"
#include "tests/expected_events.h"
#include "monitor/monitor.h"
#include "monitor/state_names.h"
#include "tests/monitor_fixture.h"
#include "tests/expected_texts.h"
#include "tests/process_fixture.h"

namespace {

std::string repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

TEST_F(MonitorTest, StartsAStoppedServiceAtOnceThenReportsItRunning) {
  standin_add_service(kWatchedServiceName, SERVICE_STOPPED);
  start();
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 1);
  cycles(2);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 3);
  EXPECT_EQ(output(), std::string(kNotRunning) + kRunning + kRunning);

  EXPECT_EQ(standin_last_scm_access(), (DWORD)SC_MANAGER_ENUMERATE_SERVICE);
  EXPECT_EQ(standin_last_service_access(), (DWORD)(GENERIC_READ | GENERIC_EXECUTE));
}

TEST_F(MonitorTest, ChecksOnlyAfterEachFullCycle) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  start();
  advance(kCheckCycleMs - 1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 1);
  advance(1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 2);
  output();
}

// Any state but running counts as not running, whatever a start request achieves.
class NotRunningTest : public MonitorTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(NotRunningTest, AsksForAStartEveryCycle) {
  standin_add_service(kWatchedServiceName, GetParam());
  standin_set_start_outcome(kWatchedServiceName, GetParam());
  start();
  cycles(2);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 3);
  EXPECT_EQ(output(), repeat(kNotRunning, 3));
  // Nothing is opened or closed per cycle, but for a service that is stopped: the
  // notice of its clean stop lets the handle go, and each check looks it up anew.
  bool stopped = GetParam() == SERVICE_STOPPED;
  EXPECT_EQ(standin_calls("OpenServiceA"), stopped ? 3 : 1);
  EXPECT_EQ(standin_calls("CloseServiceHandle"), stopped ? 3 : 0);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 3);
}

INSTANTIATE_TEST_SUITE_P(States, NotRunningTest,
                         ::testing::Values(SERVICE_STOPPED, SERVICE_START_PENDING,
                                           SERVICE_STOP_PENDING, SERVICE_CONTINUE_PENDING,
                                           SERVICE_PAUSE_PENDING, SERVICE_PAUSED));

TEST_F(MonitorTest, AFailedStartRequestIsAskedAgainNextCycle) {
  standin_add_service(kWatchedServiceName, SERVICE_STOPPED);
  standin_fail("StartServiceA", ERROR_SERVICE_DISABLED, 0, 1);
  start();
  cycles(1);
  EXPECT_EQ(standin_calls("StartServiceA"), 2);
  EXPECT_EQ(output(), std::string(kNotRunning) + kNotRunning);
}

// Set-up failures: one line, one error event with the failed call, the code and the
// system's text, however many checks meet the same failure; each check tries again,
// and no service handle is left open.
struct SetUpFailure {
  const char* name;
  bool installed;
  const char* failing_call;
  DWORD error;
  const char* line;
  const char* call;  // as the event names it
  DWORD code;
  const char* text;
};

class SetUpFailureTest : public MonitorTest,
                         public ::testing::WithParamInterface<SetUpFailure> {};

TEST_P(SetUpFailureTest, PrintsOneLineRecordsOneEventAndTriesAgainEveryCycle) {
  const SetUpFailure& c = GetParam();
  if (c.installed) standin_add_service(kWatchedServiceName, SERVICE_STOPPED);
  if (c.failing_call != NULL) standin_fail(c.failing_call, c.error);
  // The console line may change the last error.
  standin_set_stdio_last_error(true, ERROR_INVALID_FUNCTION);
  start();
  cycles(2);
  EXPECT_EQ(output(), c.line);
  EXPECT_EQ(standin_live_created_threads(), 1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 0);
  EXPECT_EQ(standin_calls("StartServiceA"), 0);
  // One attempt per check: the manager's connection is kept once it is made.
  bool manager_fails = std::string(c.line) == kNoManager;
  EXPECT_EQ(standin_calls("OpenSCManagerA"), manager_fails ? 3 : 1);
  EXPECT_EQ(standin_calls("OpenServiceA"), manager_fails ? 0 : 3);
  EXPECT_EQ(standin_open_sc_handles(), manager_fails ? 0 : 1);

  expected_events::expect_events({expected_events::set_up_failed(c.call, c.code, c.text)});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SetUpFailureTest,
    ::testing::Values(
        SetUpFailure{"NotInstalled", false, NULL, 0, kNoNorvaxis, "OpenService",
                     ERROR_SERVICE_DOES_NOT_EXIST,
                     "The specified service does not exist as an installed service."},
        SetUpFailure{"ServiceAccessDenied", true, "OpenServiceA", ERROR_ACCESS_DENIED,
                     kNoNorvaxis, "OpenService", ERROR_ACCESS_DENIED, "Access is denied."},
        SetUpFailure{"ManagerAccessDenied", true, "OpenSCManagerA", ERROR_ACCESS_DENIED,
                     kNoManager, "OpenSCManager", ERROR_ACCESS_DENIED, "Access is denied."},
        SetUpFailure{"ManagerUnavailable", true, "OpenSCManagerA", RPC_S_SERVER_UNAVAILABLE,
                     kNoManager, "OpenSCManager", RPC_S_SERVER_UNAVAILABLE,
                     "The RPC server is unavailable."}),
    [](const ::testing::TestParamInfo<SetUpFailure>& info) { return info.param.name; });

TEST_F(MonitorTest, AFailingQueryShowsOneBoxPerCycleWhereSomeoneCanSeeIt) {
  standin_add_service(kWatchedServiceName, SERVICE_STOPPED);
  standin_fail("QueryServiceStatus", ERROR_ACCESS_DENIED, 0, 2);
  start();
  cycles(2);
  std::vector<StandinMessageBox> boxes = standin_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const StandinMessageBox& box : boxes) {
    EXPECT_EQ(box.text, "Access is denied.\r\n");
    EXPECT_EQ(box.caption, "GetLastError");
    EXPECT_EQ(box.type, (UINT)(MB_OK | MB_ICONINFORMATION));
    EXPECT_TRUE(box.owner_null);
  }
  EXPECT_EQ(standin_unreleased_message_buffers(), 0u);
  EXPECT_TRUE(error_events().empty());
  // The third query succeeds and the loop goes on as usual.
  EXPECT_EQ(output(), kNotRunning);
}

TEST_F(MonitorTest, TheLoopWaitsWhileABoxIsOpen) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_set_message_boxes_block(true);
  standin_fail("QueryServiceStatus", ERROR_ACCESS_DENIED, 0, 1);
  start();
  cycles(3);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 1);
  ASSERT_TRUE(standin_dismiss_message_box());
  ASSERT_TRUE(standin_wait_quiet());
  // The cycle's sleep begins only once the box is gone.
  advance(kCheckCycleMs - 1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 1);
  advance(1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 2);
  output();
}

struct InvisibleCase {
  const char* name;
  DWORD error;
  const char* text;
};

class InvisibleStationTest : public MonitorTest,
                             public ::testing::WithParamInterface<InvisibleCase> {};

TEST_P(InvisibleStationTest, AFailingQueryWritesAnEventInsteadOfABox) {
  const InvisibleCase& c = GetParam();
  standin_set_window_station_visible(false);
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_fail("QueryServiceStatus", c.error, 0, 1);
  start();
  cycles(1);
  EXPECT_TRUE(standin_message_boxes().empty());
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].source, kServiceName);
  EXPECT_EQ(events[0].strings,
            (std::vector<std::string>{
                "Norvaxis Check Service error: " + std::to_string(c.error), c.text}));
  // The watch begins at the first check that goes through, the second.
  EXPECT_EQ(events[1].event_id, kEventWatching);
  EXPECT_EQ(events[1].strings, (std::vector<std::string>{NVX_VERSION, "running"}));
  EXPECT_EQ(standin_unreleased_message_buffers(), 0u);
  EXPECT_EQ(output(), kRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, InvisibleStationTest,
    ::testing::Values(InvisibleCase{"KnownCode", ERROR_ACCESS_DENIED, "Access is denied."},
                      InvisibleCase{"CodeWithoutText", 4242,
                                    "The system has no text for this error code."}),
    [](const ::testing::TestParamInfo<InvisibleCase>& info) { return info.param.name; });

// Session 0, where every service runs since Windows Vista, shows nothing to anyone,
// whatever its window station says; a session that cannot be told leaves it to the
// station.
struct SessionCase {
  const char* name;
  DWORD session;
  bool call_missing;
  bool box;
};

class SessionTest : public MonitorTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionTest, AFailingQueryIsABoxOnlyWhereSomeoneCanSeeIt) {
  const SessionCase& c = GetParam();
  standin_set_session_id(c.session);
  if (c.call_missing) standin_set_call_missing("ProcessIdToSessionId");
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_fail("QueryServiceStatus", ERROR_ACCESS_DENIED, 0, 1);
  start();
  EXPECT_EQ(standin_message_boxes().size(), c.box ? 1u : 0u);
  std::vector<StandinEvent> events = error_events();
  ASSERT_EQ(events.size(), c.box ? 0u : 1u);
  if (!c.box) {
    EXPECT_EQ(events[0].strings,
              (std::vector<std::string>{"Norvaxis Check Service error: 5", "Access is denied."}));
  }
  EXPECT_EQ(standin_unreleased_message_buffers(), 0u);
  output();
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionTest,
    ::testing::Values(SessionCase{"SessionZero", 0, false, false},
                      SessionCase{"InteractiveSession", 1, false, true},
                      SessionCase{"NoSuchCall", 0, true, true}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return info.param.name; });

TEST_F(MonitorTest, AStationThatCannotBeAskedCountsAsInvisible) {
  standin_fail("GetUserObjectInformationA", ERROR_INVALID_HANDLE);
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_fail("QueryServiceStatus", ERROR_ACCESS_DENIED, 0, 1);
  start();
  EXPECT_TRUE(standin_message_boxes().empty());
  EXPECT_EQ(standin_events().size(), 1u);
  output();
}

TEST_F(MonitorTest, NoCheckWhilePausedAndACheckRightAfterAnExpiredSleep) {
  standin_add_service(kWatchedServiceName, SERVICE_STOPPED);
  standin_set_start_outcome(kWatchedServiceName, SERVICE_STOPPED);
  start();
  advance(5000);
  monitor_pause();
  cycles(3);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 1);
  monitor_resume();
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 2);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 2);
  // The next check is a full cycle after that one.
  advance(kCheckCycleMs - 1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 2);
  advance(1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 3);
  output();
}

TEST_F(MonitorTest, AShortPauseInsideTheSleepKeepsTheCycle) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  start();
  advance(5000);
  monitor_pause();
  advance(5000);
  monitor_resume();
  advance(4999);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 1);
  advance(1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 2);
  output();
}

// A notice still asked for when the process ends would hold the service's own
// entry in Wine's service manager: the end of the service lets go of everything,
// paused or not.
class EndTest : public MonitorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EndTest, TheServicesEndLetsGoOfTheWatchedServiceAndItsNotice) {
  const bool paused = GetParam();
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  start_service();
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_pending_notifications(), 1);
  if (paused) {
    ASSERT_TRUE(standin_send_control(SERVICE_CONTROL_PAUSE));
  }
  EXPECT_EQ(stop_service(), 0);
  EXPECT_EQ(standin_pending_notifications(), 0);
  EXPECT_EQ(standin_open_sc_handles(), 0);
  EXPECT_EQ(standin_live_created_threads(), 0);
  output();
}

INSTANTIATE_TEST_SUITE_P(
    States, EndTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Paused" : "Running"; });

TEST(StateNames, EveryCodeHasItsName) {
  const struct {
    DWORD state;
    const char* name;
  } kNames[] = {
      {0, "Unknown"},          {SERVICE_STOPPED, "Stopped"},
      {SERVICE_START_PENDING, "Starting"}, {SERVICE_STOP_PENDING, "Stopping"},
      {SERVICE_RUNNING, "Started"},       {SERVICE_CONTINUE_PENDING, "Continuing"},
      {SERVICE_PAUSE_PENDING, "Pauing"},  {SERVICE_PAUSED, "Paused"},
      {8, "Unknown"},                     {0xFFFFFFFFu, "Unknown"},
  };
  for (const auto& c : kNames) EXPECT_STREQ(service_state_name(c.state), c.name) << c.state;
}

// Every stop with an error is told and checked at once, not only the first: after a
// notice, and after a clean stop closed the handle, the next notice is asked for on
// the handle that is open then.
TEST_F(MonitorTest, EveryStopWithAnErrorIsCheckedAtOnce) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  start();
  int starts = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Long enough after the last start request that the next may come at once.
    cycles(2);
    advance(5000);
    ASSERT_EQ(standin_start_requests(kWatchedServiceName), starts);
    ASSERT_TRUE(standin_stop_service(kWatchedServiceName, ERROR_PROCESS_ABORTED));
    ASSERT_TRUE(standin_wait_quiet());
    EXPECT_EQ(standin_start_requests(kWatchedServiceName), ++starts);
    EXPECT_EQ(standin_service_state(kWatchedServiceName), (DWORD)SERVICE_RUNNING);
    if (round == 1) {
      // A clean stop: the handle is let go, and the next check opens another.
      cycles(2);
      int opens = standin_calls("OpenServiceA");
      standin_stop_service(kWatchedServiceName, ERROR_SUCCESS);
      ASSERT_TRUE(standin_wait_quiet());
      EXPECT_EQ(standin_open_sc_handles(), 1);
      cycles(1);
      EXPECT_EQ(standin_start_requests(kWatchedServiceName), ++starts);
      EXPECT_EQ(standin_calls("OpenServiceA"), opens + 1);
    }
  }
  output();
}

// One notice is asked for at a time: a check while it is outstanding asks for none,
// so the request the service manager holds is never overwritten.
// A stop with an error noticed while the check waits out the spacing of start
// requests is checked as soon as the spacing allows, not at the regular time: after a
// start request that took 10 seconds (a process slow to connect), that would be 10
// seconds later.
TEST_F(MonitorTest, AStopWithAnErrorDuringTheSpacingIsCheckedOnceItEnds) {
  standin_add_service(kWatchedServiceName, SERVICE_STOPPED);
  standin_set_connect_delay(kWatchedServiceName, 10000);
  start();
  advance(10000);
  ASSERT_EQ(standin_service_state(kWatchedServiceName), (DWORD)SERVICE_RUNNING);
  advance(2000);
  ASSERT_TRUE(standin_stop_service(kWatchedServiceName, ERROR_PROCESS_ABORTED));
  advance(kCheckCycleMs - 12000 - 1);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  advance(1);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 2);
}

TEST_F(MonitorTest, ANoticeIsAskedForOnceWhileItIsOutstanding) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  start();
  cycles(5);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 6);
  EXPECT_EQ(standin_calls("NotifyServiceStatusChangeW"), 1);
  EXPECT_EQ(standin_pending_notifications(), 1);
  output();
}

// Where neither wait can be made, the monitor sleeps the cycle out: checks come every
// cycle, and none between.
TEST_F(MonitorTest, WithNoWayToWaitTheCycleIsSleptOut) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_fail("WaitForSingleObjectEx", ERROR_INVALID_HANDLE);
  standin_fail("WaitForSingleObject", ERROR_INVALID_HANDLE);
  start();
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 1);
  advance(kCheckCycleMs - 1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 1);
  advance(1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 2);
  cycles(2);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 4);
  output();
}

// A status query answered "no such service" means the entry went away under the
// handle: like a failed open, one line and one event, no box, and the next check
// looks the service up by name again.
TEST_F(MonitorTest, AQueryOfAServiceThatIsGoneIsASetUpFailure) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  start();
  standin_fail("QueryServiceStatus", ERROR_SERVICE_DOES_NOT_EXIST, 0, 1);
  cycles(2);
  EXPECT_TRUE(standin_message_boxes().empty());
  EXPECT_EQ(standin_calls("OpenServiceA"), 2);
  std::vector<StandinEvent> events = standin_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].event_id, kEventWatching);
  EXPECT_EQ(events[1].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[1].event_id, kEventWatchSetUpFailed);
  ASSERT_EQ(events[1].strings.size(), 3u);
  EXPECT_EQ(events[1].strings[0], "QueryServiceStatus");
  EXPECT_EQ(events[1].strings[1], "1060");
  EXPECT_EQ(output(), std::string(kRunning) + kNoNorvaxis + kRunning);
}

// A handle closed because the service manager let it lead nowhere takes its notice
// request with it: the handle opened next asks for one of its own, and a stop with
// an error is checked at once again.
class LostHandleTest : public MonitorTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(LostHandleTest, TheNextHandleIsToldOfStops) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  start();
  standin_fail("QueryServiceStatus", GetParam(), 0, 1);
  cycles(2);
  EXPECT_EQ(standin_calls("OpenServiceA"), 2);
  EXPECT_EQ(standin_pending_notifications(), 1);
  cycles(1);
  advance(5000);
  ASSERT_TRUE(standin_stop_service(kWatchedServiceName, ERROR_PROCESS_ABORTED));
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  output();
}

INSTANTIATE_TEST_SUITE_P(Codes, LostHandleTest,
                         ::testing::Values((DWORD)ERROR_SERVICE_DOES_NOT_EXIST,
                                           (DWORD)ERROR_INVALID_HANDLE,
                                           (DWORD)RPC_S_SERVER_UNAVAILABLE));

// An open refused because the service manager went away leaves its connection
// leading nowhere: the next check connects to the manager again and watches.
class ManagerGoneAtOpenTest : public MonitorTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(ManagerGoneAtOpenTest, TheNextCheckConnectsAgain) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_fail("OpenServiceA", GetParam(), 0, 1);
  start();
  cycles(1);
  EXPECT_EQ(standin_calls("OpenSCManagerA"), 2);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 1);
  EXPECT_EQ(standin_open_sc_handles(), 2);
  EXPECT_EQ(output(), std::string(kNoNorvaxis) + kRunning);
}

// ERROR_INVALID_HANDLE, RPC_S_SERVER_UNAVAILABLE, RPC_S_CALL_FAILED,
// RPC_S_CALL_FAILED_DNE.
INSTANTIATE_TEST_SUITE_P(Codes, ManagerGoneAtOpenTest,
                         ::testing::Values((DWORD)6, (DWORD)1722, (DWORD)1726, (DWORD)1727));

// The same code from two different calls is two failures: each has its line and its
// event.
TEST_F(MonitorTest, OneCodeFromTwoCallsIsReportedForEach) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_fail("OpenSCManagerA", ERROR_ACCESS_DENIED, 0, 1);
  standin_fail("OpenServiceA", ERROR_ACCESS_DENIED, 0, 1);
  start();
  cycles(2);
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].strings[0], "OpenSCManager");
  EXPECT_EQ(events[1].strings[0], "OpenService");
  EXPECT_EQ(events[1].strings[1], "5");
  EXPECT_EQ(events[2].event_id, kEventWatchBegins);
  EXPECT_EQ(events[3].event_id, kEventWatching);
  EXPECT_EQ(output(), std::string(kNoManager) + kNoNorvaxis + kRunning);
}

// A notice that cannot be asked for because the service is marked for deletion is
// word of the deletion: the handle is let go at once, before the next check.
TEST_F(MonitorTest, ARegistrationRefusedForDeletionReleasesTheHandleAtOnce) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_fail("NotifyServiceStatusChangeW", ERROR_SERVICE_MARKED_FOR_DELETE, 0, 1);
  start();
  EXPECT_EQ(standin_open_sc_handles(), 1);
  expected_events::expect_events(
      {expected_events::watching("running"),
       expected_events::removed("the service manager gave notice of its deletion")});
  output();
}

// The texts that tell how often nvxcheck checks (the message table, the description
// of the entry, the README, the guide to operating and the archive's README.txt) tell
// the pause it keeps.
struct CycleText {
  const char* name;
  const char* path;  // from the source root; null for the description
};

class CycleTextTest : public ::testing::TestWithParam<CycleText> {};

TEST_P(CycleTextTest, SaysEveryCheckIsThePauseApart) {
  std::string text = kDescription;
  if (GetParam().path != nullptr) {
    std::ifstream file(std::string(NVX_SOURCE_ROOT "/") + GetParam().path, std::ios::binary);
    ASSERT_TRUE(file.is_open()) << GetParam().path;
    std::stringstream read;
    read << file.rdbuf();
    text = read.str();
  }
  const std::regex every("every ([0-9]+) seconds");
  int found = 0;
  for (std::sregex_iterator i(text.begin(), text.end(), every), end; i != end; ++i, ++found) {
    EXPECT_EQ(std::stoul((*i)[1].str()) * 1000, kCheckCycleMs) << (*i)[0].str();
  }
  EXPECT_GT(found, 0) << "no \"every N seconds\"";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CycleTextTest,
    ::testing::Values(CycleText{"MessageTable", "host/messages.mc"},
                      CycleText{"Description", nullptr}, CycleText{"Readme", "README.md"},
                      CycleText{"OperatingGuide", "docs/operating.md"},
                      CycleText{"PackageReadme", "package/README.txt"}),
    [](const ::testing::TestParamInfo<CycleText>& info) { return info.param.name; });

}  // namespace
