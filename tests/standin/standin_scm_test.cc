// What only the stand-in's service manager has: the configuration it records (the
// parts ChangeServiceConfig2A sets among it), the outcomes a test gives start
// requests and their count, a deleted service a test stops, and the order and
// packing of its enumeration. What the platform does is the contract suite's
// (tests/contract/).
#include "tests/standin/standin_test_service.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace standin_test;

// Follows one entry from creation to the last closed handle, checking the recorded configuration,
// the access masks and the count of handles on the way.
TEST_F(Standin, CreateServiceRecordsTheConfig) {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  EXPECT_EQ(standin_last_scm_access(), static_cast<DWORD>(SC_MANAGER_ALL_ACCESS));
  SC_HANDLE created = CreateServiceA(
      scm, "Norvaxis Check", "Norvaxis Check Display", SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
      "\"C:\\Program Files\\nvx\\nvxcheck.exe\"", nullptr, nullptr, "\0", nullptr, "");
  ASSERT_NE(created, nullptr);
  // Asked for in capitals although created in mixed case: names are matched without regard to
  // case.
  StandinServiceConfig config = standin_service_config("NORVAXIS CHECK");
  EXPECT_EQ(config.binary_path, "\"C:\\Program Files\\nvx\\nvxcheck.exe\"");
  EXPECT_EQ(config.display_name, "Norvaxis Check Display");
  EXPECT_EQ(config.service_type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config.start_type, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_TRUE(config.load_order_group_null);
  EXPECT_TRUE(config.tag_null);
  // The dependencies and the password were passed as non-null pointers, so their flags are false;
  // the load order group, tag and account were null pointers. The record keeps the two apart even
  // where the text holds nothing.
  EXPECT_FALSE(config.dependencies_null);
  EXPECT_TRUE(config.account_null);
  EXPECT_FALSE(config.password_null);

  SC_HANDLE opened = OpenServiceA(scm, "NORVAXIS check", SERVICE_QUERY_STATUS);
  // Opening an entry that is open already gives a handle of its own, which has to be closed
  // separately.
  EXPECT_NE(opened, created);
  EXPECT_EQ(standin_last_service_access(), static_cast<DWORD>(SERVICE_QUERY_STATUS));
  // A service handle is no service manager.
  EXPECT_EQ(OpenServiceA(opened, "Norvaxis Check", SERVICE_QUERY_STATUS), nullptr);
  // The manager's handle, the created one and the opened one; the refused open added none.
  EXPECT_EQ(standin_open_sc_handles(), 3);
  EXPECT_TRUE(CloseServiceHandle(opened));
  EXPECT_TRUE(CloseServiceHandle(created));
  EXPECT_TRUE(CloseServiceHandle(scm));
  EXPECT_FALSE(CloseServiceHandle(scm));
  EXPECT_EQ(standin_open_sc_handles(), 0);
  // The two uses are the service handle passed as a manager and the second close of `scm`. A
  // failed call on a wrong handle is counted, not just refused.
  EXPECT_EQ(standin_stale_handle_uses(), 2);
}

// Each row sets up a fresh machine, makes one start request and compares the answer, the count and
// the status afterwards.
TEST_F(Standin, StartServiceLeavesTheOutcomeGivenAndCountsEveryRequest) {
  struct Case {
    const char* what;
    DWORD state;
    DWORD outcome;  // 0: the default
    bool started;
    DWORD state_after;
    DWORD controls_after;
    DWORD error;        // the last error of a refused start
    DWORD exit_after;   // dwWin32ExitCode then
    DWORD outcome_exit;  // the exit code the outcome stops with
    bool shutting_down;
  };
  // Accepted controls of 3 are SERVICE_ACCEPT_STOP (1) | SERVICE_ACCEPT_PAUSE_CONTINUE (2), as
  // derived for running and paused. In the rows that stop at once, StartServiceA still succeeds:
  // the process did start, and how it ended shows only in the exit code.
  const Case cases[] = {
      {"stopped", SERVICE_STOPPED, 0, true, SERVICE_RUNNING, 3, 0, 0, 0, false},
      {"stops itself", SERVICE_STOPPED, SERVICE_STOPPED, true, SERVICE_STOPPED, 0, 0, 0, 0, false},
      {"crashes as it starts", SERVICE_STOPPED, SERVICE_STOPPED, true, SERVICE_STOPPED, 0, 0,
       ERROR_PROCESS_ABORTED, ERROR_PROCESS_ABORTED, false},
      {"paused", SERVICE_PAUSED, 0, false, SERVICE_PAUSED, 3, ERROR_SERVICE_ALREADY_RUNNING, 0, 0,
       false},
      {"start pending", SERVICE_START_PENDING, 0, false, SERVICE_START_PENDING, 0,
       ERROR_SERVICE_ALREADY_RUNNING, 0, 0, false},
      // Refused before it is tried: it has still had no start since boot.
      {"at shutdown", SERVICE_STOPPED, 0, false, SERVICE_STOPPED, 0, ERROR_SHUTDOWN_IN_PROGRESS,
       ERROR_SERVICE_NEVER_STARTED, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the request count and the outcome of the row before; the check for exactly one
    // request depends on it.
    standin_reset();
    standin_add_service("Norvaxis", c.state);
    // Given in lower case for an entry named in mixed case, so the rows also show that outcomes
    // are found without regard to case.
    if (c.outcome != 0) standin_set_start_outcome("norvaxis", c.outcome, c.outcome_exit);
    standin_set_shutting_down(c.shutting_down);
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(scm, "Norvaxis", GENERIC_READ | GENERIC_EXECUTE);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    // Added stopped, it has had no start since boot; in any other state it has.
    EXPECT_EQ(status.dwWin32ExitCode,
              c.state == SERVICE_STOPPED ? static_cast<DWORD>(ERROR_SERVICE_NEVER_STARTED) : 0u);
    // A marker that no row expects, so a refusal that forgot to set the last error can't pass on a
    // value left by an earlier call.
    SetLastError(0xDEADBEEF);
    EXPECT_EQ(StartServiceA(service, 0, nullptr) != FALSE, c.started);
    if (!c.started) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // One request in every row, the refused ones included: the count is of requests made, not of
    // starts that worked.
    EXPECT_EQ(standin_start_requests("NORVAXIS"), 1);
    EXPECT_EQ(standin_service_state("Norvaxis"), c.state_after);
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, c.state_after);
    EXPECT_EQ(status.dwControlsAccepted, c.controls_after);
    // A service that stopped itself reads 0 here, no longer ERROR_SERVICE_NEVER_STARTED, since its
    // start was made. The row at shutdown keeps that code because its start was not.
    EXPECT_EQ(status.dwWin32ExitCode, c.exit_after);
  }
  // The last row left the machine shutting down, so this start succeeds only if the reset cleared
  // that too.
  standin_reset();
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_TRUE(StartServiceA(OpenServiceA(scm, "Norvaxis", SERVICE_START), 0, nullptr))
      << "a reset ends the shutdown";
}

// Reports the status as a service's own process would, without a start request, then checks that
// queries return it unchanged and that a start request meets an entry no longer stopped.
TEST_F(Standin, AReportedPendingStatusIsQueriedAsReportedAndAStartIsAlreadyRunning) {
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  ASSERT_TRUE(standin_report_status("Norvaxis", SERVICE_START_PENDING, 3, 2000));
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", GENERIC_READ | GENERIC_EXECUTE);
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_START_PENDING);
  EXPECT_EQ(status.dwCheckPoint, 3u);
  EXPECT_EQ(status.dwWaitHint, 2000u);
  // The report gives no controls and no exit codes; standin_report_status fills them in, none
  // accepted while pending and both codes 0.
  EXPECT_EQ(status.dwControlsAccepted, 0u);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  SetLastError(0);
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  // Start pending counts as running here: a start is accepted only from stopped.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_FALSE(standin_report_status("Missing", SERVICE_START_PENDING, 1, 1000));
}

