// The contract suite's own service program: a minimal service whose behaviour its
// first argument chooses, so that the suite can watch the dispatcher, status reports
// and controls from outside, through the service manager, as the product's callers
// do. For Windows it is nvx_contract_service.exe (contract_service_exe.cc); in the
// native build the stand-in's StartServiceA runs it as the simulated process.
#ifndef NVXCHECK_TESTS_CONTRACT_CONTRACT_SERVICE_H_
#define NVXCHECK_TESTS_CONTRACT_CONTRACT_SERVICE_H_

#include "platform/win32_api.h"

// The process's main: contract_service_main(argc, argv) with argv[1] the mode. Returns
// 0 once the dispatcher has returned, its error code when it could not connect.
int contract_service_main(int argc, char** argv);

// The modes. Unless a mode says otherwise, the service reports running accepting stop,
// pause and continue; stop reports stop pending and lets the service main report
// stopped with kStoppedExitCode; pause and continue report paused and running; any
// other control restates the status with what the program saw (kSaw* below).
const char kModeRuns[] = "runs";
// Running, accepting stop only.
const char kModeAcceptsStop[] = "accepts-stop";
// Start pending (checkpoint 1, wait hint 3000) accepting stop, until stopped.
const char kModePends[] = "pends";
// After stop pending, reports stopped only once the event kReleaseEventName is set.
const char kModeHoldsStop[] = "holds-stop";
// The service main reports running and returns; stop reports stopped.
const char kModeMainReturns[] = "main-returns";
// Stop reports stopped from the handler; the service main waits on, for ever.
const char kModeStopsInHandler[] = "stops-in-handler";
// Stop reports stopped with ERROR_SERVICE_SPECIFIC_ERROR and kSpecificExitCode.
const char kModeFailsOnStop[] = "fails-on-stop";
// Stop ends the process with ExitProcess(kExitProcessCode), reporting nothing.
const char kModeExits[] = "exits";
// The process never calls the dispatcher.
const char kModeNeverConnects[] = "never-connects";
// The service main waits for the event kReleaseEventName before anything else,
// registering its handler included; then it runs as kModeRuns does.
const char kModeHoldsFirstReport[] = "holds-first-report";
// The first report is malformed as named; the service then reports stopped with the
// malformed report's error code (0 when it was taken) as its exit code.
const char kModeBadState[] = "report-state-8";
const char kModeBadType[] = "report-driver-type";
const char kModeBadAccepts[] = "report-unknown-accepts";

const DWORD kStoppedExitCode = ERROR_INVALID_HANDLE;
const UINT kExitProcessCode = 4321;
const DWORD kSpecificExitCode = 4711;
const char kReleaseEventName[] = "Global\\NvxContractRelease";

// What the program saw, in dwServiceSpecificExitCode (dwWin32ExitCode then
// ERROR_SERVICE_SPECIFIC_ERROR) of its answer to an interrogation.
const DWORD kSawHandlerOnDispatcherThread = 1;  // the thread that called the dispatcher
const DWORD kSawServiceMainOnItsOwnThread = 2;
const DWORD kSawServiceMainReturned = 4;

#endif  // NVXCHECK_TESTS_CONTRACT_CONTRACT_SERVICE_H_
