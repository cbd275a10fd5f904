// The platform contract: a service process as the service manager sees it, its status
// reports, the controls sent to it, its dispatcher and its end (contract_fixture.h).
#include "tests/contract/contract_fixture.h"

#include <chrono>

namespace {

// Most tests start a service program in a mode that fixes how it behaves, drive it with
// `contract_control`, and then compare the status the manager holds, or the exit code of the
// process, with what the platform should give. Two tests call the API straight from the test
// process instead, to see it refuse. Where the end of the process matters, its handle is opened
// before the stop is sent and waited on afterwards. What the program observed inside itself comes
// back as bits in its service-specific exit code, which `seen_by` reads from an interrogation.
const DWORD kUserControl = 200;
const DWORD kShutdownControl = 5;  // the system's to send, never a caller's

// --- Status reports -------------------------------------------------------------

TEST_F(Contract, TheManagerHoldsTheLastStatusReportAsSent) {
  SC_HANDLE service = run(kModePends, SERVICE_START_PENDING);
  SERVICE_STATUS status;
  // The manager itself records start pending, with checkpoint 0, as soon as a start is accepted,
  // so the state alone does not show that the service has reported. Checkpoint 1 does, and the
  // accepted controls and wait hint below are then the service's own.
  ASSERT_TRUE(status_until(service, &status,
                           [](const SERVICE_STATUS& s) { return s.dwCheckPoint == 1; }));
  EXPECT_EQ(status.dwServiceType, (DWORD)SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_START_PENDING);
  EXPECT_EQ(status.dwControlsAccepted, (DWORD)SERVICE_ACCEPT_STOP);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  EXPECT_EQ(status.dwWaitHint, 3000u);
}

// Another service's accepted controls, as the watch reads the Windows Installer
// service's: through a manager opened only to enumerate, a handle for
// SERVICE_QUERY_STATUS alone reads them exactly as that service's last report gave
// them.
TEST_F(Contract, AQueryOnlyHandleReadsTheAcceptedControlsAsReported) {
  run(kModeAcceptsStop);
  SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
  ASSERT_NE(manager, (SC_HANDLE)NULL) << GetLastError();
  SC_HANDLE service = OpenServiceA(manager, name().c_str(), SERVICE_QUERY_STATUS);
  // A failed open must not end the test here, because the manager handle still has to be closed
  // below; hence EXPECT and the NULL check rather than ASSERT.
  EXPECT_NE(service, (SC_HANDLE)NULL) << GetLastError();
  if (service != NULL) {
    SERVICE_STATUS status;
    EXPECT_TRUE(QueryServiceStatus(service, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_RUNNING);
    EXPECT_EQ(status.dwControlsAccepted, (DWORD)SERVICE_ACCEPT_STOP);
    EXPECT_TRUE(CloseServiceHandle(service));
  }
  EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST_F(Contract, TheStoppedReportKeepsItsExitCode) {
  SC_HANDLE service = run(kModeRuns);
  SERVICE_STATUS status;
  // A result of 0 means only that the control got through. The stopped report may come later, so
  // the test waits for that state before it reads the exit code.
  ASSERT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
  ASSERT_TRUE(reaches(service, SERVICE_STOPPED));
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwWin32ExitCode, kStoppedExitCode);
}

TEST_F(Contract, AMalformedStatusReportFailsWithInvalidData) {
  WineDiffers wine({8, 10},
                   "SetServiceStatus takes any record, an unknown state, a driver's type and "
                   "undefined accepted controls included",
                   {{which_is("status.dwWin32ExitCode", 0), kModeBadState},
                    {which_is("status.dwWin32ExitCode", 0), kModeBadType},
                    {which_is("status.dwWin32ExitCode", 0), kModeBadAccepts}});
  for (const char* mode : {kModeBadState, kModeBadType, kModeBadAccepts}) {
    SCOPED_TRACE(mode);
    SC_HANDLE service = install(mode, SERVICE_ALL_ACCESS, mode);
    StartServiceA(service, 0, NULL);
    SERVICE_STATUS status;
    ASSERT_TRUE(reaches(service, SERVICE_STOPPED));
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwWin32ExitCode, (DWORD)ERROR_INVALID_DATA);
  }
}

TEST_F(Contract, AStatusReportWithoutAHandleFailsWithInvalidHandle) {
  // The record itself is well formed, which leaves the NULL handle as the only reason for the call
  // to fail.
  SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  // Presetting the last error keeps a value left by an earlier call from passing for the one
  // expected here.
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
  // The order of the rows matters, as each starts from the state the one before it left.
  // Interrogate expects paused because pause came first, and the user control expects running
  // because continue has just resumed the service.
  for (const Case& c : {Case{SERVICE_CONTROL_PAUSE, SERVICE_PAUSED},
                        Case{SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED},
                        Case{SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING},
                        Case{kUserControl, SERVICE_RUNNING}}) {
    SCOPED_TRACE(c.control);
    SERVICE_STATUS status;
    EXPECT_EQ(contract_control(service, c.control, &status), 0u);
    EXPECT_EQ(status.dwCurrentState, c.state);
  }
}

TEST_F(Contract, AControlTheLastStatusDoesNotAcceptIsRefused) {
  SC_HANDLE service = run(kModeAcceptsStop);
  struct Case {
    DWORD control;
    DWORD error;
  };
  // Pause and continue fail because the service reported only SERVICE_ACCEPT_STOP. Shutdown is
  // rejected as a parameter, whatever the service accepts. Interrogate needs no accepted bit, so
  // it succeeds. The status must show the service still running after each of them, refused or
  // not.
  for (const Case& c : {Case{SERVICE_CONTROL_PAUSE, ERROR_INVALID_SERVICE_CONTROL},
                        Case{SERVICE_CONTROL_CONTINUE, ERROR_INVALID_SERVICE_CONTROL},
                        Case{kShutdownControl, ERROR_INVALID_PARAMETER},
                        Case{SERVICE_CONTROL_INTERROGATE, 0}}) {
    SCOPED_TRACE(c.control);
    SERVICE_STATUS status;
    EXPECT_EQ(contract_control(service, c.control, &status), c.error);
    EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_RUNNING);
  }
}