// A running service's accepted controls set by a test read back as set, its state
// and codes kept; a change of state sets its own again. Calls that reach the entry
// are counted by its name.
TEST_F(Standin, AcceptedControlsAreQueriedAsSetAndCallsCountedByService) {
  standin_add_service("msiserver", SERVICE_RUNNING);
  // Replaces the 3 that a running entry accepts by default with a single, different control, so a
  // query that still derived its answer from the state would be noticed.
  ASSERT_TRUE(standin_set_controls_accepted("msiserver", SERVICE_ACCEPT_SHUTDOWN));
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  SC_HANDLE service = OpenServiceA(scm, "MSIServer", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_RUNNING);
  EXPECT_EQ(status.dwControlsAccepted, (DWORD)SERVICE_ACCEPT_SHUTDOWN);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  // A change of state drops the reported status, so the controls come from the state again: none
  // when stopped.
  standin_set_service_state("msiserver", SERVICE_STOPPED);
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwControlsAccepted, 0u);
  EXPECT_TRUE(CloseServiceHandle(service));
  // No such entry, but the attempt is still counted under the name asked for, as the check on
  // "norvaxis" below shows.
  EXPECT_EQ(OpenServiceA(scm, "Norvaxis", SERVICE_QUERY_STATUS), nullptr);
  // Makes the next open fail before it reaches the entry, so it must not add to the entry's opens,
  // which stay at 1.
  standin_fail("OpenServiceA", ERROR_ACCESS_DENIED, 0, 1);
  EXPECT_EQ(OpenServiceA(scm, "msiserver", SERVICE_QUERY_STATUS), nullptr);
  StandinServiceCalls calls = standin_service_calls("msiserver");
  EXPECT_EQ(calls.opens, 1);
  // The two successful status queries, one before and one after the stop.
  EXPECT_EQ(calls.queries, 2);
  EXPECT_EQ(calls.closes, 1);
  EXPECT_EQ(standin_service_calls("norvaxis").opens, 1);
  EXPECT_FALSE(standin_set_controls_accepted("Missing", SERVICE_ACCEPT_STOP));
}

