// What every end-to-end test of nvxcheck.exe under Wine shares: where the programs and
// logs are, bounded waits, console runs, the SCM calls the tests make, and the
// fixtures that keep one suite from running against another's service entries.
// Everything starts from one program, nvxcheck_e2e.exe (see e2e_harness.cc for its
// flags), run inside a throwaway prefix by run_e2e.sh.
#ifndef NVXCHECK_TESTS_E2E_E2E_HARNESS_H_
#define NVXCHECK_TESTS_E2E_E2E_HARNESS_H_

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/names.h"
#include "monitor/monitor.h"

namespace e2e {

struct Paths {
  std::string nvx_dir = "C:\\nvx";
  std::string session_log;
  std::string trace_log;
};
extern Paths g_paths;

// Opened once by main for every test.
extern SC_HANDLE g_scm;

inline constexpr DWORD kAcceptStopPause = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;

// Every wait polls at this period up to a bound; the bounds are generous because they
// only decide how long a failure takes to show, except where noted.
inline constexpr DWORD kPollMs = 15;
inline constexpr DWORD kStateBoundMs = 10000;
inline constexpr DWORD kConsoleBoundMs = 30000;
// The watcher's cycle, as nvxcheck.exe has it: a check, then this pause.
inline constexpr DWORD kCycleMs = kCheckCycleMs;
// A start "at once" or "right after continue" must not be confused with one at the
// next check, so those bounds stay well under one cycle.
inline constexpr DWORD kAtOnceBoundMs = 8000;
static_assert(kAtOnceBoundMs < kCycleMs, "a start at once must end before the next check");
// What happens at the next check: a cycle, and a margin for a loaded machine.
inline constexpr DWORD kCycleBoundMs = kCycleMs + 10000;

std::string RecordPath();
std::string CheckBinaryPath();
std::string WatchedBinaryPath(const std::string& record = RecordPath(), const char* options = "");

// True as soon as `holds` is true, false if it is still false after `bound_ms`.
bool WaitFor(DWORD bound_ms, const std::function<bool()>& holds);

// True if `holds` stays true throughout `window_ms`: a bounded watch for something
// that must not happen.
bool HoldsFor(DWORD window_ms, const std::function<bool()>& holds);

std::string ReadFileFrom(const std::string& path, LONGLONG offset);

// What other processes append to a log from the moment of construction on.
class LogTail {
 public:
  explicit LogTail(const std::string& path);
  bool opened() const { return opened_; }
  std::string Since() const { return ReadFileFrom(path_, offset_); }

