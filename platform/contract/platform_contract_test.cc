// The contract of the platform seam: what nvxcheck relies on in each Win32 call it
// makes, one case per behaviour, each a sentinel, the call, then its result and last
// error checked together. Built twice: natively against the stand-in, and for
// Windows against the system's own calls, run under Wine's service manager. The
// stand-in follows Microsoft's documentation; where Wine does not, the case says how
// and is skipped under Wine.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/contract/contract_seam.h"
#include "platform/contract/contract_service.h"
#include "platform/win32_api.h"

namespace {

// Put in the last error before a call, so that an error left by an earlier call cannot pass for
// this one's. It also fills out parameters, where it shows whether the call wrote them.
const DWORD kSentinel = 0xDEADBEEF;
// Lies in the range 128 to 255, which Win32 leaves to services for controls of their own.
const DWORD kUserControl = 200;
const DWORD kShutdownControl = 5;  // the system's to send, never a caller's
const DWORD kErrorMuiFileNotFound = 15100;
// The ceiling on the polls below and on the interrogation loop in the dispatcher case. A poll ends
// as soon as its condition holds, so the full 30 s is spent when the condition fails.
const DWORD kBoundMs = 30000;

// Polls the service's status until `holds` or the bound runs out; true if it held.
template <typename Predicate>
bool status_until(SC_HANDLE service, SERVICE_STATUS* status, Predicate holds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  for (;;) {
    // The predicate sees a status that a successful query has just filled; a failed query counts
    // as not yet and is tried again.
    if (QueryServiceStatus(service, status) && holds(*status)) return true;
    // Tested after the query, so at least one query is made and a state reached during the last
    // sleep is still seen.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits up to kBoundMs for the service to be in `state`. The status is sampled about every 10 ms,
// so a state that the service merely passes through can be missed; wait for one it stays in.
bool reaches(SC_HANDLE service, DWORD state) {
  SERVICE_STATUS status;
  return status_until(service, &status,
                      [state](const SERVICE_STATUS& s) { return s.dwCurrentState == state; });
}

// Fixture of every case here: one manager handle, and lists of the service handles and names to
// undo. What goes through open or install is cleaned up by TearDown; a handle that a case gets by
// calling the API directly is the case's own to close.
class Contract : public ::testing::Test {
 protected:
  void SetUp() override {
    contract_begin_case();
    // Full access, because the cases create, open and enumerate services through this one handle.
    scm_ = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_, (SC_HANDLE)NULL);
  }

  void TearDown() override {
    // Handles go first: a service marked for deletion stays in the database until its last handle
    // is closed. The manager handle must outlast the removals, so it is closed after them.
    for (SC_HANDLE handle : handles_) CloseServiceHandle(handle);
    for (const std::string& name : names_) contract_remove_service(name.c_str());
    CloseServiceHandle(scm_);
    contract_end_case();
  }

  // A name of this case's own, since Wine may keep a service it could not stop.
  std::string name(const char* suffix = "") {
    // The current test is known to the framework only while one is running, so this must be called
    // from within a case, not from a static initialiser or a constructor of global data.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // In AStoppedServiceTakesNoControl the suffix " never started" gives "Nvx Contract
    // AStoppedServiceTakesNoControl never started". A case that installs two services must give
    // them different suffixes.
    std::string full = std::string("Nvx Contract ") + test->name() + suffix;
    for (char& c : full) {
      // A service name may not hold a slash, and the framework puts one in the names of
      // parameterised tests.
      if (c == '/') c = ' ';
    }
    return full;
  }

  // Installs the suite's service program in `mode` and opens it with `access`.
  SC_HANDLE install(const char* mode, DWORD access = SERVICE_ALL_ACCESS,
                    const char* suffix = "") {
    std::string full = name(suffix);
    // EXPECT, because the fatal ASSERT forms cannot be used in a function that returns a value.
    // The name is recorded even after a failure, so that TearDown tries to remove whatever was
    // left.
    EXPECT_TRUE(contract_install_service(scm_, full.c_str(), mode)) << full;
    names_.push_back(full);
    return open(full, access);
  }

  // Opens an entry and hands the handle to the fixture, which closes it in TearDown. A caller that
  // closes it earlier must also take it out of handles_, or it would be closed twice. On failure
  // the case is marked failed and NULL is returned, not recorded.
  SC_HANDLE open(const std::string& full, DWORD access) {
    SC_HANDLE handle = OpenServiceA(scm_, full.c_str(), access);
    EXPECT_NE(handle, (SC_HANDLE)NULL) << full << ": " << GetLastError();
    if (handle != NULL) handles_.push_back(handle);
    return handle;
  }

  // Installs and starts the program in `mode`, and waits for `state`.
  SC_HANDLE run(const char* mode, DWORD state = SERVICE_RUNNING) {
    // Installed with the default full access, so the returned handle can be queried, controlled
    // and deleted as well as started.
    SC_HANDLE service = install(mode);
    EXPECT_TRUE(StartServiceA(service, 0, NULL)) << GetLastError();
    // A successful start does not mean the service is running yet, so the state is polled for.
    // Cases with a service that stays pending pass that state instead of the default.
    EXPECT_TRUE(reaches(service, state));
    return service;
  }

  SC_HANDLE scm_ = NULL;
  // Owned here and closed by TearDown; a case that closes them itself must empty the list.
  std::vector<SC_HANDLE> handles_;
  // Filled by install alone, so a second open of the same service does not lead to a second
  // removal.
  std::vector<std::string> names_;
};

// --- Handles, events, waits and threads ---------------------------------------

TEST_F(Contract, AClosedKernelHandleIsInvalidForEveryCallOnIt) {
  HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  ASSERT_NE(event, (HANDLE)NULL);
  ASSERT_TRUE(CloseHandle(event));
  SetLastError(kSentinel);
  // No kernel object may be created between the first close and these calls: Windows can give the
  // same handle value out again, and the calls would then act on the new object.
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(kSentinel);
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(kSentinel);
  EXPECT_FALSE(ResetEvent(event));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(kSentinel);
  // A zero timeout returns at once for a valid handle too, so the result has to be WAIT_FAILED and
  // not WAIT_TIMEOUT to show that the handle was refused.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(Contract, EventsResetAsTheyWereCreatedTo) {
  struct Case {
    BOOL manual;
    BOOL initial;
  };
  for (const Case& c :
       {Case{FALSE, FALSE}, Case{FALSE, TRUE}, Case{TRUE, FALSE}, Case{TRUE, TRUE}}) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
    HANDLE event = CreateEventA(NULL, c.manual, c.initial, NULL);
    ASSERT_NE(event, (HANDLE)NULL);
    // On an auto-reset event a successful wait also clears the signal, so every case with manual
    // FALSE leaves this line with the event unsignalled.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.initial ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Tells the two kinds apart. With manual FALSE the wait above used up the one signal, so this
    // one times out; with manual TRUE the event stays signalled until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    // Succeeds on an event that is already clear, as the auto-reset ones are by now.
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
  }
}

// The arguments and the result of one wait, shared between a case and its thread. It lives on the
// case's stack, so the thread must have ended before the case returns, and `result` may be read
// only after that.
struct Wait {
  HANDLE event;
  DWORD milliseconds;
  DWORD result;
};

// Thread routine that makes the wait described by the Wait it is given and leaves the outcome
// there, since the thread's exit code is not used.
DWORD WINAPI wait_on(LPVOID parameter) {
  Wait* wait = static_cast<Wait*>(parameter);
  wait->result = WaitForSingleObject(wait->event, wait->milliseconds);
  return 0;
}

TEST_F(Contract, SetEventWakesAThreadInAnUntimedWait) {
  // The result starts as the sentinel because WAIT_OBJECT_0 is 0: a zeroed field would look like a
  // successful wait even if the thread had written nothing.
  Wait wait = {CreateEventA(NULL, TRUE, FALSE, NULL), INFINITE, kSentinel};
  HANDLE thread = CreateThread(NULL, 0, wait_on, &wait, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  contract_let_time_pass(0);
  // The event is manual-reset, so it stays signalled if the thread has not begun its wait yet. The
  // result is the same in either order.
  ASSERT_TRUE(SetEvent(wait.event));
  ASSERT_TRUE(contract_wait_thread(thread));
  EXPECT_EQ(wait.result, WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(wait.event);
}

TEST_F(Contract, ATimedWaitOnAnUnsignalledEventTimesOut) {
  // Nothing signals this event, so the 50 ms limit is the one way for the wait to end without an
  // error.
  Wait wait = {CreateEventA(NULL, TRUE, FALSE, NULL), 50, kSentinel};
  HANDLE thread = CreateThread(NULL, 0, wait_on, &wait, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  // Must cover the limit given to the wait above; the two values of 50 belong together.
  contract_let_time_pass(50);
  ASSERT_TRUE(contract_wait_thread(thread));
  EXPECT_EQ(wait.result, (DWORD)WAIT_TIMEOUT);
  CloseHandle(thread);
  CloseHandle(wait.event);
}

// What a thread running run_once leaves for its case: how often it ran and the last error it read
// back. Read it after the thread has ended.
struct Routine {
  int runs;
  DWORD error_seen;
};

// Counts its run through the parameter, which shows that the pointer arrived, and sets a last
// error of its own that differs from the sentinel.
DWORD WINAPI run_once(LPVOID parameter) {
  Routine* routine = static_cast<Routine*>(parameter);
  ++routine->runs;
  SetLastError(ERROR_ACCESS_DENIED);
  routine->error_seen = GetLastError();
  return 0;
}

TEST_F(Contract, CreateThreadRunsTheRoutineOnceWithItsParameterAndItsHandleSignalsTheEnd) {
  Routine routine = {0, 0};
  DWORD id = 0;
  // The 4096 is a stack size in bytes; the 0 used in the other cases asks for the default.
  HANDLE thread = CreateThread(NULL, 4096, run_once, &routine, 0, &id);
  ASSERT_NE(thread, (HANDLE)NULL);
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(contract_wait_thread(thread));
  // An ended thread's handle stays signalled, so this second wait, with no time to spend, succeeds
  // again.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(routine.runs, 1);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(Contract, EachThreadHasALastErrorOfItsOwn) {
  Routine routine = {0, 0};
  HANDLE thread = CreateThread(NULL, 0, run_once, &routine, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  // Set after CreateThread, so nothing that call did to the last error matters. The new thread may
  // set its own before or after this line, and neither order may disturb this value.
  SetLastError(kSentinel);
  ASSERT_TRUE(contract_wait_thread(thread));
  EXPECT_EQ(routine.error_seen, (DWORD)ERROR_ACCESS_DENIED);
  // Holds only if contract_wait_thread leaves this thread's last error as it found it.
  EXPECT_EQ(GetLastError(), kSentinel);
  CloseHandle(thread);
}

// --- The service database -------------------------------------------------------

TEST_F(Contract, OpenSCManagerOpensOnlyTheActiveDatabase) {
  // A database to ask for, the access wanted and the error expected.
  struct Case {
    const char* database;
    DWORD access;
    DWORD error;  // 0: opens
  };
  const Case cases[] = {
      {NULL, SC_MANAGER_ENUMERATE_SERVICE, 0},
      {NULL, SC_MANAGER_ALL_ACCESS, 0},
      {"ServicesActive", SC_MANAGER_ALL_ACCESS, 0},
      {"ServicesFailed", SC_MANAGER_CONNECT, ERROR_DATABASE_DOES_NOT_EXIST},
      {"NoSuchDatabase", SC_MANAGER_CONNECT, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database != NULL ? c.database : "(null)");
    SetLastError(kSentinel);
    SC_HANDLE scm = OpenSCManagerA(NULL, c.database, c.access);
    EXPECT_EQ(scm != NULL, c.error == 0);
    // The last error is checked after a failure alone, since a call that succeeds need not leave
    // it unchanged.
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
  // Changes ASCII letters and nothing else: "Nvx Contract" becomes "NVX CONTRACT" here and "nvx
  // contract" below, with the spaces kept.
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  for (const std::string& typed : {upper, lower}) {
    SetLastError(kSentinel);
    SC_HANDLE service = OpenServiceA(scm_, typed.c_str(), GENERIC_READ | GENERIC_EXECUTE);
    EXPECT_NE(service, (SC_HANDLE)NULL) << typed << ": " << GetLastError();
    // Opened directly and not through open, so the fixture does not know of it.
    if (service != NULL) CloseServiceHandle(service);
  }
}

TEST_F(Contract, OpenServiceOfNoEntryFailsWithServiceDoesNotExist) {
  SetLastError(kSentinel);
  // This case installs nothing, so the name made from its own title has no entry.
  EXPECT_EQ(OpenServiceA(scm_, name().c_str(), SERVICE_ALL_ACCESS), (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(Contract, CreateServiceOfATakenNameFailsWithServiceExists) {
  install(kModeRuns);
  // The installed name in capitals, so the case also shows that a name counts as taken whatever
  // its letter case.
  std::string upper = name();
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  SetLastError(kSentinel);
  EXPECT_EQ(CreateServiceA(scm_, upper.c_str(), upper.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                           "C:\\nvx\\nvxcheck.exe", NULL, NULL, NULL, NULL, NULL),
            (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_EXISTS);
}

TEST_F(Contract, AnInstalledServiceIsStoppedUntilStarted) {
  SC_HANDLE service = install(kModeRuns, GENERIC_READ | GENERIC_EXECUTE);
  SERVICE_STATUS status;
  // Filled with a non-zero pattern so that a field the query leaves alone shows up; the zero
  // expected for the accepted controls has to be one that was written.
  memset(&status, 0xAB, sizeof status);
  SetLastError(kSentinel);
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwServiceType, (DWORD)SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOPPED);
  EXPECT_EQ(status.dwControlsAccepted, 0u);
}

// Each call needs its own right on the handle it is given.
TEST_F(Contract, ACallWithoutItsAccessRightFailsWithAccessDenied) {
  std::string full = name();
  install(kModeRuns);
  // Each of these handles carries a single right, so a refusal below comes from the handle and not
  // from the service, which the full-access handle from install could start, query or delete.
  SC_HANDLE start_only = open(full, SERVICE_START);
  SC_HANDLE query_only = open(full, SERVICE_QUERY_STATUS);
  // The connect right alone covers neither listing services nor creating them, which are the two
  // calls made on it below.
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
  // The buffer and both counters are real, so the missing right is what makes the call fail and
  // not an argument.
  EXPECT_FALSE(EnumServicesStatusA(connect_only, SERVICE_WIN32, SERVICE_ACTIVE,
                                   reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                                   (DWORD)buffer.size(), &needed, &returned, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED) << "EnumServicesStatusA";
  SetLastError(kSentinel);
  // The suffix gives a name that has no entry, so the refusal cannot be about a taken name.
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
  // A second handle with a single right, used to show that the entry still answers after its
  // deletion through the first.
  SC_HANDLE other = open(full, SERVICE_QUERY_STATUS);
  SetLastError(kSentinel);
  ASSERT_TRUE(DeleteService(service));
  SetLastError(kSentinel);
  // The first call only marks the entry. It is still there because handles are open, and a second
  // deletion reports the mark.
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  SetLastError(kSentinel);
  // The name stays taken while the marked entry lingers, and the error differs from the one for an
  // ordinary taken name.
  EXPECT_EQ(CreateServiceA(scm_, full.c_str(), NULL, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                           "C:\\nvx\\nvxcheck.exe", NULL, NULL, NULL, NULL, NULL),
            (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  SERVICE_STATUS status;
  EXPECT_TRUE(QueryServiceStatus(other, &status));  // an open handle still answers

  // Closes both `service` and `other`, which install and open recorded. The entry goes with the
  // second of them.
  for (SC_HANDLE handle : handles_) EXPECT_TRUE(CloseServiceHandle(handle));
  // Keeps TearDown from closing the same handles again.
  handles_.clear();
  SetLastError(kSentinel);
  EXPECT_EQ(OpenServiceA(scm_, full.c_str(), SERVICE_QUERY_STATUS), (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(Contract, AClosedServiceHandleIsInvalid) {
  // A manager handle of the case's own, because TearDown still needs scm_.
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
  ASSERT_NE(scm, (SC_HANDLE)NULL);
  ASSERT_TRUE(CloseServiceHandle(scm));
  SetLastError(kSentinel);
  EXPECT_FALSE(CloseServiceHandle(scm));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// --- Starting a service -----------------------------------------------------------

TEST_F(Contract, StartServiceStartsAStoppedServiceOnceItsProcessReports) {
  SC_HANDLE service = install(kModeRuns, GENERIC_READ | GENERIC_EXECUTE);
  SetLastError(kSentinel);
  EXPECT_TRUE(StartServiceA(service, 0, NULL));
  SERVICE_STATUS status;
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  // The service may be start-pending or already running when the call returns, so only stopped is
  // ruled out here; the poll below waits for running.
  EXPECT_NE(status.dwCurrentState, (DWORD)SERVICE_STOPPED);
  EXPECT_TRUE(reaches(service, SERVICE_RUNNING));
}

TEST_F(Contract, StartServiceOfAnActiveServiceFailsWithAlreadyRunning) {
  SC_HANDLE service = run(kModeRuns);
  SetLastError(kSentinel);
  EXPECT_FALSE(StartServiceA(service, 0, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_ALREADY_RUNNING);
}

// One start call made on another thread: the handle to use, then its result and last error. As
// with Wait, the outcome may be read once the thread has ended.
struct Start {
  SC_HANDLE service;
  BOOL result;
  DWORD error;
};

DWORD WINAPI start_on(LPVOID parameter) {
  Start* start = static_cast<Start*>(parameter);
  // The last error belongs to a thread, so it has to be set and read on the one that makes the
  // call and carried back in the record.
  SetLastError(kSentinel);
  start->result = StartServiceA(start->service, 0, NULL);
  start->error = GetLastError();
  return 0;
}

// Windows waits 30 s for the process to connect and report, Wine 10 s.
TEST_F(Contract, StartServiceOfAProcessThatNeverReportsFailsWithRequestTimeout) {
  // The result starts as TRUE and the error as 0, the opposite of what is expected, so a thread
  // that wrote neither would fail the case.
  Start start = {install(kModeNeverConnects), TRUE, 0};
  // The start call blocks until the manager gives up, so it gets a thread of its own while this
  // one lets the time pass.
  HANDLE thread = CreateThread(NULL, 0, start_on, &start, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  contract_let_time_pass(30000);
  ASSERT_TRUE(contract_wait_thread(thread));
  EXPECT_FALSE(start.result);
  EXPECT_EQ(start.error, (DWORD)ERROR_SERVICE_REQUEST_TIMEOUT);
  // The failed start must not leave the entry pending; it returns to stopped.
  EXPECT_TRUE(reaches(start.service, SERVICE_STOPPED));
  CloseHandle(thread);
}

// --- Enumeration --------------------------------------------------------------------

// The records that one call puts in `buffer`, by service name.
std::vector<std::string> names_in(const std::vector<char>& buffer, DWORD count) {
  std::vector<std::string> names;
  // The fixed-size records stand in a row at the start of the buffer and point to strings stored
  // in the same buffer. The names are copied out, so the result outlives a buffer that is filled
  // again.
  const ENUM_SERVICE_STATUSA* records =
      reinterpret_cast<const ENUM_SERVICE_STATUSA*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) names.push_back(records[i].lpServiceName);
  return names;
}

// The bytes one entry takes: the record and its two strings with their terminators. With the name
// "ab" and the display name "abcd" that is the record size plus 3 plus 5. Padding is not counted,
// so it is a lower bound on what the system may ask for.
size_t record_size(const ENUM_SERVICE_STATUSA& record) {
  return sizeof record + strlen(record.lpServiceName) + 1 + strlen(record.lpDisplayName) + 1;
}

TEST_F(Contract, EnumServicesListsActiveServicesWithTheirStateAndNotStoppedOnes) {
  SC_HANDLE active = run(kModeRuns);
  install(kModeRuns, SERVICE_ALL_ACCESS, " stopped");
  (void)active;
  // Which services to ask for, the name that must appear with its state, and the name that must
  // not. The second case swaps the two names of the first.
  struct Case {
    DWORD state;
    std::string listed, left_out;
    DWORD listed_state;
  };
  const Case cases[] = {
      {SERVICE_ACTIVE, name(), name(" stopped"), SERVICE_RUNNING},
      {SERVICE_INACTIVE, name(" stopped"), name(), SERVICE_STOPPED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::vector<char> buffer(147456);
    // The resume handle must be 0 to list from the beginning; the two counters start as the
    // sentinel to show that they were written.
    DWORD needed = kSentinel, returned = kSentinel, resume = 0;
    SetLastError(kSentinel);
    ASSERT_TRUE(EnumServicesStatusA(scm_, SERVICE_WIN32, c.state,
                                    reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                                    (DWORD)buffer.size(), &needed, &returned, &resume))
        << GetLastError();
    // Nothing was left over, so the list is complete and a name missing from it is really absent.
    EXPECT_EQ(needed, 0u);
    const ENUM_SERVICE_STATUSA* records =
        reinterpret_cast<const ENUM_SERVICE_STATUSA*>(buffer.data());
    // `left_out` holds until the name turns up. Other services on the machine may be listed too,
    // so the case looks for its two names and ignores the rest.
    bool listed = false, left_out = true;
    for (DWORD i = 0; i < returned; ++i) {
      if (c.listed == records[i].lpServiceName) {
        listed = true;
        // Relies on contract_install_service giving the display name the same text as the service
        // name.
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
  // The sum of the sizes of all records from a complete listing, to compare with what the call
  // without room asks for.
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
  // At least and not exactly, because record_size leaves out any padding that the system counts.
  EXPECT_GE(needed, all);
}

TEST_F(Contract, EnumServicesWithRoomForSomeGetsThoseAndWhatTheRestNeed) {
  if (contract_on_wine()) {
    GTEST_SKIP() << "Wine: counts the bytes of every record, not of those left out, never "
                    "advances the resume handle, and with some sizes fails with "
                    "ERROR_INSUFFICIENT_BUFFER or succeeds with records cut short";
  }
  // At least two active services are needed, one to fit in the small buffer and one to be left
  // out.
  contract_ensure_active_services(2);
  std::vector<char> all(147456);
  DWORD needed = 0, count = 0;
  ASSERT_TRUE(EnumServicesStatusA(scm_, SERVICE_WIN32, SERVICE_ACTIVE,
                                  reinterpret_cast<LPENUM_SERVICE_STATUSA>(all.data()),
                                  (DWORD)all.size(), &needed, &count, NULL));
  ASSERT_GE(count, 2u);
  // Copied out now, because the last call of this case fills `all` again.
  std::vector<std::string> names = names_in(all, count);
  const ENUM_SERVICE_STATUSA* records = reinterpret_cast<const ENUM_SERVICE_STATUSA*>(all.data());
  // Splits the total: `first` is what record 0 needs, `rest` what all the others need together.
  size_t first = record_size(records[0]), rest = 0;
  for (DWORD i = 1; i < count; ++i) rest += record_size(records[i]);

  // Room for the first entry and the bare record of a second, but not its strings. With 48-byte
  // records and names of 10 letters an entry takes 48 + 11 + 11 = 70 bytes, so the buffer has 118
  // where two entries need 140, and exactly one fits.
  std::vector<char> part(first + sizeof(ENUM_SERVICE_STATUSA));
  DWORD returned = kSentinel, resume = 0;
  needed = kSentinel;
  SetLastError(kSentinel);
  EXPECT_FALSE(EnumServicesStatusA(scm_, SERVICE_WIN32, SERVICE_ACTIVE,
                                   reinterpret_cast<LPENUM_SERVICE_STATUSA>(part.data()),
                                   (DWORD)part.size(), &needed, &returned, &resume));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
  ASSERT_EQ(returned, 1u);
  EXPECT_EQ(names_in(part, returned)[0], names[0]);
  EXPECT_GE(needed, rest);
  // A resume handle other than 0 marks where the listing stopped; passed back unchanged below, it
  // makes the next call go on from there.
  EXPECT_NE(resume, 0u);

  returned = kSentinel;
  SetLastError(kSentinel);
  ASSERT_TRUE(EnumServicesStatusA(scm_, SERVICE_WIN32, SERVICE_ACTIVE,
                                  reinterpret_cast<LPENUM_SERVICE_STATUSA>(all.data()),
                                  (DWORD)all.size(), &needed, &returned, &resume));
  // The second call gives everything but the first name, in the same order. This needs the set of
  // active services to stay the same between the calls.
  EXPECT_EQ(names_in(all, returned), std::vector<std::string>(names.begin() + 1, names.end()));
}

// --- Status reports -------------------------------------------------------------

TEST_F(Contract, TheManagerHoldsTheLastStatusReportAsSent) {
  SC_HANDLE service = run(kModePends, SERVICE_START_PENDING);
  SERVICE_STATUS status;
  // The manager sets start-pending by itself when a start begins, so the state alone does not show
  // that the service has reported. The check point of 1 does, and the fields below are then the
  // service's own.
  ASSERT_TRUE(status_until(service, &status,
                           [](const SERVICE_STATUS& s) { return s.dwCheckPoint == 1; }));
  EXPECT_EQ(status.dwServiceType, (DWORD)SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_START_PENDING);
  EXPECT_EQ(status.dwControlsAccepted, (DWORD)SERVICE_ACCEPT_STOP);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  EXPECT_EQ(status.dwWaitHint, 3000u);
}

TEST_F(Contract, TheStoppedReportKeepsItsExitCode) {
  SC_HANDLE service = run(kModeRuns);
  SERVICE_STATUS status;
  ASSERT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
  ASSERT_TRUE(reaches(service, SERVICE_STOPPED));
  // Asked again after the wait, since the status that came back with the control may be from
  // before the service stopped.
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwWin32ExitCode, kStoppedExitCode);
}

TEST_F(Contract, AMalformedStatusReportFailsWithInvalidData) {
  if (contract_on_wine()) {
    GTEST_SKIP() << "Wine: SetServiceStatus takes any record, an unknown state, a driver's "
                    "type and undefined accepted controls included";
  }
  for (const char* mode : {kModeBadState, kModeBadType, kModeBadAccepts}) {
    SCOPED_TRACE(mode);
    // The mode also serves as the suffix, which gives the three services of this one case
    // different names.
    SC_HANDLE service = install(mode, SERVICE_ALL_ACCESS, mode);
    // The result is not checked: the case is judged by the exit code that the stopped service
    // leaves.
    StartServiceA(service, 0, NULL);
    SERVICE_STATUS status;
    ASSERT_TRUE(reaches(service, SERVICE_STOPPED));
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwWin32ExitCode, (DWORD)ERROR_INVALID_DATA);
  }
}

TEST_F(Contract, AStatusReportWithoutAHandleFailsWithInvalidHandle) {
  // A well-formed record, running with an exit code of 0, so the missing handle is the one thing
  // to refuse.
  SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  SetLastError(kSentinel);
  EXPECT_FALSE(SetServiceStatus(NULL, &status));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// --- Controls ---------------------------------------------------------------------

TEST_F(Contract, PauseContinueAndInterrogateReachAServiceThatAcceptsThem) {
  SC_HANDLE service = run(kModeRuns);
  struct Case {
    DWORD control;
    DWORD state;
  };
  // The order matters, as each control starts from the state the one before left: pause gives
  // paused, interrogate leaves it paused, continue gives running, and the user control changes
  // nothing.
  for (const Case& c : {Case{SERVICE_CONTROL_PAUSE, SERVICE_PAUSED},
                        Case{SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED},
                        Case{SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING},
                        Case{kUserControl, SERVICE_RUNNING}}) {
    SCOPED_TRACE(c.control);
    SERVICE_STATUS status;
    EXPECT_EQ(contract_control(service, c.control, &status), 0u);
    // Compared without polling, so the service must have reported its new state by the time the
    // control call returns.
    EXPECT_EQ(status.dwCurrentState, c.state);
  }
}

TEST_F(Contract, AControlTheLastStatusDoesNotAcceptIsRefused) {
  SC_HANDLE service = run(kModeAcceptsStop);
  struct Case {
    DWORD control;
    DWORD error;
  };
  // Interrogate gets through although the service accepts only stop, since it needs no accepted
  // flag. Shutdown fails with a different error from pause and continue, because it is refused as
  // an argument and not for what the service accepts.
  for (const Case& c : {Case{SERVICE_CONTROL_PAUSE, ERROR_INVALID_SERVICE_CONTROL},
                        Case{SERVICE_CONTROL_CONTINUE, ERROR_INVALID_SERVICE_CONTROL},
                        Case{kShutdownControl, ERROR_INVALID_PARAMETER},
                        Case{SERVICE_CONTROL_INTERROGATE, 0}}) {
    SCOPED_TRACE(c.control);
    SERVICE_STATUS status;
    EXPECT_EQ(contract_control(service, c.control, &status), c.error);
    // `status` is declared afresh for each control, so contract_control must fill it even when the
    // control is refused.
    EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_RUNNING);
  }
}

TEST_F(Contract, WhileStartIsPendingOnlyAnAcceptedStopGetsThrough) {
  SC_HANDLE service = run(kModePends, SERVICE_START_PENDING);
  SERVICE_STATUS status;
  EXPECT_EQ(contract_control(service, SERVICE_CONTROL_INTERROGATE, &status),
            (DWORD)ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(contract_control(service, SERVICE_CONTROL_PAUSE, &status),
            (DWORD)ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // Stop comes after the two refused controls because it ends the pending state that they are
  // tested against.
  EXPECT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
  EXPECT_TRUE(reaches(service, SERVICE_STOPPED));
}

TEST_F(Contract, WhileStopIsPendingNoControlGetsThrough) {
  // Named, so the service's process can reach it, and created before the service runs so that it
  // is there when needed. Manual reset keeps it signalled however late the service waits on it.
  HANDLE release = CreateEventA(NULL, TRUE, FALSE, kReleaseEventName);
  ASSERT_NE(release, (HANDLE)NULL);
  SC_HANDLE service = run(kModeHoldsStop);
  SERVICE_STATUS status;
  ASSERT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
  // The service stays in this state until `release` is set, which gives the loop below a steady
  // state to send its controls in.
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOP_PENDING);
  for (DWORD control : {(DWORD)SERVICE_CONTROL_INTERROGATE, (DWORD)SERVICE_CONTROL_STOP,
                        kUserControl}) {
    SCOPED_TRACE(control);
    EXPECT_EQ(contract_control(service, control, &status),
              (DWORD)ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  // Must come before the wait for stopped, which would otherwise run to its bound.
  SetEvent(release);
  EXPECT_TRUE(reaches(service, SERVICE_STOPPED));
  CloseHandle(release);
}

TEST_F(Contract, AStoppedServiceTakesNoControl) {
  SC_HANDLE service = run(kModeRuns);
  // Covers the other way to be stopped: an entry that has had no process at all, next to one that
  // ran and was stopped.
  SC_HANDLE never_started = install(kModeRuns, SERVICE_ALL_ACCESS, " never started");
  SERVICE_STATUS status;
  ASSERT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
  ASSERT_TRUE(reaches(service, SERVICE_STOPPED));
  for (SC_HANDLE stopped : {service, never_started}) {
    EXPECT_EQ(contract_control(stopped, SERVICE_CONTROL_INTERROGATE, &status),
              (DWORD)ERROR_SERVICE_NOT_ACTIVE);
  }
}

// --- The dispatcher -------------------------------------------------------------

TEST_F(Contract, TheDispatcherFailsToConnectFromAConsole) {
  // A writable array, because the table's name field is a pointer to non-const char.
  char table_name[] = "NvxContract";
  // The pair of NULLs ends the table. The service main can be NULL too, as the call fails to
  // connect before it would run one.
  SERVICE_TABLE_ENTRYA table[] = {{table_name, NULL}, {NULL, NULL}};
  SetLastError(kSentinel);
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

// What the program saw, from its answer to an interrogation.
DWORD seen_by(SC_HANDLE service) {
  SERVICE_STATUS status;
  EXPECT_EQ(contract_control(service, SERVICE_CONTROL_INTERROGATE, &status), 0u);
  // The service-specific code has a meaning only when the Win32 code is this one, so that is
  // checked before the other is used.
  EXPECT_EQ(status.dwWin32ExitCode, (DWORD)ERROR_SERVICE_SPECIFIC_ERROR);
  // A set of kSaw flags, which the callers test one bit at a time with &.
  return status.dwServiceSpecificExitCode;
}

TEST_F(Contract, TheDispatcherRunsTheServiceMainOnAThreadOfItsOwn) {
  SC_HANDLE service = run(kModeRuns);
  EXPECT_NE(seen_by(service) & kSawServiceMainOnItsOwnThread, 0u);
}

TEST_F(Contract, TheDispatcherRunsTheHandlerOnTheThreadThatCalledIt) {
  if (contract_on_wine()) {
    GTEST_SKIP() << "Wine: runs the handler on a thread of the dispatcher's own";
  }
  SC_HANDLE service = run(kModeRuns);
  EXPECT_NE(seen_by(service) & kSawHandlerOnDispatcherThread, 0u);
}

// The dispatcher returns only once the service has reported stopped; a service main
// that returns without that report leaves it, and so the process, serving on.
TEST_F(Contract, TheDispatcherServesOnAfterTheServiceMainReturnsWithoutReportingStopped) {
  SC_HANDLE service = run(kModeMainReturns);
  // Opened while the service is running, so that the end of the process can be waited for and its
  // exit code read afterwards.
  HANDLE process = contract_open_process(service);
  ASSERT_NE(process, (HANDLE)NULL);
  SERVICE_STATUS status;
  bool returned = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  // Each interrogation brings fresh flags from the program, so the loop ends when the flag for the
  // returned service main appears or the bound runs out. The control call paces the loop in place
  // of a sleep.
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(contract_control(service, SERVICE_CONTROL_INTERROGATE, &status), 0u);
    returned = (status.dwServiceSpecificExitCode & kSawServiceMainReturned) != 0;
  }
  ASSERT_TRUE(returned);
  // One more answer after the flag was seen shows that the dispatcher is still serving once the
  // service main is gone.
  ASSERT_EQ(contract_control(service, SERVICE_CONTROL_INTERROGATE, &status), 0u);
  // Makes the service report stopped, which is what lets the dispatcher return and the process
  // end.
  EXPECT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
  DWORD exit_code = kSentinel;
  EXPECT_TRUE(contract_wait_process_exit(process, &exit_code));
  EXPECT_EQ(exit_code, 0u);  // the dispatcher returned TRUE
  contract_close_process(process);
}

TEST_F(Contract, TheDispatcherReturnsOnceStoppedIsReportedWhileTheServiceMainWaitsOn) {
  SC_HANDLE service = run(kModeStopsInHandler);
  HANDLE process = contract_open_process(service);
  ASSERT_NE(process, (HANDLE)NULL);
  SERVICE_STATUS status;
  EXPECT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
  DWORD exit_code = kSentinel;
  EXPECT_TRUE(contract_wait_process_exit(process, &exit_code));
  // Starts as the sentinel, so 0 shows that the process ended and that its code was read.
  EXPECT_EQ(exit_code, 0u);
  contract_close_process(process);
}

// --- The process ----------------------------------------------------------------

TEST_F(Contract, ExitProcessEndsTheServiceProcessWithItsCode) {
  SC_HANDLE service = run(kModeExits);
  // Taken before the stop control, because that control ends the process.
  HANDLE process = contract_open_process(service);
  ASSERT_NE(process, (HANDLE)NULL);
  SERVICE_STATUS status;
  contract_control(service, SERVICE_CONTROL_STOP, &status);  // answered by no one
  DWORD exit_code = kSentinel;
  EXPECT_TRUE(contract_wait_process_exit(process, &exit_code));
  EXPECT_EQ(exit_code, (DWORD)kExitProcessCode);
  contract_close_process(process);
}

TEST_F(Contract, AServiceWhoseProcessEndsWithoutReportingStoppedIsStopped) {
  if (contract_on_wine()) {
    GTEST_SKIP() << "Wine: the service stays running after its process has ended";
  }
  SC_HANDLE service = run(kModeExits);
  HANDLE process = contract_open_process(service);
  SERVICE_STATUS status;
  contract_control(service, SERVICE_CONTROL_STOP, &status);
  DWORD exit_code = kSentinel;
  ASSERT_TRUE(contract_wait_process_exit(process, &exit_code));
  // Polled and not read once, since the manager may notice the end of the process a little after
  // this case does.
  EXPECT_TRUE(reaches(service, SERVICE_STOPPED));
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  // The service reported no exit code of its own, so this one comes from the manager.
  EXPECT_EQ(status.dwWin32ExitCode, (DWORD)ERROR_PROCESS_ABORTED);
  contract_close_process(process);
}

// --- The event log --------------------------------------------------------------

TEST_F(Contract, AnErrorEventGoesThroughASourceOfTheLocalMachine) {
  SetLastError(kSentinel);
  HANDLE source = RegisterEventSourceA(NULL, "Nvx Contract");
  ASSERT_NE(source, (HANDLE)NULL) << GetLastError();
  // The number of strings must match the count passed to ReportEventA, 2 here.
  LPCSTR strings[2] = {"Norvaxis Check Service error: 5", "ContractCall"};
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, NULL, 2, 0, strings, NULL));
  EXPECT_TRUE(DeregisterEventSource(source));
}

TEST_F(Contract, ADeregisteredEventSourceIsInvalid) {
  if (contract_on_wine()) {
    GTEST_SKIP() << "Wine: DeregisterEventSource and ReportEventA take a source already "
                    "deregistered";
  }
  HANDLE source = RegisterEventSourceA(NULL, "Nvx Contract");
  ASSERT_NE(source, (HANDLE)NULL);
  ASSERT_TRUE(DeregisterEventSource(source));
  LPCSTR strings[1] = {"late"};
  SetLastError(kSentinel);
  // The arguments are otherwise like those of a report that goes through, so the deregistered
  // source is what fails.
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, NULL, 1, 0, strings, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  SetLastError(kSentinel);
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// --- Files, drives and the current directory --------------------------------------

HANDLE open_for_reading(const std::string& path) {
  // OPEN_EXISTING never creates the file, so a missing one stays missing. Failure gives
  // INVALID_HANDLE_VALUE and not NULL, and callers must compare with that.
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, NULL);
}

TEST_F(Contract, CreateFileOpensAnExistingFileForReadingByAnyOfItsSpellings) {
  std::string path = contract_make_file("present.exe");  // C:\nvxcontract\present.exe
  std::string after_drive = path, before_name = path, upper = path;
  // Doubles the first backslash, giving C:\\nvxcontract\present.exe; the next line doubles the
  // last one, giving C:\nvxcontract\\present.exe.
  after_drive.insert(after_drive.find('\\'), "\\");
  before_name.insert(before_name.rfind('\\'), "\\");
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  for (const std::string& spelling : {path, after_drive, before_name, upper}) {
    SCOPED_TRACE(spelling);
    SetLastError(kSentinel);
    HANDLE file = open_for_reading(spelling);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
  }
}

TEST_F(Contract, CreateFileOfAMissingFileFailsWithFileNotFound) {
  // Made so that the directory exists; in a missing directory the error would be
  // ERROR_PATH_NOT_FOUND instead.
  std::string path = contract_make_file("present.exe");
  // The 7 is the length of "present", so the directory and the extension stay as they are.
  path.replace(path.find("present"), 7, "missing");
  SetLastError(kSentinel);
  EXPECT_EQ(open_for_reading(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(Contract, GetDriveTypeTellsAFixedDiskFromADriveWithNoRoot) {
  EXPECT_EQ(GetDriveTypeA("C:\\"), (UINT)DRIVE_FIXED);
  // Needs a machine on which no drive is assigned to Q.
  EXPECT_EQ(GetDriveTypeA("Q:\\"), (UINT)DRIVE_NO_ROOT_DIR);
}

TEST_F(Contract, GetCurrentDirectoryGivesItsLengthOrTheSizeItNeeds) {
  contract_enter_directory("C:\\windows");
  struct Case {
    DWORD length;
    DWORD result;
  };
  // The path C:\windows has 10 characters and needs 11 with its terminator. A length of 11 just
  // fits and returns 10; a length of 10 is one short and returns 11, the size needed; 0 asks for
  // that size as well.
  for (const Case& c : {Case{MAX_PATH, 10}, Case{11, 10}, Case{10, 11}, Case{0, 11}}) {
    SCOPED_TRACE(c.length);
    char buffer[MAX_PATH];
    SetLastError(kSentinel);
    EXPECT_EQ(GetCurrentDirectoryA(c.length, buffer), c.result);
    // A result below the length given means that the path was written. In the other cases the
    // buffer was not filled and must not be read.
    if (c.result < c.length) {
      EXPECT_EQ(std::string(buffer).size(), 10u);
      EXPECT_EQ(strncmp(buffer, "C:\\", 3), 0);
    }
  }
}

// --- System texts ---------------------------------------------------------------

const DWORD kAsTheProductAsks =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;

// The text FormatMessageA allocates for `code`, "" when none; the result and error too.
std::string allocated_text(DWORD flags, DWORD code, DWORD language, DWORD* length,
                           DWORD* error) {
  // Starts as NULL so that a call that allocates nothing yields "". With the allocate flag the
  // function stores a pointer here, which is why the address of `text` is passed, cast to a string
  // pointer.
  LPSTR text = NULL;
  SetLastError(kSentinel);
  *length = FormatMessageA(flags, NULL, code, language, (LPSTR)&text, 0, NULL);
  *error = GetLastError();
  std::string copy = text != NULL ? text : "";
  if (text != NULL) {
    // The buffer belongs to the caller and is freed after it has been copied. LocalFree returns
    // NULL on success.
    EXPECT_EQ(LocalFree(text), (HLOCAL)NULL);
  }
  return copy;
}

TEST_F(Contract, FormatMessageAllocatesTheSystemsTextForLocalFree) {
  DWORD length = 0, error = 0;
  std::string text = allocated_text(kAsTheProductAsks, ERROR_ACCESS_DENIED,
                                    MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), &length, &error);
  // More than 2, because the line ending checked below takes two characters by itself.
  EXPECT_GT(length, 2u) << error;
  EXPECT_EQ(text.size(), length);
  // Needs the user's language to be English.
  EXPECT_NE(text.find("denied"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(Contract, FormatMessageInTheNeutralLanguageFindsTheUsersText) {
  DWORD length = 0, error = 0;
  std::string user = allocated_text(kAsTheProductAsks, ERROR_ACCESS_DENIED,
                                    MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), &length, &error);
  std::string neutral = allocated_text(kAsTheProductAsks, ERROR_ACCESS_DENIED,
                                       MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &length, &error);
  // Checked before the comparison, since two failed calls would give two equal empty texts.
  EXPECT_NE(neutral, "") << error;
  EXPECT_EQ(neutral, user);
}

// Windows reports a language it has no texts in as ERROR_RESOURCE_LANG_NOT_FOUND, as
// documented, or, where languages come as separate files, ERROR_MUI_FILE_NOT_FOUND.
TEST_F(Contract, FormatMessageInALanguageWithoutTextsFails) {
  // A sublanguage of 1 over the primary language 0x35: (1 << 10) | 0x35 = 0x0435.
  const DWORD kZulu = 0x0435;
  DWORD length = kSentinel, error = 0;
  std::string text = allocated_text(kAsTheProductAsks, ERROR_ACCESS_DENIED, kZulu, &length,
                                    &error);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(error == ERROR_RESOURCE_LANG_NOT_FOUND || error == kErrorMuiFileNotFound) << error;
}

TEST_F(Contract, FormatMessageLeavesInsertsAsTheyAreWhenTheyAreIgnored) {
  DWORD length = 0, error = 0;
  std::string text = allocated_text(kAsTheProductAsks, ERROR_MR_MID_NOT_FOUND, 0, &length,
                                    &error);
  // The system text for this code has the inserts %1 and %2 in it. No arguments are passed to fill
  // them, so they have to come through as written.
  EXPECT_NE(text.find("%1"), std::string::npos) << text << error;
  EXPECT_NE(text.find("%2"), std::string::npos) << text;
}

TEST_F(Contract, FormatMessageFillsACallersBufferOrFailsWithInsufficientBuffer) {
  const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = 0, error = 0;
  std::string text = allocated_text(kAsTheProductAsks, ERROR_ACCESS_DENIED, 0, &length, &error);
  ASSERT_GT(length, 0u);
  // Exactly enough for the text and its terminator, filled with '#' so that a missing terminator
  // would make the text below differ.
  std::vector<char> buffer(length + 1, '#');
  SetLastError(kSentinel);
  EXPECT_EQ(FormatMessageA(kFlags, NULL, ERROR_ACCESS_DENIED, 0, buffer.data(),
                           (DWORD)buffer.size(), NULL),
            length);
  EXPECT_EQ(std::string(buffer.data()), text);
  SetLastError(kSentinel);
  // The length given is two below what the text needs. For "Access is denied." with its line
  // ending, 19 characters, the first call has room for 20 and this one for 18.
  EXPECT_EQ(FormatMessageA(kFlags, NULL, ERROR_ACCESS_DENIED, 0, buffer.data(), length - 1, NULL),
            0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(Contract, FormatMessageOfACodeWithoutTextFailsWithMessageNotFound) {
  // Bit 29 is set, which marks a code as defined by an application, so the system has no text for
  // it.
  const DWORD kCustomerCode = 0x20001234;
  DWORD length = kSentinel, error = 0;
  EXPECT_EQ(allocated_text(kAsTheProductAsks, kCustomerCode, 0, &length, &error), "");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(error, (DWORD)ERROR_MR_MID_NOT_FOUND);
}

TEST_F(Contract, FormatMessageWithoutFromSystemFindsNoTable) {
  DWORD length = kSentinel, error = 0;
  // Of the flags that name a source for the text, none is given, so there is nowhere to look the
  // code up, although the system does have a text for it.
  EXPECT_EQ(allocated_text(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                           ERROR_ACCESS_DENIED, 0, &length, &error),
            "");
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(error, (DWORD)ERROR_INVALID_PARAMETER);
}

}  // namespace