// Carries a start request to another thread and its answer back. It lives on the test's stack, so
// the test may read the results only after the thread has ended and must not return before that.
// `result` begins as TRUE, so a FALSE found there was written by the call.
struct Start {
  SC_HANDLE service;
  BOOL result = TRUE;
  DWORD error = 0;
};

// The last error belongs to the thread that made the call, so it has to be fetched here, directly
// after it; the test's thread couldn't read it later.
DWORD start_on(LPVOID parameter) {
  Start* start = static_cast<Start*>(parameter);
  start->result = StartServiceA(start->service, 0, nullptr);
  start->error = GetLastError();
  return 0;
}

// The caller waits, start pending, for the whole time on the virtual clock.
TEST_F(Standin, AStartThatTimesOutWaitsItsTimeStartPendingThenLeavesTheServiceStopped) {
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  standin_set_start_outcome("Norvaxis", kStandinStartTimesOut);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  Start start;
  start.service = OpenServiceA(scm, "Norvaxis", GENERIC_READ | GENERIC_EXECUTE);
  // StartServiceA blocks until the virtual clock has moved on, and it is this test's thread that
  // moves it, so the request needs a thread of its own.
  HANDLE thread = CreateThread(nullptr, 0, start_on, &start, 0, nullptr);
  // The request must be waiting before the clock moves. If the clock moved first, the time-out
  // would count from the later time and the checks at its end would fail.
  ASSERT_TRUE(standin_wait_quiet());
  // One millisecond short of the time-out, so the two advances together check the exact moment at
  // which the start gives up.
  standin_advance(kStandinServiceStartTimeoutMs - 1);
  ASSERT_TRUE(standin_wait_quiet());
  // A wait of 0 only asks whether the thread has ended; no real time passes.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(standin_service_state("Norvaxis"), static_cast<DWORD>(SERVICE_START_PENDING));
  // Meanwhile anyone who asks sees the service manager's own status for the process.
  SC_HANDLE query = OpenServiceA(scm, "Norvaxis", SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(query, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
  EXPECT_EQ(status.dwControlsAccepted, 0u);
  EXPECT_EQ(status.dwCheckPoint, 0u);
  EXPECT_EQ(status.dwWaitHint, 2000u);
  standin_advance(1);
  ASSERT_TRUE(standin_wait_quiet());
  // The thread has ended, so `start` can be read from here on without a race.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(start.result);
  EXPECT_EQ(start.error, static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
  EXPECT_EQ(standin_service_state("Norvaxis"), static_cast<DWORD>(SERVICE_STOPPED));
  // The failed start leaves the exit codes in place: never started, as before it.
  ASSERT_TRUE(QueryServiceStatus(query, &status));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_NEVER_STARTED));
  CloseServiceHandle(query);
}

// A process slow to connect holds the start request for its delay, then runs.
TEST_F(Standin, AStartWaitsForAProcessSlowToConnect) {
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  // Unlike an outcome, the delay changes only when the start completes, not how: no outcome is
  // given, so it ends in running.
  standin_set_connect_delay("Norvaxis", 10000);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  Start start;
  start.service = OpenServiceA(scm, "Norvaxis", GENERIC_READ | GENERIC_EXECUTE);
  HANDLE thread = CreateThread(nullptr, 0, start_on, &start, 0, nullptr);
  ASSERT_TRUE(standin_wait_quiet());
  // The delay is 10000: at 9999 the request still waits, and the one millisecond further on lets
  // it finish.
  standin_advance(9999);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(start.service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
  // The same hint as in the start that times out: while it waits, a slow start can't be told from
  // one that will fail.
  EXPECT_EQ(status.dwWaitHint, 2000u);
  standin_advance(1);
  ASSERT_TRUE(standin_wait_quiet());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(start.result);
  EXPECT_EQ(standin_service_state("Norvaxis"), static_cast<DWORD>(SERVICE_RUNNING));
  CloseHandle(thread);
}

// SC_ACTION has no comparison of its own, so the actions are turned into pairs, which compare in
// one step and print readably when they differ. In them 1 is SC_ACTION_RESTART and 0 is
// SC_ACTION_NONE.
std::vector<std::pair<int, DWORD>> actions_of(const StandinServiceConfig2& config) {
  std::vector<std::pair<int, DWORD>> actions;
  for (const SC_ACTION& action : config.actions) actions.emplace_back(action.Type, action.Delay);
  return actions;
}

// Sets the parts one by one, then sends null and empty parts, then refused calls, reading the
// whole configuration back after each stage so that a change to the wrong part shows.
TEST_F(Standin, ChangeServiceConfig2SetsEachPartAndLeavesTheOthers) {
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_ALL_ACCESS);
  // Arrays rather than literals because the structures take pointers to non-const characters.
  char text[] = "Watched.";
  char reboot[] = "going down";
  SERVICE_DESCRIPTIONA description{text};
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 1000}, {SC_ACTION_NONE, 0}};
  // In order: reset period, reboot message, command, number of actions, actions. The null command
  // leaves that part as it was, which is checked below.
  SERVICE_FAILURE_ACTIONSA failure{600, reboot, nullptr, 2, actions};
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  ASSERT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description));
  ASSERT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
  ASSERT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
  StandinServiceConfig2 config = standin_service_config2("NORVAXIS");
  EXPECT_EQ(config.description, "Watched.");
  EXPECT_EQ(config.reset_period, 600u);
  EXPECT_EQ(config.reboot_message, "going down");
  EXPECT_EQ(config.command, "");
  EXPECT_EQ(actions_of(config), (std::vector<std::pair<int, DWORD>>{{1, 1000}, {0, 0}}));
  EXPECT_TRUE(config.failure_actions_on_non_crash_failures);

  // Null texts and actions leave those parts as they were; no actions at all clear them.
  SERVICE_DESCRIPTIONA unchanged{nullptr};
  // Its null action pointer makes the call leave the actions alone, and the reset period with
  // them: the 0 given here doesn't replace the 600.
  SERVICE_FAILURE_ACTIONSA only_command{0, nullptr, text, 0, nullptr};
  // A count of 0 with a non-null pointer is the request to clear. It clears the reset period too,
  // so the 700 given here reads back as 0.
  SERVICE_FAILURE_ACTIONSA cleared{700, nullptr, nullptr, 0, actions};
  EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &unchanged));
  EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &only_command));
  config = standin_service_config2("Norvaxis");
  EXPECT_EQ(config.description, "Watched.");
  EXPECT_EQ(config.command, "Watched.");
  EXPECT_EQ(config.reset_period, 600u);
  EXPECT_EQ(actions_of(config).size(), 2u);
  EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &cleared));
  config = standin_service_config2("Norvaxis");
  EXPECT_EQ(config.reset_period, 0u);
  EXPECT_TRUE(config.actions.empty());

  struct Case {
    const char* what;
    DWORD access;
    DWORD level;
    void* info;
    DWORD error;
  };
  // SERVICE_CHANGE_CONFIG is enough for most parts, but failure actions that include a restart
  // also need SERVICE_START; the second row holds the one right without the other.
  const Case cases[] = {
      {"no change access", SERVICE_START, SERVICE_CONFIG_DESCRIPTION, &description,
       ERROR_ACCESS_DENIED},
      {"a restart without start access", SERVICE_CHANGE_CONFIG,
       SERVICE_CONFIG_FAILURE_ACTIONS, &failure, ERROR_ACCESS_DENIED},
      {"an unknown level", SERVICE_ALL_ACCESS, 0xfff0, &description, ERROR_INVALID_LEVEL},
      {"no information", SERVICE_ALL_ACCESS, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, nullptr,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Opened anew for each row, since the rights are fixed when a handle is opened.
    SC_HANDLE limited = OpenServiceA(scm, "Norvaxis", c.access);
    EXPECT_FALSE(ChangeServiceConfig2A(limited, c.level, c.info));
    EXPECT_EQ(GetLastError(), c.error);
    CloseServiceHandle(limited);
  }
  // Still 0 from the clearing above: the refused call with `failure` would have set 600.
  EXPECT_EQ(standin_service_config2("Norvaxis").reset_period, 0u);
  EXPECT_FALSE(ChangeServiceConfig2A(scm, SERVICE_CONFIG_DESCRIPTION, &description));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // `service` is still open, so the entry outlives its deletion and the next call reaches it, to
  // be refused for the mark rather than for the handle.
  EXPECT_TRUE(DeleteService(service));
  EXPECT_FALSE(ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
}

// Where the platform lacks the flag's level, that level alone is refused, on any
// handle, and the flag stays off; a reset brings back a platform that has it.
TEST_F(Standin, APlatformWithoutTheFailureActionsFlagRefusesThatLevelOnly) {
  struct Case {
    const char* platform;
    StandinFailureActionsFlag support;
    DWORD error;
  };
  const Case cases[] = {
      {"Wine", StandinFailureActionsFlag::kRefusedAsByWine, ERROR_INVALID_PARAMETER},
      {"before Vista", StandinFailureActionsFlag::kRefusedBeforeVista, ERROR_INVALID_LEVEL},
  };
  char text[] = "Watched.";
  SERVICE_DESCRIPTIONA description{text};
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 1000}};
  SERVICE_FAILURE_ACTIONSA failure{600, nullptr, nullptr, 1, actions};
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    // Each platform gets a clean machine; the description and actions the row before had set would
    // otherwise satisfy this row's checks.
    standin_reset();
    standin_add_service("Norvaxis", SERVICE_STOPPED);
    standin_set_failure_actions_flag(c.support);
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_ALL_ACCESS);
    SC_HANDLE query_only = OpenServiceA(scm, "Norvaxis", SERVICE_QUERY_STATUS);
    EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description));
    EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
    // The query-only handle gets the level's error too, not ERROR_ACCESS_DENIED: a platform that
    // doesn't know the level refuses it before it looks at the handle's rights.
    for (SC_HANDLE handle : {service, query_only}) {
      SetLastError(0);
      EXPECT_FALSE(ChangeServiceConfig2A(handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
      EXPECT_EQ(GetLastError(), c.error);
    }
    StandinServiceConfig2 config = standin_service_config2("Norvaxis");
    EXPECT_EQ(config.description, "Watched.");
    // The actions set just before are intact, so refusing the flag hasn't undone the levels that
    // were taken.
    EXPECT_EQ(actions_of(config), (std::vector<std::pair<int, DWORD>>{{SC_ACTION_RESTART, 1000}}));
    EXPECT_FALSE(config.failure_actions_on_non_crash_failures);
    // Not a handle at all is still that.
    EXPECT_FALSE(ChangeServiceConfig2A(scm, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // No support is set after this reset, so the flag being taken shows that the default platform
  // has the level.
  standin_reset();
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_ALL_ACCESS);
  EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
  EXPECT_TRUE(standin_service_config2("Norvaxis").failure_actions_on_non_crash_failures);
}

// The required privileges, a multi-string, are recorded name by name once stated;
// the level takes SERVICE_CHANGE_CONFIG as the others do, and a platform without it
// refuses it on any handle, as it refuses the flag.
TEST_F(Standin, ChangeServiceConfig2RecordsTheRequiredPrivileges) {
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_ALL_ACCESS);
  SC_HANDLE query_only = OpenServiceA(scm, "Norvaxis", SERVICE_QUERY_STATUS);
  // Lets a test tell an entry whose privileges were never stated from one with a list on record.
  EXPECT_FALSE(standin_service_config2("Norvaxis").privileges_stated);
  // A multi-string ends with an empty name. The second written terminator closes the last name,
  // and the one the compiler adds to every literal closes the list.
  char two[] = "SeChangeNotifyPrivilege\0SeAuditPrivilege\0";
  SERVICE_REQUIRED_PRIVILEGES_INFOA privileges{two};
  EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &privileges));
  StandinServiceConfig2 config = standin_service_config2("Norvaxis");
  EXPECT_TRUE(config.privileges_stated);
  EXPECT_EQ(config.required_privileges,
            (std::vector<std::string>{"SeChangeNotifyPrivilege", "SeAuditPrivilege"}));

  // The structure is there but its list pointer is null. That is refused as an invalid parameter
  // and clears nothing, unlike the null texts of the other levels, which are accepted and ignored.
  SERVICE_REQUIRED_PRIVILEGES_INFOA none{nullptr};
  struct Case {
    const char* what;
    SC_HANDLE handle;
    void* info;
    DWORD error;
  };
  const Case cases[] = {
      {"no change access", query_only, &privileges, ERROR_ACCESS_DENIED},
      {"no information", service, nullptr, ERROR_INVALID_PARAMETER},
      {"no list", service, &none, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(ChangeServiceConfig2A(c.handle, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, c.info));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Both names are still there, so none of the refused calls touched the list.
  EXPECT_EQ(standin_service_config2("Norvaxis").required_privileges.size(), 2u);

  char one[] = "SeChangeNotifyPrivilege\0";
  SERVICE_REQUIRED_PRIVILEGES_INFOA only{one};
  // The support is switched on a machine in use, without a reset, so the list recorded earlier
  // must also survive while the level is refused.
  for (auto platform : {std::make_pair(StandinFailureActionsFlag::kRefusedAsByWine,
                                       (DWORD)ERROR_INVALID_PARAMETER),
                        std::make_pair(StandinFailureActionsFlag::kRefusedBeforeVista,
                                       (DWORD)ERROR_INVALID_LEVEL)}) {
    standin_set_required_privileges_level(platform.first);
    // As with the flag, both handles get the platform's error, whatever their rights.
    for (SC_HANDLE handle : {service, query_only}) {
      SetLastError(0);
      EXPECT_FALSE(ChangeServiceConfig2A(handle, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &only));
      EXPECT_EQ(GetLastError(), platform.second);
    }
  }
  EXPECT_EQ(standin_service_config2("Norvaxis").required_privileges.size(), 2u);
  // Brings the level back, and the same structure that was refused above is now taken; only the
  // platform had been in its way.
  standin_set_required_privileges_level(StandinFailureActionsFlag::kTaken);
  EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &only));
  // One name where there were two: a new list replaces the old one and isn't merged with it.
  EXPECT_EQ(standin_service_config2("Norvaxis").required_privileges,
            std::vector<std::string>{"SeChangeNotifyPrivilege"});
  CloseServiceHandle(query_only);
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
}