TEST_F(Contract, WhileStartIsPendingOnlyAnAcceptedStopGetsThrough) {
  SC_HANDLE service = run(kModePends, SERVICE_START_PENDING);
  SERVICE_STATUS status;
  // The service's own report, not what the manager holds before it.
  ASSERT_TRUE(status_until(service, &status,
                           [](const SERVICE_STATUS& s) { return s.dwCheckPoint == 1; }));
  // Interrogate succeeds on a running service whatever it accepts, so this refusal comes from the
  // pending state. So does the one for pause: a running service that accepts only stop gives
  // ERROR_INVALID_SERVICE_CONTROL instead.
  EXPECT_EQ(contract_control(service, SERVICE_CONTROL_INTERROGATE, &status),
            (DWORD)ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(contract_control(service, SERVICE_CONTROL_PAUSE, &status),
            (DWORD)ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // Stop has to come last, since it takes the service out of the start-pending state that the two
  // refusals depend on.
  EXPECT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
  EXPECT_TRUE(reaches(service, SERVICE_STOPPED));
}

TEST_F(Contract, WhileStopIsPendingNoControlGetsThrough) {
  // The event is created before the service starts, so that its name exists by the time the
  // service needs it. It is manual-reset and stays signalled once set, so a wait that begins after
  // SetEvent still gets through.
  HANDLE release = CreateEventA(NULL, TRUE, FALSE, kReleaseEventName);
  ASSERT_NE(release, (HANDLE)NULL);
  SC_HANDLE service = run(kModeHoldsStop);
  SERVICE_STATUS status;
  ASSERT_EQ(contract_control(service, SERVICE_CONTROL_STOP, &status), 0u);
  EXPECT_EQ(status.dwCurrentState, (DWORD)SERVICE_STOP_PENDING);
  for (DWORD control : {(DWORD)SERVICE_CONTROL_INTERROGATE, (DWORD)SERVICE_CONTROL_STOP,
                        kUserControl}) {
    SCOPED_TRACE(control);
    EXPECT_EQ(contract_control(service, control, &status),
              (DWORD)ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  // Releasing the service any earlier would let it reach stopped during the loop, where controls
  // fail with ERROR_SERVICE_NOT_ACTIVE instead of the error expected there.
  SetEvent(release);
  EXPECT_TRUE(reaches(service, SERVICE_STOPPED));
  CloseHandle(release);
}

TEST_F(Contract, AStoppedServiceTakesNoControl) {
  SC_HANDLE service = run(kModeRuns);
  // This second service is only installed, so the loop covers both ways of being stopped: after a
  // run and before any start.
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
  WineDiffers wine({10},
                   "it fails with ERROR_INVALID_PARAMETER",
                   {{which_is("GetLastError()", ERROR_INVALID_PARAMETER)}});
  char table_name[] = "NvxContract";
  SERVICE_TABLE_ENTRYA table[] = {{table_name, NULL}, {NULL, NULL}};
  SetLastError(kSentinel);
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

// What the program saw, from its answer to an interrogation.
DWORD seen_by(SC_HANDLE service) {
  SERVICE_STATUS status;
  EXPECT_EQ(contract_control(service, SERVICE_CONTROL_INTERROGATE, &status), 0u);
  // The service-specific field has a meaning only when the Win32 exit code is
  // ERROR_SERVICE_SPECIFIC_ERROR, so this is checked before the bits are used.
  EXPECT_EQ(status.dwWin32ExitCode, (DWORD)ERROR_SERVICE_SPECIFIC_ERROR);
  return status.dwServiceSpecificExitCode;
}

TEST_F(Contract, TheDispatcherRunsTheServiceMainOnAThreadOfItsOwn) {
  SC_HANDLE service = run(kModeRuns);
  EXPECT_NE(seen_by(service) & kSawServiceMainOnItsOwnThread, 0u);
}

TEST_F(Contract, TheDispatcherRunsTheHandlerOnTheThreadThatCalledIt) {
  WineDiffers wine({8, 10},
                   "it runs the handler on a thread of the dispatcher's own",
                   {{"(seen_by(service) & kSawHandlerOnDispatcherThread) != (0u), "
                     "actual: 0 vs 0"}});
  SC_HANDLE service = run(kModeRuns);
  EXPECT_NE(seen_by(service) & kSawHandlerOnDispatcherThread, 0u);
}

// The answer to a stop whose stopped report, made in the handler, lets the dispatcher
// return and the process end: at times that comes before the handler's return reaches
// the service manager, which then gives up on the control (Wine: ERROR_BROKEN_PIPE,
// seen under load; Windows may time it out). That the process ends, and how, is what
// the cases that send it are about.
::testing::AssertionResult answered_or_ended(DWORD code) {
  // Other errors still fail the test. ERROR_SERVICE_NOT_ACTIVE, for example, would mean that the
  // service had stopped before the control was sent.
  if (code == 0 || code == (DWORD)ERROR_BROKEN_PIPE || code == (DWORD)ERROR_SERVICE_REQUEST_TIMEOUT) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the stop was answered with " << code;
}

// The dispatcher returns only once the service has reported stopped; a service main
// that returns without that report leaves it, and so the process, serving on.
TEST_F(Contract, TheDispatcherServesOnAfterTheServiceMainReturnsWithoutReportingStopped) {
  SC_HANDLE service = run(kModeMainReturns);
  // The handle is taken while the service runs, because it keeps the process and its exit code
  // within reach after the process has ended.
  HANDLE process = contract_open_process(service);
  ASSERT_NE(process, (HANDLE)NULL);
  SERVICE_STATUS status;
  bool returned = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  // The service main returns at a moment the test cannot see, so the test interrogates until the
  // bit for it appears or kBoundMs has passed. The steady clock keeps that bound independent of
  // changes to the system time.
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(contract_control(service, SERVICE_CONTROL_INTERROGATE, &status), 0u);
    returned = (status.dwServiceSpecificExitCode & kSawServiceMainReturned) != 0;
  }
  ASSERT_TRUE(returned);
  // The bit shows that the service main has returned, so this further interrogation can be
  // answered only if the dispatcher is still serving.
  ASSERT_EQ(contract_control(service, SERVICE_CONTROL_INTERROGATE, &status), 0u);
  EXPECT_TRUE(answered_or_ended(contract_control(service, SERVICE_CONTROL_STOP, &status)));
  // The expected code is 0, so starting from kSentinel keeps a code that was never filled in from
  // looking like success.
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
  EXPECT_TRUE(answered_or_ended(contract_control(service, SERVICE_CONTROL_STOP, &status)));
  DWORD exit_code = kSentinel;
  // In this mode the stopped report comes from the handler, while the service main is still
  // waiting. An exit within the bound therefore shows that the dispatcher did not wait for the
  // service main to return.
  EXPECT_TRUE(contract_wait_process_exit(process, &exit_code));
  EXPECT_EQ(exit_code, 0u);
  contract_close_process(process);
}

// --- The process ----------------------------------------------------------------

TEST_F(Contract, ExitProcessEndsTheServiceProcessWithItsCode) {
  SC_HANDLE service = run(kModeExits);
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
  WineDiffers wine({8},
                   "the service stays running after its process has ended",
                   {{"Value of: reaches(service, ", "Actual: false"},
                    {which_is("status.dwWin32ExitCode", 0)}});
  SC_HANDLE service = run(kModeExits);
  HANDLE process = contract_open_process(service);
  SERVICE_STATUS status;
  contract_control(service, SERVICE_CONTROL_STOP, &status);
  DWORD exit_code = kSentinel;
  ASSERT_TRUE(contract_wait_process_exit(process, &exit_code));
  EXPECT_TRUE(reaches(service, SERVICE_STOPPED));
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwWin32ExitCode, (DWORD)ERROR_PROCESS_ABORTED);
  contract_close_process(process);
}


}  // namespace
