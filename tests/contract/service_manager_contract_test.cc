// The platform contract: the service database, starting a service and enumerating
// them (contract_fixture.h).
#include "tests/contract/contract_fixture.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// --- The service database -------------------------------------------------------

TEST_F(Contract, OpenSCManagerOpensOnlyTheActiveDatabase) {
  // One row per call. An `error` of 0 also says that the call must return a handle, so the same
  // field drives both the handle check and the error check.
  struct Case {
    const char* database;
    DWORD access;
    DWORD error;  // 0: opens
  };
  // NULL and "ServicesActive" both reach the active database. The two failing rows differ in their
  // error: "ServicesFailed" is a known name with no database behind it, while an unknown name is
  // rejected as a name.
  const Case cases[] = {
      {NULL, SC_MANAGER_ENUMERATE_SERVICE, 0},
      {NULL, SC_MANAGER_ALL_ACCESS, 0},
      {"ServicesActive", SC_MANAGER_ALL_ACCESS, 0},
      {"ServicesFailed", SC_MANAGER_CONNECT, ERROR_DATABASE_DOES_NOT_EXIST},
      {"NoSuchDatabase", SC_MANAGER_CONNECT, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database != NULL ? c.database : "(null)");
    // The sentinel replaces whatever an earlier call left as last error, so the check below passes
    // only on a code set by this call. The other tests do the same.
    SetLastError(kSentinel);
    SC_HANDLE scm = OpenSCManagerA(NULL, c.database, c.access);
    // Both sides are booleans, so this catches an unexpected success as well as an unexpected
    // failure. For "NoSuchDatabase" it compares false with false, and then the error has to match.
    EXPECT_EQ(scm != NULL, c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (scm != NULL) {
      EXPECT_TRUE(CloseServiceHandle(scm));
    }
  }
}

TEST_F(Contract, OpenServiceFindsAnEntryWhateverTheCaseOfItsName) {
  install(kModeRuns);
  std::string upper = name(), lower = name();
  // Only ASCII letters change, whatever the locale: 'n' becomes 'n' - 'a' + 'A' = 'N', while
  // digits, spaces and punctuation stay as they are.
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  // Trying both spellings means that at least one differs from the installed name as long as that
  // name contains a letter.
  for (const std::string& typed : {upper, lower}) {
    SetLastError(kSentinel);
    SC_HANDLE service = OpenServiceA(scm_, typed.c_str(), GENERIC_READ | GENERIC_EXECUTE);
    EXPECT_NE(service, (SC_HANDLE)NULL) << typed << ": " << GetLastError();
    if (service != NULL) CloseServiceHandle(service);
  }
}

TEST_F(Contract, OpenServiceOfNoEntryFailsWithServiceDoesNotExist) {
  SetLastError(kSentinel);
  // Nothing is installed in this test, so name() must have no entry in the database when it
  // begins.
  EXPECT_EQ(OpenServiceA(scm_, name().c_str(), SERVICE_ALL_ACCESS), (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(Contract, CreateServiceOfATakenNameFailsWithServiceExists) {
  install(kModeRuns);
  std::string upper = name();
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  SetLastError(kSentinel);
  // Only the case differs from the installed name, so this shows that uniqueness ignores case just
  // as lookup does.
  EXPECT_EQ(CreateServiceA(scm_, upper.c_str(), upper.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                           "C:\\nvx\\nvxcheck.exe", NULL, NULL, NULL, NULL, NULL),
            (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_EXISTS);
}

TEST_F(Contract, AnInstalledServiceIsStoppedUntilStarted) {
  SC_HANDLE service = install(kModeRuns, GENERIC_READ | GENERIC_EXECUTE);
  SERVICE_STATUS status;
  // The fill makes a field that the call leaves unwritten read 0xABABABAB, so the zero expected
  // for dwControlsAccepted has to come from the query.
  memset(&status, 0xAB, sizeof status);
  SetLastError(kSentinel);
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwServiceType, (DWORD)SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOPPED);
  EXPECT_EQ(status.dwControlsAccepted, 0u);
}

// Windows gives a service that has had no start since boot ERROR_SERVICE_NEVER_STARTED
// as its exit code; once started, what its process reports.
TEST_F(Contract, AServiceNotYetStartedReportsNeverStartedUntilItRuns) {
  // On a service, GENERIC_READ includes the right to query status and GENERIC_EXECUTE the rights
  // to start and stop, which together cover every call made on this handle below.
  SC_HANDLE service = install(kModeRuns, GENERIC_READ | GENERIC_EXECUTE);
  SERVICE_STATUS status;
  memset(&status, 0xAB, sizeof status);
  SetLastError(kSentinel);
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, (DWORD)ERROR_SERVICE_NEVER_STARTED);
  EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
  ASSERT_TRUE(StartServiceA(service, 0, NULL)) << GetLastError();
  // The exit code is read only after the service is running, so that it reflects the started
  // process and no longer the never-started state.
  ASSERT_TRUE(reaches(service, SERVICE_RUNNING));
  memset(&status, 0xAB, sizeof status);
  SetLastError(kSentinel);
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  // The stop has to be accepted and then completed before the last query. The exit code thus goes
  // through three values: ERROR_SERVICE_NEVER_STARTED, 0 while running, and kStoppedExitCode at
  // the end.
  ASSERT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
  ASSERT_TRUE(reaches(service, SERVICE_STOPPED));
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwWin32ExitCode, kStoppedExitCode);
}

// Each call needs its own right on the handle it is given.
TEST_F(Contract, ACallWithoutItsAccessRightFailsWithAccessDenied) {
  std::string full = name();
  install(kModeRuns);
  // Each of these handles is valid but carries a single right, so a refusal below can only come
  // from the right that is lacking. Deleting needs DELETE, enumerating needs
  // SC_MANAGER_ENUMERATE_SERVICE and creating needs SC_MANAGER_CREATE_SERVICE.
  SC_HANDLE start_only = open(full, SERVICE_START);
  SC_HANDLE query_only = open(full, SERVICE_QUERY_STATUS);
  SC_HANDLE connect_only = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  ASSERT_NE(connect_only, (SC_HANDLE)NULL);
  SERVICE_STATUS status;
  std::vector<char> buffer(4096);
  DWORD needed = 0, returned = 0;
  SetLastError(kSentinel);
  EXPECT_FALSE(QueryServiceStatus(start_only, &status));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "QueryServiceStatus";
  SetLastError(kSentinel);
  EXPECT_FALSE(StartServiceA(query_only, 0, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "StartServiceA";
  SetLastError(kSentinel);
  EXPECT_FALSE(DeleteService(query_only));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "DeleteService";
  SetLastError(kSentinel);
  EXPECT_FALSE(EnumServicesStatusA(connect_only, SERVICE_WIN32, SERVICE_ACTIVE,
                                   reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                                   (DWORD)buffer.size(), &needed, &returned, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "EnumServicesStatusA";
  SetLastError(kSentinel);
  // The suffix gives a name other than the installed one, so the call cannot fail with
  // ERROR_SERVICE_EXISTS instead.
  EXPECT_EQ(CreateServiceA(connect_only, name(" 2").c_str(), NULL, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                           "C:\\nvx\\nvxcheck.exe", NULL, NULL, NULL, NULL, NULL),
            (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "CreateServiceA";
  CloseServiceHandle(connect_only);
}

TEST_F(Contract, DeleteServiceMarksTheEntryWhichGoesWithItsLastHandle) {
  std::string full = name();
  SC_HANDLE service = install(kModeRuns);
  // A second handle to the same entry, used to show that the mark belongs to the entry and leaves
  // other open handles usable.
  SC_HANDLE other = open(full, SERVICE_QUERY_STATUS);
  SetLastError(kSentinel);
  ASSERT_TRUE(DeleteService(service));
  SetLastError(kSentinel);
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  SetLastError(kSentinel);
  // A marked entry still occupies its name, and creating it again reports the mark rather than
  // ERROR_SERVICE_EXISTS.
  EXPECT_EQ(CreateServiceA(scm_, full.c_str(), NULL, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                           "C:\\nvx\\nvxcheck.exe", NULL, NULL, NULL, NULL, NULL),
            (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  SERVICE_STATUS status;
  EXPECT_TRUE(QueryServiceStatus(other, &status));  // an open handle still answers

  // The entry goes only when no handle to it is left, so handles_ must hold both `service` and
  // `other` here. It is cleared afterwards because its values are no longer valid handles.
  for (SC_HANDLE handle : handles_) EXPECT_TRUE(CloseServiceHandle(handle));
  handles_.clear();
  SetLastError(kSentinel);
  EXPECT_EQ(OpenServiceA(scm_, full.c_str(), SERVICE_QUERY_STATUS), (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(Contract, StartServiceOfAMarkedEntryFailsWithMarkedForDelete) {
  // The two patterns match the failures of the two expectations at the end of this test: the start
  // succeeds, and the last error stays at kSentinel. They quote the text gtest prints for those
  // expressions, so rewording an expectation means changing its pattern too. The first stops
  // before NULL, a macro that gtest may print expanded.
  WineDiffers wine({8, 10},
                   "it starts it; OpenServiceA, QueryServiceStatus, QueryServiceConfigA and "
                   "ChangeServiceConfig2A on it succeed as well",
                   {{"Value of: StartServiceA(service, 0, ", "Actual: true"},
                    {which_is("GetLastError()", kSentinel)}});
  SC_HANDLE service = install(kModeRuns);
  ASSERT_TRUE(DeleteService(service));
  SetLastError(kSentinel);
  EXPECT_FALSE(StartServiceA(service, 0, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
}

TEST_F(Contract, AMarkedEntryOfARunningServiceStaysUntilItHasStopped) {
  std::string full = name();
  SC_HANDLE service = run(kModeRuns);
  ASSERT_TRUE(DeleteService(service));
  // With every handle closed, only the running service keeps the marked entry alive, which is what
  // the successful open below demonstrates.
  for (SC_HANDLE handle : handles_) EXPECT_TRUE(CloseServiceHandle(handle));
  handles_.clear();
  SetLastError(kSentinel);
  SC_HANDLE again = OpenServiceA(scm_, full.c_str(), SERVICE_ALL_ACCESS);
  ASSERT_NE(again, (SC_HANDLE)NULL) << GetLastError();
  SERVICE_STATUS status;
  ASSERT_EQ(contract_control(again, SERVICE_CONTROL_STOP, &status), 0u);
  ASSERT_TRUE(reaches(again, SERVICE_STOPPED));
  // This handle is not in handles_ and is closed by hand. It has to go before the check for
  // removal, since an open handle would keep the entry even after the stop.
  ASSERT_TRUE(CloseServiceHandle(again));
  EXPECT_TRUE(gone(scm_, full));
  // This reads the last error as gone() leaves it, so gone() must return with the code of its
  // failed open still in place.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(Contract, AClosedServiceHandleIsInvalid) {
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
  ASSERT_NE(scm, (SC_HANDLE)NULL);
  ASSERT_TRUE(CloseServiceHandle(scm));
  SetLastError(kSentinel);
  // No handle is opened between the two closes, so the old value cannot have been given to a new
  // handle in this test.
  EXPECT_FALSE(CloseServiceHandle(scm));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// --- Starting a service -----------------------------------------------------------

TEST_F(Contract, StartServiceStartsAStoppedService) {
  SC_HANDLE service = install(kModeRuns, GENERIC_READ | GENERIC_EXECUTE);
  SetLastError(kSentinel);
  EXPECT_TRUE(StartServiceA(service, 0, NULL));
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  // The service may be start pending or already running at this moment, so the check rules out
  // only the stopped state.
  EXPECT_NE(status.dwCurrentState, (DWORD)SERVICE_STOPPED);
  EXPECT_TRUE(reaches(service, SERVICE_RUNNING));
}

TEST_F(Contract, StartServiceOfAnActiveServiceFailsWithAlreadyRunning) {
  SC_HANDLE service = run(kModeRuns);
  SetLastError(kSentinel);
  EXPECT_FALSE(StartServiceA(service, 0, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_ALREADY_RUNNING);
}

// Carries the handle to a thread running start_on and brings the outcome back. It lives on the
// test's stack, so the test has to wait for the thread before the struct goes out of scope.
struct Start {
  SC_HANDLE service;
  BOOL result;
  DWORD error;
};

DWORD WINAPI start_on(LPVOID parameter) {
  Start* start = static_cast<Start*>(parameter);
  SetLastError(kSentinel);
  start->result = StartServiceA(start->service, 0, NULL);
  // The last error is kept per thread, so it has to be saved here; the test's thread could not
  // read it afterwards.
  start->error = GetLastError();
  return 0;
}

// Windows waits 30 s for the process to connect and report, Wine 10 s.
TEST_F(Contract, StartServiceOfAProcessThatNeverReportsFailsWithRequestTimeout) {
  // `result` begins as the opposite of what is expected, so the check cannot pass on a value the
  // thread never wrote.
  Start start = {install(kModeNeverConnects), TRUE, 0};
  // StartServiceA blocks until the manager gives up, so it runs on its own thread while this one
  // lets the time pass.
  HANDLE thread = CreateThread(NULL, 0, start_on, &start, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  // 30000 ms is the longer of the two waits given above, so it covers the 10 s one as well.
  contract_let_time_pass(30000);
  ASSERT_TRUE(contract_wait_thread(thread));
  EXPECT_FALSE(start.result);
  EXPECT_EQ(start.error, (DWORD)ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_TRUE(reaches(start.service, SERVICE_STOPPED));
  CloseHandle(thread);
}

// Microsoft documents that StartService does not wait for the service's first
// status report: it returns once the dispatcher has started the service main, and
// until that report the manager holds start pending, no controls accepted,
// checkpoint 0 and a wait hint of two seconds.
TEST_F(Contract, StartServiceReturnsOnceTheServiceMainRunsBeforeItsFirstReport) {
  // Each pattern belongs to one expectation below. The 1053 that ends the first is `start.error`,
  // streamed into the message, so that output is part of what has to match.
  WineDiffers wine({8, 10},
                   "StartServiceA returns only after the service's first status report, and fails "
                   "with 1053 after 10 s without one",
                   {{"Value of: start.result\n  Actual: false\nExpected: true\n1053"},
                    {which_is("status.dwCurrentState", SERVICE_STOPPED)},
                    {which_is("status.dwWaitHint", 0)},
                    {"Value of: reaches(start.service, ", "Actual: false"}});
  // Manual reset and initially unset. It is created before the service starts so that the process
  // can find it by name, and once set it stays set, so a wait that begins late passes too.
  HANDLE release = CreateEventA(NULL, TRUE, FALSE, kReleaseEventName);
  ASSERT_NE(release, (HANDLE)NULL);
  Start start = {install(kModeHoldsFirstReport), FALSE, 0};
  HANDLE thread = CreateThread(NULL, 0, start_on, &start, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  // A failure here does not end the test, because the event still has to be set below to let the
  // service report and a blocked StartServiceA return.
  EXPECT_TRUE(contract_wait_thread(thread)) << "StartServiceA waited for a status report";
  EXPECT_TRUE(start.result) << start.error;
  SERVICE_STATUS status;
  // The event is still unset, so these values are the manager's own and not something the service
  // reported.
  ASSERT_TRUE(QueryServiceStatus(start.service, &status));
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_START_PENDING);
  EXPECT_EQ(status.dwControlsAccepted, 0u);
  EXPECT_EQ(status.dwCheckPoint, 0u);
  EXPECT_EQ(status.dwWaitHint, 2000u);
  SetEvent(release);
  EXPECT_TRUE(reaches(start.service, SERVICE_RUNNING));
  // Waiting again is harmless after a first success, since the handle of an ended thread stays
  // signalled. After a first failure this wait ensures that the thread is done with `start`.
  ASSERT_TRUE(contract_wait_thread(thread));
  CloseHandle(thread);
  CloseHandle(release);
}

// --- Enumeration --------------------------------------------------------------------

// The records that one call puts in `buffer`, by service name.
std::vector<std::string> names_in(const std::vector<char>& buffer, DWORD count) {
  // The names are copied out because lpServiceName points into the buffer, which a caller may
  // overwrite with a later call.
  std::vector<std::string> names;
  const ENUM_SERVICE_STATUSA* records =
      reinterpret_cast<const ENUM_SERVICE_STATUSA*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) names.push_back(records[i].lpServiceName);
  return names;
}

size_t record_size(const ENUM_SERVICE_STATUSA& record) {
  // The fixed struct plus both strings with their terminators. With a 48-byte struct, as on 64-bit
  // Windows, and "abc" for both names, that is 48 + 4 + 4 = 56 bytes.
  return sizeof record + strlen(record.lpServiceName) + 1 + strlen(record.lpDisplayName) + 1;
}

TEST_F(Contract, EnumServicesListsActiveServicesWithTheirStateAndNotStoppedOnes) {
  SC_HANDLE active = run(kModeRuns);
  install(kModeRuns, SERVICE_ALL_ACCESS, " stopped");
  (void)active;
  struct Case {
    DWORD state;
    std::string listed, left_out;
    DWORD listed_state;
  };
  // The rows swap the roles of the same two services, so a call that ignored the state filter
  // would fail on `left_out` in both.
  const Case cases[] = {
      {SERVICE_ACTIVE, name(), name(" stopped"), SERVICE_RUNNING},
      {SERVICE_INACTIVE, name(" stopped"), name(), SERVICE_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // 144 KiB, meant to take the whole list in one call; the assertion below fails if it does not
    // fit.
    std::vector<char> buffer(147456);
    // `resume` is also an input and must be 0 to begin at the first record. The other two begin at
    // the sentinel so that the call has to write them.
    DWORD needed = kSentinel, returned = kSentinel, resume = 0;
    SetLastError(kSentinel);
    ASSERT_TRUE(EnumServicesStatusA(scm_, SERVICE_WIN32, c.state,
                                    reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                                    (DWORD)buffer.size(), &needed, &returned, &resume))
        << GetLastError();
    EXPECT_EQ(needed, 0u);
    const ENUM_SERVICE_STATUSA* records =
        reinterpret_cast<const ENUM_SERVICE_STATUSA*>(buffer.data());
    bool listed = false, left_out = true;
    for (DWORD i = 0; i < returned; ++i) {
      // Whole names are compared, so name() does not match the entry that has " stopped" appended.
      if (c.listed == records[i].lpServiceName) {
        listed = true;
        EXPECT_EQ(std::string(records[i].lpDisplayName), c.listed);
        EXPECT_EQ(records[i].ServiceStatus.dwCurrentState, c.listed_state);
      }
      if (c.left_out == records[i].lpServiceName) left_out = false;
    }
    EXPECT_TRUE(listed);
    EXPECT_TRUE(left_out);
  }
}

TEST_F(Contract, EnumServicesWithNoRoomFailsWithMoreDataAndTheSizeOfAll) {
  contract_ensure_active_services(2);
  std::vector<char> buffer(147456);
  DWORD needed = 0, count = 0;
  ASSERT_TRUE(EnumServicesStatusA(scm_, SERVICE_WIN32, SERVICE_ACTIVE,
                                  reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                                  (DWORD)buffer.size(), &needed, &count, NULL));
  // Sums the tightly packed size of every record as a lower bound. The call may ask for more,
  // hence the comparison with EXPECT_GE below.
  size_t all = 0;
  for (DWORD i = 0; i < count; ++i) {
    all += record_size(reinterpret_cast<const ENUM_SERVICE_STATUSA*>(buffer.data())[i]);
  }
  DWORD returned = kSentinel;
  needed = kSentinel;
  SetLastError(kSentinel);
  EXPECT_FALSE(
      EnumServicesStatusA(scm_, SERVICE_WIN32, SERVICE_ACTIVE, NULL, 0, &needed, &returned, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
  EXPECT_EQ(returned, 0u);
  EXPECT_GE(needed, all);
}

TEST_F(Contract, EnumServicesWithRoomForSomeGetsThoseAndWhatTheRestNeed) {
  // How many more than fit depends on the names of the services that are active.
  WineDiffers wine({8, 10},
                   "given room for some records it returns more than fit, counts the bytes of "
                   "every record rather than of those left out, and leaves the resume handle at 0",
                   {{"Expected equality of these values:\n  returned\n    Which is: "}});
  contract_ensure_active_services(2);
  std::vector<char> all(147456);
  DWORD needed = 0, count = 0;
  ASSERT_TRUE(EnumServicesStatusA(scm_, SERVICE_WIN32, SERVICE_ACTIVE,
                                  reinterpret_cast<LPENUM_SERVICE_STATUSA>(all.data()),
                                  (DWORD)all.size(), &needed, &count, NULL));
  // At least two records are needed, one to fit and one to be left out.
  ASSERT_GE(count, 2u);
  std::vector<std::string> names = names_in(all, count);
  const ENUM_SERVICE_STATUSA* records = reinterpret_cast<const ENUM_SERVICE_STATUSA*>(all.data());
  size_t first = record_size(records[0]), rest = 0;
  for (DWORD i = 1; i < count; ++i) rest += record_size(records[i]);

  // Holds the first record in full and the bare struct of the second, but not its strings, which
  // take at least two terminator bytes. With two 56-byte records and a 48-byte struct this gives
  // 104 bytes where both need 112.
  std::vector<char> room_for_one(first + sizeof(ENUM_SERVICE_STATUSA));
  DWORD returned = kSentinel, resume = 0;
  needed = kSentinel;
  SetLastError(kSentinel);
  EXPECT_FALSE(EnumServicesStatusA(scm_, SERVICE_WIN32, SERVICE_ACTIVE,
                                   reinterpret_cast<LPENUM_SERVICE_STATUSA>(room_for_one.data()),
                                   (DWORD)room_for_one.size(), &needed, &returned, &resume));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
  ASSERT_EQ(returned, 1u);
  EXPECT_EQ(names_in(room_for_one, returned)[0], names[0]);
  // `needed` must cover what was left out, which is why the first record is not part of `rest`.
  EXPECT_GE(needed, rest);
  EXPECT_NE(resume, 0u);

  returned = kSentinel;
  SetLastError(kSentinel);
  // `resume` goes in as the partial call left it, so the listing continues with the second record.
  ASSERT_TRUE(EnumServicesStatusA(scm_, SERVICE_WIN32, SERVICE_ACTIVE,
                                  reinterpret_cast<LPENUM_SERVICE_STATUSA>(all.data()),
                                  (DWORD)all.size(), &needed, &returned, &resume));
  // `names` holds copies, so it survives the reuse of `all`. The comparison relies on the active
  // services and their order staying the same across the three calls.
  EXPECT_EQ(names_in(all, returned), std::vector<std::string>(names.begin() + 1, names.end()));
}


}  // namespace