// A deleted entry leaves only when two conditions hold, stopped and no longer open. The test meets
// them one at a time, in both orders: first closed but running, then stopped but open.
TEST_F(Standin, ADeletedRunningServiceLeavesOnceStoppedAndNoLongerOpen) {
  standin_add_service("Busy", SERVICE_RUNNING);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE busy = OpenServiceA(scm, "Busy", SERVICE_ALL_ACCESS);
  ASSERT_TRUE(DeleteService(busy));
  EXPECT_TRUE(CloseServiceHandle(busy));
  // The last handle is closed, but the entry is still running, so it stays.
  EXPECT_TRUE(standin_service_exists("Busy"));
  // A marked entry can still be opened by name, and this handle holds it back in turn.
  SC_HANDLE kept = OpenServiceA(scm, "Busy", SERVICE_QUERY_STATUS);
  ASSERT_NE(kept, nullptr);
  standin_set_service_state("Busy", SERVICE_STOPPED);
  EXPECT_TRUE(standin_service_exists("Busy"));
  // With the entry stopped by now, closing the last handle is what removes it.
  EXPECT_TRUE(CloseServiceHandle(kept));
  EXPECT_FALSE(standin_service_exists("Busy"));
}

// Checks which entries each filter picks, that they come in the order they were added, and that
// every string lies in the buffer behind the records.
TEST_F(Standin, EnumServicesPacksRecordsThenStringsInInsertionOrder) {
  standin_add_service("Alpha", SERVICE_RUNNING);
  standin_add_service("Beta", SERVICE_STOPPED);
  standin_add_service("Gamma", SERVICE_PAUSED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // The one entry of a shared process and with a display name unlike its name. It comes from
  // CreateServiceA, so it is stopped and counts as inactive.
  SC_HANDLE delta =
      CreateServiceA(scm, "Delta", "Delta Display", SERVICE_ALL_ACCESS, SERVICE_WIN32_SHARE_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "d.exe", nullptr, nullptr, nullptr,
                     nullptr, nullptr);
  ASSERT_NE(delta, nullptr);

  struct Case {
    DWORD type;
    DWORD state;
    std::vector<std::string> names;
  };
  // SERVICE_WIN32 covers both own and shared processes. SERVICE_ACTIVE takes every state but
  // stopped, which is why the paused Gamma is in the first row. The last row matches nothing and
  // must still succeed, with a count of 0.
  const Case cases[] = {
      {SERVICE_WIN32, SERVICE_ACTIVE, {"Alpha", "Gamma"}},
      {SERVICE_WIN32, SERVICE_INACTIVE, {"Beta", "Delta"}},
      {SERVICE_WIN32, SERVICE_STATE_ALL, {"Alpha", "Beta", "Gamma", "Delta"}},
      {SERVICE_WIN32_SHARE_PROCESS, SERVICE_STATE_ALL, {"Delta"}},
      {SERVICE_WIN32_SHARE_PROCESS, SERVICE_ACTIVE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " state " << c.state);
    std::vector<char> buffer(4096);
    auto* records = reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data());
    // `returned` begins at 7, more than any row expects, so a call that failed to write it would
    // be noticed, in the empty row too.
    DWORD needed = 7, returned = 7, resume = 0;
    ASSERT_TRUE(EnumServicesStatusA(scm, c.type, c.state, records, 4096, &needed, &returned,
                                    &resume));
    // An ASSERT, since the loop below indexes `names` by the returned count.
    ASSERT_EQ(returned, c.names.size());
    // The strings may begin only behind the last record returned: with two records, two record
    // sizes into the buffer.
    const char* strings_begin = buffer.data() + returned * sizeof(ENUM_SERVICE_STATUSA);
    const char* strings_end = buffer.data() + buffer.size();
    for (DWORD i = 0; i < returned; ++i) {
      const ENUM_SERVICE_STATUSA& record = records[i];
      for (const char* text : {record.lpServiceName, record.lpDisplayName}) {
        ASSERT_GE(text, strings_begin);
        // Adding the length gives the terminator's position, so the whole string must lie inside
        // the buffer, its terminator included.
        ASSERT_LT(text + std::strlen(text), strings_end);
      }
      EXPECT_EQ(record.lpServiceName, c.names[i]);
      // Entries added by standin_add_service display their own name; only Delta was given another.
      EXPECT_EQ(record.lpDisplayName, c.names[i] == "Delta" ? "Delta Display" : c.names[i]);
      EXPECT_EQ(record.ServiceStatus.dwCurrentState, standin_service_state(c.names[i]));
    }
  }
}

