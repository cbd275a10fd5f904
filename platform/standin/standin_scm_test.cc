// The stand-in's service manager database: configuration, access, start requests,
// deletion, enumeration, and the parts ChangeServiceConfig2A sets.
#include "platform/standin/standin_test_service.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace standin_test;

// Follows one service through creation, a duplicate, lookups and closing, spelling its name in
// different cases on the way. The handle counts at the end depend on each open and close before
// them.
TEST_F(Standin, CreateServiceRecordsTheConfigAndNamesIgnoreCase) {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  EXPECT_EQ(standin_last_scm_access(), static_cast<DWORD>(SC_MANAGER_ALL_ACCESS));
  SC_HANDLE created = CreateServiceA(
      scm, "Norvaxis Check", "Norvaxis Check Display", SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
      "\"C:\\Program Files\\nvx\\nvxcheck.exe\"", nullptr, nullptr, "\0", nullptr, "");
  ASSERT_NE(created, nullptr);
  StandinServiceConfig config = standin_service_config("NORVAXIS CHECK");
  EXPECT_EQ(config.binary_path, "\"C:\\Program Files\\nvx\\nvxcheck.exe\"");
  EXPECT_EQ(config.display_name, "Norvaxis Check Display");
  EXPECT_EQ(config.service_type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config.start_type, static_cast<DWORD>(SERVICE_AUTO_START));
  // The null flags tell an argument passed as null from one that was given: group, tag and account
  // were null, while dependencies and password were pointers.
  EXPECT_TRUE(config.load_order_group_null);
  EXPECT_TRUE(config.tag_null);
  EXPECT_FALSE(config.dependencies_null);
  EXPECT_TRUE(config.account_null);
  EXPECT_FALSE(config.password_null);
  EXPECT_EQ(standin_service_state("norvaxis check"), static_cast<DWORD>(SERVICE_STOPPED));

  // The name differs from the first only in case, so it counts as a duplicate. The call returns no
  // handle, which keeps the count below at three.
  EXPECT_EQ(CreateServiceA(scm, "norvaxis CHECK", nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           "x.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

  SC_HANDLE opened = OpenServiceA(scm, "NORVAXIS check", SERVICE_QUERY_STATUS);
  EXPECT_NE(opened, nullptr);
  // Each open yields a handle of its own, even for the same service, so each must be closed
  // separately.
  EXPECT_NE(opened, created);
  EXPECT_EQ(standin_last_service_access(), static_cast<DWORD>(SERVICE_QUERY_STATUS));
  // Names match as a whole: "Norvaxis" is only the beginning of the existing name and finds
  // nothing.
  EXPECT_EQ(OpenServiceA(scm, "Norvaxis", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  // A service handle is no service manager.
  EXPECT_EQ(OpenServiceA(opened, "Norvaxis Check", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // The three are scm, created and opened; the failed calls added none.
  EXPECT_EQ(standin_open_sc_handles(), 3);
  EXPECT_TRUE(CloseServiceHandle(opened));
  EXPECT_TRUE(CloseServiceHandle(created));
  EXPECT_TRUE(CloseServiceHandle(scm));
  EXPECT_FALSE(CloseServiceHandle(scm));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(standin_open_sc_handles(), 0);
  // The two uses are the service handle passed as a manager and the second close of scm, so a
  // handle of the wrong kind counts like a closed one.
  EXPECT_EQ(standin_stale_handle_uses(), 2);
}

// Each row starts one service from a given state through a handle with given access, then checks
// the result, the error and what a query reports afterwards.
TEST_F(Standin, StartServiceActsOnStateAndAccessAndCountsEveryRequest) {
  struct Case {
    const char* what;
    DWORD state;
    DWORD outcome;  // 0: the default
    DWORD access;
    bool started;
    DWORD error;
    DWORD state_after;
    DWORD controls_after;
  };
  const DWORD kQueryStart = SERVICE_QUERY_STATUS | SERVICE_START;
  // Controls are accepted only in the running and paused rows (3) and not while stopped or start
  // pending (0). The generic row shows that GENERIC_READ together with GENERIC_EXECUTE covers both
  // the query and the start. Paused and start pending count as already running.
  const Case cases[] = {
      {"stopped", SERVICE_STOPPED, 0, kQueryStart, true, 0, SERVICE_RUNNING, 3},
      {"stops itself", SERVICE_STOPPED, SERVICE_STOPPED, kQueryStart, true, 0, SERVICE_STOPPED, 0},
      {"generic access", SERVICE_STOPPED, 0, GENERIC_READ | GENERIC_EXECUTE, true, 0,
       SERVICE_RUNNING, 3},
      {"running", SERVICE_RUNNING, 0, kQueryStart, false, ERROR_SERVICE_ALREADY_RUNNING,
       SERVICE_RUNNING, 3},
      {"paused", SERVICE_PAUSED, 0, kQueryStart, false, ERROR_SERVICE_ALREADY_RUNNING,
       SERVICE_PAUSED, 3},
      {"start pending", SERVICE_START_PENDING, 0, kQueryStart, false, ERROR_SERVICE_ALREADY_RUNNING,
       SERVICE_START_PENDING, 0},
      {"no start access", SERVICE_STOPPED, 0, SERVICE_QUERY_STATUS, false, ERROR_ACCESS_DENIED,
       SERVICE_STOPPED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs a fresh database: the service is added again under the same name, and the
    // request count must come out as exactly 1.
    standin_reset();
    standin_add_service("Norvaxis", c.state);
    if (c.outcome != 0) standin_set_start_outcome("norvaxis", c.outcome);
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(scm, "Norvaxis", c.access);
    ASSERT_NE(service, nullptr);
    // A successful start is expected to leave the last error at 0, so a value left over from an
    // earlier call has to be cleared first.
    SetLastError(0);
    EXPECT_EQ(StartServiceA(service, 0, nullptr) != FALSE, c.started);
    EXPECT_EQ(GetLastError(), c.error);
    // Refused requests count too, even the one denied for lack of start access.
    EXPECT_EQ(standin_start_requests("NORVAXIS"), 1);
    EXPECT_EQ(standin_service_state("Norvaxis"), c.state_after);

    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(status.dwCurrentState, c.state_after);
    EXPECT_EQ(status.dwControlsAccepted, c.controls_after);
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
  }
  // A handle without query access cannot query.
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  // Opens the service that the last row left in the database, this time with start access alone.
  SC_HANDLE start_only = OpenServiceA(scm, "Norvaxis", SERVICE_START);
  SERVICE_STATUS status{};
  EXPECT_FALSE(QueryServiceStatus(start_only, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// SC_ACTION has no equality operator, so the actions become pairs that a test can compare and
// print: a restart after 1000 becomes {1, 1000}.
std::vector<std::pair<int, DWORD>> actions_of(const StandinServiceConfig2& config) {
  std::vector<std::pair<int, DWORD>> actions;
  for (const SC_ACTION& action : config.actions) actions.emplace_back(action.Type, action.Delay);
  return actions;
}

// One service goes through all steps, so each check also shows what the earlier changes left in
// place.
TEST_F(Standin, ChangeServiceConfig2SetsEachPartAndLeavesTheOthers) {
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_ALL_ACCESS);
  char text[] = "Watched.";
  char reboot[] = "going down";
  SERVICE_DESCRIPTIONA description{text};
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 1000}, {SC_ACTION_NONE, 0}};
  // The command is null, so it stays as it was, which for this service is still empty.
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
  // The actions pointer is null, so the count and the reset period of 0 are ignored: the 600 and
  // both actions stay, and only the command changes.
  SERVICE_FAILURE_ACTIONSA only_command{0, nullptr, text, 0, nullptr};
  // A count of 0 with a non-null pointer means clear. The reset period goes with the actions, so
  // it ends at 0 and not at the 700 given here.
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
  // Each row fails for one reason. The second has the right to change the configuration, but a
  // restart action also asks for start access on the same handle.
  const Case cases[] = {
      {"no change access", SERVICE_START, SERVICE_CONFIG_DESCRIPTION, &description,
       ERROR_ACCESS_DENIED},
      {"a restart without start access", SERVICE_CHANGE_CONFIG,
       SERVICE_CONFIG_FAILURE_ACTIONS, &failure, ERROR_ACCESS_DENIED},
      {"an unknown level", SERVICE_ALL_ACCESS, 3, &description, ERROR_INVALID_LEVEL},
      {"no information", SERVICE_ALL_ACCESS, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, nullptr,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Access is fixed when a handle is opened, so each row opens its own.
    SC_HANDLE limited = OpenServiceA(scm, "Norvaxis", c.access);
    EXPECT_FALSE(ChangeServiceConfig2A(limited, c.level, c.info));
    EXPECT_EQ(GetLastError(), c.error);
    CloseServiceHandle(limited);
  }
  // The refused failure actions would have brought back the 600, so 0 shows that nothing of them
  // was stored.
  EXPECT_EQ(standin_service_config2("Norvaxis").reset_period, 0u);
  EXPECT_FALSE(ChangeServiceConfig2A(scm, SERVICE_CONFIG_DESCRIPTION, &description));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(DeleteService(service));
  // The handle is still open and therefore valid; the error is about the deletion mark, not the
  // handle.
  EXPECT_FALSE(ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
}

// DeleteService only marks a service. It leaves when it is stopped and its last handle is closed,
// in either order: Idle waits for its handles, Busy first for its stop and then for a handle.
TEST_F(Standin, ADeletedServiceLeavesOnceStoppedAndNoLongerOpen) {
  standin_add_service("Idle", SERVICE_STOPPED);
  standin_add_service("Busy", SERVICE_RUNNING);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE idle = OpenServiceA(scm, "Idle", SERVICE_ALL_ACCESS);
  SC_HANDLE idle_query = OpenServiceA(scm, "Idle", SERVICE_QUERY_STATUS);
  SC_HANDLE busy = OpenServiceA(scm, "Busy", SERVICE_ALL_ACCESS);

  ASSERT_TRUE(DeleteService(idle));
  EXPECT_FALSE(DeleteService(idle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_FALSE(StartServiceA(idle, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  // The name stays taken while the marked service remains, and the error differs from the
  // ERROR_SERVICE_EXISTS of an ordinary duplicate.
  EXPECT_EQ(CreateServiceA(scm, "Idle", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "x.exe", nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  EXPECT_TRUE(CloseServiceHandle(idle));
  EXPECT_TRUE(standin_service_exists("Idle"));  // idle_query still holds it
  EXPECT_TRUE(CloseServiceHandle(idle_query));
  EXPECT_FALSE(standin_service_exists("Idle"));

  ASSERT_TRUE(DeleteService(busy));
  EXPECT_TRUE(CloseServiceHandle(busy));
  // No handle is left, but the service still runs, and that alone keeps it.
  EXPECT_TRUE(standin_service_exists("Busy"));
  // A marked service can still be opened, and this new handle holds it past the stop below.
  SC_HANDLE kept = OpenServiceA(scm, "Busy", SERVICE_QUERY_STATUS);
  ASSERT_NE(kept, nullptr);
  standin_set_service_state("Busy", SERVICE_STOPPED);
  EXPECT_TRUE(standin_service_exists("Busy"));
  EXPECT_TRUE(CloseServiceHandle(kept));
  EXPECT_FALSE(standin_service_exists("Busy"));
  EXPECT_EQ(OpenServiceA(scm, "Busy", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// The mark blocks starting, changing and deleting again, but not a status query through a handle
// that is already open.
TEST_F(Standin, AHandleToADeletedServiceStillQueries) {
  standin_add_service("Norvaxis", SERVICE_STOPPED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(scm, "Norvaxis", SERVICE_ALL_ACCESS);
  ASSERT_TRUE(DeleteService(service));
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(Standin, EnumServicesPacksRecordsThenStringsInInsertionOrder) {
  standin_add_service("Alpha", SERVICE_RUNNING);
  standin_add_service("Beta", SERVICE_STOPPED);
  standin_add_service("Gamma", SERVICE_PAUSED);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // Delta is the only shared-process service and the only one whose display name differs from its
  // name. It is created stopped.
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
  // SERVICE_WIN32 takes in both process types. Active means anything but stopped, so the paused
  // Gamma is listed with Alpha. The last row matches nothing, as Delta is stopped.
  const Case cases[] = {
      {SERVICE_WIN32, SERVICE_ACTIVE, {"Alpha", "Gamma"}},
      {SERVICE_WIN32, SERVICE_INACTIVE, {"Beta", "Delta"}},
      {SERVICE_WIN32, SERVICE_STATE_ALL, {"Alpha", "Beta", "Gamma", "Delta"}},
      {SERVICE_WIN32_SHARE_PROCESS, SERVICE_STATE_ALL, {"Delta"}},
      {SERVICE_WIN32_SHARE_PROCESS, SERVICE_ACTIVE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " state " << c.state);
    // The 7 is a marker: a count of 0 afterwards proves that the call wrote it.
    DWORD needed = 0, returned = 7, resume = 0;
    // With no match there is nothing to store, so the call succeeds even without a buffer.
    if (c.names.empty()) {
      EXPECT_TRUE(
          EnumServicesStatusA(scm, c.type, c.state, nullptr, 0, &needed, &returned, &resume));
      EXPECT_EQ(returned, 0u);
      continue;
    }
    // The first call has no buffer and serves to learn the size needed, in bytes.
    ASSERT_FALSE(
        EnumServicesStatusA(scm, c.type, c.state, nullptr, 0, &needed, &returned, &resume));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 0u);
    const DWORD required = needed;
    // The records alone do not fill the size, since the names they point to lie in the same
    // buffer.
    ASSERT_GT(required, c.names.size() * sizeof(ENUM_SERVICE_STATUSA));

    std::vector<char> buffer(required);
    auto* records = reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data());
    returned = 7;
    // One byte too few yields no records at all, not those that would fit, and the size asked for
    // is again the full one.
    EXPECT_FALSE(EnumServicesStatusA(scm, c.type, c.state, records, required - 1, &needed,
                                     &returned, &resume));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(needed, required);
    EXPECT_EQ(returned, 0u);

    // Resume goes back to 0 so that the listing starts at the first service.
    resume = 0;
    ASSERT_TRUE(
        EnumServicesStatusA(scm, c.type, c.state, records, required, &needed, &returned, &resume));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(resume, 0u);
    ASSERT_EQ(returned, c.names.size());
    // The strings may begin only behind the last record; with two records that is 2 *
    // sizeof(ENUM_SERVICE_STATUSA) bytes into the buffer.
    const char* strings_begin = buffer.data() + returned * sizeof(ENUM_SERVICE_STATUSA);
    const char* strings_end = buffer.data() + buffer.size();
    for (DWORD i = 0; i < returned; ++i) {
      const ENUM_SERVICE_STATUSA& record = records[i];
      for (const char* text : {record.lpServiceName, record.lpDisplayName}) {
        ASSERT_GE(text, strings_begin);
        // Text plus its length is the address of the terminating null, so that byte must lie
        // inside the buffer too.
        ASSERT_LT(text + std::strlen(text), strings_end);
      }
      EXPECT_EQ(record.lpServiceName, c.names[i]);
      // Services added by standin_add_service show their own name as display name.
      EXPECT_EQ(record.lpDisplayName, c.names[i] == "Delta" ? "Delta Display" : c.names[i]);
      EXPECT_EQ(record.ServiceStatus.dwCurrentState, standin_service_state(c.names[i]));
    }
  }
}

}  // namespace