 private:
  std::string path_;
  bool opened_ = false;
  LONGLONG offset_ = 0;
};

size_t CountOf(const std::string& text, const std::string& what);

// How Wine prints one string of an error event.
std::string EventLine(const std::string& event_string);
// How Wine prints one string of an information event.
std::string InformationLine(const std::string& event_string);

// Starts of the dummy Norvaxis service so far: one line each.
size_t WatchedStarts(const std::string& record = RecordPath());

// --- Console runs --------------------------------------------------------------

struct ConsoleRun {
  DWORD exit_code = 0;
  std::string out;  // without the console's \r
  std::string err;
};

// Runs `command_line` in `dir` as a person at a console would, with no input, reading
// its stdout and stderr separately.
::testing::AssertionResult RunConsole(const std::string& command_line, const std::string& dir,
                                      ConsoleRun* run);

// Runs `command_line` as a program started by its path, in `dir`, and checks what an
// installer option always does: exactly `expected_out` on stdout and status 1.
::testing::AssertionResult Runs(const std::string& command_line, const std::string& dir,
                                const std::string& expected_out);
// The same for `command` typed at a console in `dir`, as `cmd /c "command"`.
::testing::AssertionResult Types(const std::string& command, const std::string& dir,
                                 const std::string& expected_out);

// What a successful "-install" of the executable `exe` prints under Wine, given
// `windows`, the permission warning Windows would print for each path checked (each
// folder from the executable's up to the drive's root, then the file; by path, none
// for a path that Windows would not warn of). The four success lines, then Wine's
// differences from Windows:
// - ChangeServiceConfig2A takes the description and the failure actions, but refuses
//   the flag that makes them follow a stop with an error code and the list of
//   required privileges (both ERROR_INVALID_PARAMETER): a line for each;
// - every file and folder is owned by Wine's one user, which is also the account that
//   runs "-install", and an owner cannot be changed there: each path that Windows
//   would not warn of has that account's line instead, and that account's advice
//   follows the advice for any warning.
std::string InstalledUnderWine(const std::string& exe,
                               const std::vector<std::pair<std::string, std::string>>& windows = {});
// The same for nvxcheck.exe in g_paths.nvx_dir, of which Windows would warn nothing.
std::string InstalledUnderWine();
// The account this program and the "-install" it runs run as, as the warning names it.
std::string InstallingAccount();

::testing::AssertionResult InstallWithOption();

// --- The SCM -------------------------------------------------------------------

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ScHandle() {
    if (handle_) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ScHandle& operator=(ScHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

const char* StateName(DWORD state);
std::string Describe(const SERVICE_STATUS& s);
std::string Describe(const std::vector<SERVICE_STATUS>& seen);

SERVICE_STATUS Query(SC_HANDLE service);
DWORD State(SC_HANDLE service);
bool WaitForState(SC_HANDLE service, DWORD state, DWORD bound_ms = kStateBoundMs);

// Every distinct status seen while polling until the service is in `state`; the
// pending reports in between are kept as they were stored.
std::vector<SERVICE_STATUS> TraceUntil(SC_HANDLE service, DWORD state, std::vector<SERVICE_STATUS> seen = {});

inline constexpr DWORD kAny = 0xFFFFFFFF;

// One status report a service is expected to make.
struct Report {
  DWORD state;
  DWORD accepted;
  DWORD checkpoint;
  DWORD hint;
};

// Polling may miss a report or see one many times, but every status seen must be one of
// `reports`, in their order.
::testing::AssertionResult FollowsReports(const std::vector<SERVICE_STATUS>& seen,
                                          const std::vector<Report>& reports);

::testing::AssertionResult StartService(SC_HANDLE service);

// Sends stop and checks the way down: stop pending (1, 3000), then stopped with exit
// code 0. The stopped report may reach the SCM before ControlService returns, so stop
// pending is not always seen; but nothing else may be, the returned status included.
::testing::AssertionResult StopsCleanly(SC_HANDLE service);

// Sends `control` and checks both the status the SCM returns for it and the one it
// holds afterwards.
::testing::AssertionResult Control(SC_HANDLE service, DWORD control, DWORD expected_state);

// Stops with one control and a bounded wait: Wine's SCM kills a service that gets a
// second control between stop and stopped.
bool StopAndWait(SC_HANDLE service);

::testing::AssertionResult CreateOwnProcessService(const char* name, const std::string& binary_path);
bool IsInstalled(const char* name);

// Stops and deletes the entry, then waits until the SCM has dropped it: an entry only
// marked for deletion refuses a new CreateServiceA of the same name.
::testing::AssertionResult RemoveService(const char* name);

// The process a service runs in; 0 when it has none.
DWORD ServiceProcessId(SC_HANDLE service);

// --- Shared fixtures -------------------------------------------------------------

// Every suite that touches the SCM starts and ends with neither entry, so that none
// runs against an entry another one left behind with other settings.
class ScmSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RemoveBoth(); }
  static void TearDownTestSuite() { RemoveBoth(); }
  static void RemoveBoth();
};

// nvxcheck installed with "-install" for each test, with no Norvaxis service to watch
// at the start; both entries are removed after it.
class WatchedNotThere : public ScmSuite {
 protected:
  void SetUp() override { ASSERT_TRUE(InstallWithOption()); }
  void TearDown() override { RemoveBoth(); }
};

// nvxcheck installed with "-install" and watching the dummy Norvaxis service. The
// entries live for the whole suite and each test brings the services into the state
// it needs, so a running nvxcheck is reused where a test does not need a fresh start.
class StartedByScm : public ScmSuite {
 protected:
  void SetUp() override;

  ::testing::AssertionResult BothStopped();
  ::testing::AssertionResult BothRunning();

  // Stops the dummy Norvaxis service behind the watcher's back and waits until it has
  // been seen stopped or already started again (the watcher may check in between).
  ::testing::AssertionResult StopWatched(size_t starts_before);

  ScHandle check_;
  ScHandle watched_;
};

}  // namespace e2e

#endif  // NVXCHECK_TESTS_E2E_E2E_HARNESS_H_