// The service manager's delayed automatic starts: two minutes after the machine's
// start, of the entries then automatic, delayed, stopped and not started since; not
// a start request. A machine started long ago has made them already.
TEST_F(Standin, DelayedAutomaticEntriesStartTwoMinutesAfterTheMachinesStart) {
  struct Case {
    const char* label;
    DWORD tick_origin;
    DWORD start_type;
    BOOL delayed;
    bool started_before;  // by StartServiceA, then stopped again
    DWORD expected;
  };
  // The first row meets every condition, and each of the others breaks one of them. In the last,
  // the origin is far beyond the delay, so the due time is negative and had passed before the
  // virtual clock began.
  const Case cases[] = {
      {"delayed automatic", 30000, SERVICE_AUTO_START, TRUE, false, SERVICE_RUNNING},
      {"automatic", 30000, SERVICE_AUTO_START, FALSE, false, SERVICE_STOPPED},
      {"on demand", 30000, SERVICE_DEMAND_START, TRUE, false, SERVICE_STOPPED},
      {"started early", 30000, SERVICE_AUTO_START, TRUE, true, SERVICE_STOPPED},
      {"started long ago", 0xFFFFFFFFu - 20000, SERVICE_AUTO_START, TRUE, false, SERVICE_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    standin_reset();
    // Set before the clock first moves, because the due time is reckoned from it.
    standin_set_tick_origin(c.tick_origin);
    ASSERT_TRUE(standin_add_service("Norvaxis", SERVICE_STOPPED));
    ASSERT_TRUE(standin_set_start_config("Norvaxis", c.start_type, c.delayed));
    // The entry is stopped again when the time comes, like the one in the first row; only the
    // earlier start sets it apart and must keep it from being started.
    if (c.started_before) {
      SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
      SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_START);
      ASSERT_TRUE(StartServiceA(service, 0, nullptr));
      CloseServiceHandle(service);
      CloseServiceHandle(scm);
      standin_stop_service("Norvaxis", ERROR_SUCCESS);
    }
    // Counted from the 30000 that all rows but the last use. With a delay of 120000 this is 90000
    // on the virtual clock. The last row moves through the same times, to show that nothing starts
    // there.
    unsigned long long due = kStandinDelayedAutoStartMs - 30000;
    // Ends one millisecond early, where every row must still be stopped; the single millisecond
    // that follows crosses the due time.
    standin_advance(due - 1);
    EXPECT_EQ(standin_service_state("Norvaxis"), static_cast<DWORD>(SERVICE_STOPPED));
    standin_advance(1);
    EXPECT_EQ(standin_service_state("Norvaxis"), c.expected);
    // The delayed start isn't a request through StartServiceA, so it adds nothing; the 1 is the
    // early start the test made itself.
    EXPECT_EQ(standin_start_requests("Norvaxis"), c.started_before ? 1 : 0);
  }
}

}  // namespace
