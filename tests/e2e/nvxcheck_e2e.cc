// End-to-end tests of nvxcheck.exe against a real Service Control Manager (Wine's
// services.exe), run inside a throwaway prefix by run_e2e.sh:
//   nvxcheck_e2e.exe --session-log=PATH --trace-log=PATH [--nvx-dir=C:\nvx] [gtest flags]
// --nvx-dir       where nvxcheck.exe and fake_norvaxis.exe are.
// --session-log   services.exe's stderr: Wine prints a service's error events there.
// --trace-log     this program's own stderr. Wine passes a child only its standard
//                 input and output handles as the Unix process's descriptors, so a console
//                 child's event-log trace lands here, not on the stderr pipe given to it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Paths {
  std::string nvx_dir = "C:\\nvx";
  std::string session_log;
  std::string trace_log;
} g_paths;

const char kCheckName[] = "Norvaxis Check";
const char kWatchedName[] = "Norvaxis";
const DWORD kAcceptStopPause = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;

// Every wait polls at this period up to a bound; the bounds are generous because they
// only decide how long a failure takes to show, except where noted.
const DWORD kPollMs = 15;
const DWORD kStateBoundMs = 10000;
const DWORD kConsoleBoundMs = 30000;
// The watcher checks every 15 s. A start "at once" or "right after continue" must not
// be confused with one at the next check, so those bounds stay well under one cycle.
const DWORD kAtOnceBoundMs = 8000;
const DWORD kCycleBoundMs = 25000;
const DWORD kPauseWatchMs = 17000;

std::string RecordPath() { return g_paths.nvx_dir + "\\norvaxis-starts.log"; }
std::string CheckBinaryPath() { return "\"" + g_paths.nvx_dir + "\\nvxcheck.exe\""; }
std::string WatchedBinaryPath() {
  return "\"" + g_paths.nvx_dir + "\\fake_norvaxis.exe\" " + RecordPath();
}

// True as soon as `holds` is true, false if it is still false after `bound_ms`.
bool WaitFor(DWORD bound_ms, const std::function<bool()>& holds) {
  const DWORD start = GetTickCount();
  while (!holds()) {
    if (GetTickCount() - start >= bound_ms) return holds();
    Sleep(kPollMs);
  }
  return true;
}

// True if `holds` stays true throughout `window_ms`: a bounded watch for something
// that must not happen.
bool HoldsFor(DWORD window_ms, const std::function<bool()>& holds) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < window_ms) {
    if (!holds()) return false;
    Sleep(kPollMs);
  }
  return holds();
}

std::string ReadFileFrom(const std::string& path, LONGLONG offset) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  LONG high = LONG(offset >> 32);
  std::string text;
  SetLastError(NO_ERROR);
  if (SetFilePointer(file, LONG(offset & 0xFFFFFFFF), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
      GetLastError() == NO_ERROR) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  }
  CloseHandle(file);
  return text;
}

// What other processes append to a log from the moment of construction on.
class LogTail {
 public:
  explicit LogTail(const std::string& path) : path_(path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    opened_ = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0;
    if (opened_) offset_ = (LONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  bool opened() const { return opened_; }
  std::string Since() const { return ReadFileFrom(path_, offset_); }

 private:
  std::string path_;
  bool opened_ = false;
  LONGLONG offset_ = 0;
};

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// How Wine prints one string of an error event.
std::string EventLine(const std::string& event_string) {
  return "err:eventlog:ReportEventW L\"" + event_string + "\"";
}

// Starts of the stand-in so far: one line each.
size_t WatchedStarts() { return CountOf(ReadFileFrom(RecordPath(), 0), "\n"); }

// --- Console runs --------------------------------------------------------------

struct PipeReader {
  HANDLE pipe;
  std::string text;
};

DWORD WINAPI ReadPipe(void* param) {
  PipeReader* reader = static_cast<PipeReader*>(param);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    reader->text.append(buffer, got);
  }
  return 0;
}

struct ConsoleRun {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Runs `command_line` in `dir` as a person at a console would, with no input, reading
// its stdout and stderr separately. Both pipes are drained on their own threads so a
// child that fills one cannot stall on it.
::testing::AssertionResult RunConsole(const std::string& command_line, const std::string& dir,
                                      ConsoleRun* run) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    return ::testing::AssertionFailure() << "CreatePipe: " << GetLastError();
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE no_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = no_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process = {};
  std::vector<char> mutable_line(command_line.begin(), command_line.end());
  mutable_line.push_back('\0');
  BOOL created = CreateProcessA(nullptr, mutable_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                dir.c_str(), &startup, &process);
  DWORD create_error = GetLastError();
  // Only the child may hold the write ends, or the readers never see the end.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (no_input != INVALID_HANDLE_VALUE) CloseHandle(no_input);

  PipeReader out_reader = {out_read, ""};
  PipeReader err_reader = {err_read, ""};
  HANDLE readers[2] = {CreateThread(nullptr, 0, ReadPipe, &out_reader, 0, nullptr),
                       CreateThread(nullptr, 0, ReadPipe, &err_reader, 0, nullptr)};
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (!created) {
    result = ::testing::AssertionFailure() << "CreateProcessA(" << command_line << "): " << create_error;
  } else {
    if (WaitForSingleObject(process.hProcess, kConsoleBoundMs) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      result = ::testing::AssertionFailure() << command_line << " did not end within "
                                             << kConsoleBoundMs << " ms";
    }
    GetExitCodeProcess(process.hProcess, &run->exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (WaitForMultipleObjects(2, readers, TRUE, kStateBoundMs) != WAIT_OBJECT_0 && result) {
    result = ::testing::AssertionFailure() << "output of " << command_line << " never ended";
  }
  for (HANDLE reader : readers) CloseHandle(reader);
  CloseHandle(out_read);
  CloseHandle(err_read);
  run->out = WithoutCarriageReturns(out_reader.text);
  run->err = WithoutCarriageReturns(err_reader.text);
  return result;
}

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

SC_HANDLE g_scm = nullptr;

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start pending";
    case SERVICE_STOP_PENDING: return "stop pending";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continue pending";
    case SERVICE_PAUSE_PENDING: return "pause pending";
    case SERVICE_PAUSED: return "paused";
    default: return "?";
  }
}

std::string Describe(const SERVICE_STATUS& s) {
  std::ostringstream text;
  text << "{" << StateName(s.dwCurrentState) << ", accepted " << s.dwControlsAccepted
       << ", checkpoint " << s.dwCheckPoint << ", hint " << s.dwWaitHint << ", exit "
       << s.dwWin32ExitCode << "}";
  return text.str();
}

std::string Describe(const std::vector<SERVICE_STATUS>& seen) {
  std::string text;
  for (const SERVICE_STATUS& s : seen) text += Describe(s) + " ";
  return text;
}

SERVICE_STATUS Query(SC_HANDLE service) {
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service, &status)) status.dwCurrentState = 0;
  return status;
}

DWORD State(SC_HANDLE service) { return Query(service).dwCurrentState; }

bool WaitForState(SC_HANDLE service, DWORD state, DWORD bound_ms = kStateBoundMs) {
  return WaitFor(bound_ms, [&] { return State(service) == state; });
}

bool SameStatus(const SERVICE_STATUS& a, const SERVICE_STATUS& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every distinct status seen while polling until the service is in `state`; the
// pending reports in between are kept as they were stored.
std::vector<SERVICE_STATUS> TraceUntil(SC_HANDLE service, DWORD state,
                                       std::vector<SERVICE_STATUS> seen = {}) {
  WaitFor(kStateBoundMs, [&] {
    SERVICE_STATUS now = Query(service);
    if (seen.empty() || !SameStatus(seen.back(), now)) seen.push_back(now);
    return now.dwCurrentState == state;
  });
  return seen;
}

const DWORD kAny = 0xFFFFFFFF;

// One status report a service is expected to make.
struct Report {
  DWORD state;
  DWORD accepted;
  DWORD checkpoint;
  DWORD hint;
};

bool Matches(const SERVICE_STATUS& s, const Report& r) {
  return s.dwCurrentState == r.state && (r.accepted == kAny || s.dwControlsAccepted == r.accepted) &&
         (r.checkpoint == kAny || s.dwCheckPoint == r.checkpoint) &&
         (r.hint == kAny || s.dwWaitHint == r.hint);
}

// Polling may miss a report or see one many times, but every status seen must be one of
// `reports`, in their order.
::testing::AssertionResult FollowsReports(const std::vector<SERVICE_STATUS>& seen,
                                          const std::vector<Report>& reports) {
  size_t next = 0;
  for (const SERVICE_STATUS& s : seen) {
    while (next < reports.size() && !Matches(s, reports[next])) ++next;
    if (next == reports.size()) {
      return ::testing::AssertionFailure() << "unexpected " << Describe(s) << " in " << Describe(seen);
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartService(SC_HANDLE service) {
  if (StartServiceA(service, 0, nullptr)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "StartServiceA: " << GetLastError();
}

// Sends stop and checks the way down: stop pending (1, 3000), then stopped with exit
// code 0. The stopped report may reach the SCM before ControlService returns, so stop
// pending is not always seen; but nothing else may be, the returned status included.
::testing::AssertionResult StopsCleanly(SC_HANDLE service) {
  SERVICE_STATUS returned = {};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &returned)) {
    return ::testing::AssertionFailure() << "ControlService(stop): " << GetLastError();
  }
  std::vector<SERVICE_STATUS> seen = TraceUntil(service, SERVICE_STOPPED, {returned});
  if (seen.back().dwCurrentState != SERVICE_STOPPED || seen.back().dwWin32ExitCode != 0) {
    return ::testing::AssertionFailure() << "not stopped with exit code 0: " << Describe(seen);
  }
  return FollowsReports(seen, {{SERVICE_STOP_PENDING, kAny, 1, 3000}, {SERVICE_STOPPED, kAny, 0, kAny}});
}

// Sends `control` and checks both the status the SCM returns for it and the one it
// holds afterwards.
::testing::AssertionResult Control(SC_HANDLE service, DWORD control, DWORD expected_state) {
  SERVICE_STATUS returned = {};
  if (!ControlService(service, control, &returned)) {
    return ::testing::AssertionFailure() << "ControlService(" << control << "): " << GetLastError();
  }
  SERVICE_STATUS held = Query(service);
  if (returned.dwCurrentState != expected_state || returned.dwControlsAccepted != kAcceptStopPause ||
      held.dwCurrentState != expected_state) {
    return ::testing::AssertionFailure() << "control " << control << " returned " << Describe(returned)
                                         << ", then held " << Describe(held) << "; expected "
                                         << StateName(expected_state) << " accepting "
                                         << kAcceptStopPause;
  }
  return ::testing::AssertionSuccess();
}

// Stops with one control and a bounded wait: Wine's SCM kills a service that gets a
// second control between stop and stopped.
bool StopAndWait(SC_HANDLE service) {
  WaitFor(kStateBoundMs, [&] {
    DWORD state = State(service);
    return state != SERVICE_START_PENDING && state != SERVICE_PAUSE_PENDING &&
           state != SERVICE_CONTINUE_PENDING;
  });
  DWORD state = State(service);
  if (state != SERVICE_STOPPED && state != SERVICE_STOP_PENDING) {
    SERVICE_STATUS ignored;
    ControlService(service, SERVICE_CONTROL_STOP, &ignored);
  }
  return WaitForState(service, SERVICE_STOPPED);
}

::testing::AssertionResult CreateOwnProcessService(const char* name, const std::string& binary_path) {
  ScHandle service(CreateServiceA(g_scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary_path.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "CreateServiceA(" << name << "): " << GetLastError();
}

bool IsInstalled(const char* name) {
  ScHandle service(OpenServiceA(g_scm, name, SERVICE_QUERY_STATUS));
  return service || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

// Stops and deletes the entry, then waits until the SCM has dropped it: an entry only
// marked for deletion refuses a new CreateServiceA of the same name.
::testing::AssertionResult RemoveService(const char* name) {
  {
    ScHandle service(OpenServiceA(g_scm, name, SERVICE_ALL_ACCESS));
    if (!service) {
      if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "OpenServiceA(" << name << "): " << GetLastError();
    }
    if (!StopAndWait(service.get())) {
      return ::testing::AssertionFailure() << name << " did not stop: " << Describe(Query(service.get()));
    }
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
      return ::testing::AssertionFailure() << "DeleteService(" << name << "): " << GetLastError();
    }
  }
  if (!WaitFor(kStateBoundMs, [&] { return !IsInstalled(name); })) {
    return ::testing::AssertionFailure() << name << " is still installed after DeleteService";
  }
  return ::testing::AssertionSuccess();
}

// --- Started from a console ----------------------------------------------------

struct ConsoleCase {
  const char* name;
  const char* arguments;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << "nvxcheck " << c.arguments; }

class ConsoleStart : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleStart, PrintsUsageOnStderrAndReportsDispatcherError) {
  std::string command = "cmd /c nvxcheck";
  if (*GetParam().arguments) command += std::string(" ") + GetParam().arguments;
  LogTail trace(g_paths.trace_log);
  ASSERT_TRUE(trace.opened()) << g_paths.trace_log;

  ConsoleRun run;
  ASSERT_TRUE(RunConsole(command, g_paths.nvx_dir, &run));

  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.out, "");
  for (const char* expected : {"Norvaxis Check 2.5.100", "Usage: \n\n nvxcheck [-install] || [-remove] \n",
                               "  -install   Create service entry for Norvaxis Check\n",
                               "  -remove    Remove service entry for Norvaxis Check\n"}) {
    EXPECT_NE(run.err.find(expected), std::string::npos) << "missing \"" << expected << "\" in stderr:\n"
                                                         << run.err;
  }
  // One event carries both strings, so each is printed once.
  const std::string events = trace.Since();
  for (const char* event_string : {"Norvaxis Check Service error: 1063", "StartServiceCtrlDispatcher failed."}) {
    EXPECT_EQ(CountOf(events, EventLine(event_string)), 1u) << event_string << " in:\n" << events;
  }
}

// "install" without its dash is an unknown word, not the option.
INSTANTIATE_TEST_SUITE_P(Arguments, ConsoleStart,
                         ::testing::Values(ConsoleCase{"None", ""}, ConsoleCase{"Help", "-help"},
                                           ConsoleCase{"WordInstall", "install"}),
                         [](const ::testing::TestParamInfo<ConsoleCase>& info) {
                           return std::string(info.param.name);
                         });

// --- The service entry made by nvxcheck -install and -remove ------------------

// The options come later. Their tests go here: run "cmd /c nvxcheck -install" through
// RunConsole, read the entry back with QueryServiceConfigA, and let the suites below
// use that entry instead of the one CreateOwnProcessService makes.

// --- Started by the SCM, watching the stand-in ---------------------------------

// The entries live for the whole suite and each test brings the services into the
// state it needs, so a running nvxcheck is reused where a test does not need a fresh
// start.
class StartedByScm : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsInstalled(kWatchedName)) {
      DeleteFileA(RecordPath().c_str());
      ASSERT_TRUE(CreateOwnProcessService(kWatchedName, WatchedBinaryPath()));
    }
    if (!IsInstalled(kCheckName)) {
      ASSERT_TRUE(CreateOwnProcessService(kCheckName, CheckBinaryPath()));
    }
    check_ = ScHandle(OpenServiceA(g_scm, kCheckName, SERVICE_ALL_ACCESS));
    watched_ = ScHandle(OpenServiceA(g_scm, kWatchedName, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(check_ && watched_);
  }

  static void TearDownTestSuite() {
    // The watcher first, or it starts the stand-in again.
    EXPECT_TRUE(RemoveService(kCheckName));
    EXPECT_TRUE(RemoveService(kWatchedName));
  }

  ::testing::AssertionResult BothStopped() {
    if (StopAndWait(check_.get()) && StopAndWait(watched_.get())) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not stopped: " << kCheckName << " " << Describe(Query(check_.get()))
                                         << ", " << kWatchedName << " " << Describe(Query(watched_.get()));
  }

  ::testing::AssertionResult BothRunning() {
    DWORD state = State(check_.get());
    if (state == SERVICE_PAUSED) {
      SERVICE_STATUS ignored;
      ControlService(check_.get(), SERVICE_CONTROL_CONTINUE, &ignored);
    } else if (state == SERVICE_STOPPED && !StartServiceA(check_.get(), 0, nullptr)) {
      return ::testing::AssertionFailure() << "StartServiceA(" << kCheckName << "): " << GetLastError();
    }
    if (!WaitForState(check_.get(), SERVICE_RUNNING) ||
        !WaitForState(watched_.get(), SERVICE_RUNNING, kCycleBoundMs)) {
      return ::testing::AssertionFailure() << "not running: " << kCheckName << " " << Describe(Query(check_.get()))
                                           << ", " << kWatchedName << " " << Describe(Query(watched_.get()));
    }
    return ::testing::AssertionSuccess();
  }

  // Stops the stand-in behind the watcher's back and waits until it has been seen
  // stopped or already started again (the watcher may check in between).
  ::testing::AssertionResult StopWatched(size_t starts_before) {
    SERVICE_STATUS ignored;
    if (!ControlService(watched_.get(), SERVICE_CONTROL_STOP, &ignored)) {
      return ::testing::AssertionFailure() << "stopping " << kWatchedName << ": " << GetLastError();
    }
    if (!WaitFor(kStateBoundMs, [&] {
          return State(watched_.get()) == SERVICE_STOPPED || WatchedStarts() > starts_before;
        })) {
      return ::testing::AssertionFailure() << kWatchedName << " did not stop: " << Describe(Query(watched_.get()));
    }
    return ::testing::AssertionSuccess();
  }

  ScHandle check_;
  ScHandle watched_;
};

TEST_F(StartedByScm, ReachesRunningAcceptingStopAndPauseWithoutDispatcherEvent) {
  ASSERT_TRUE(BothStopped());
  LogTail session(g_paths.session_log);
  ASSERT_TRUE(session.opened()) << g_paths.session_log;

  ASSERT_TRUE(StartService(check_.get()));
  std::vector<SERVICE_STATUS> seen = TraceUntil(check_.get(), SERVICE_RUNNING);
  ASSERT_EQ(seen.back().dwCurrentState, DWORD(SERVICE_RUNNING)) << Describe(seen);
  EXPECT_TRUE(FollowsReports(seen, {{SERVICE_START_PENDING, 0, 1, 3000},
                                    {SERVICE_START_PENDING, 0, 2, 5000},
                                    {SERVICE_RUNNING, kAcceptStopPause, 0, kAny}}));

  // A start event of the stand-in written after this point shows the log is live and
  // covers nvxcheck's start. The watcher may be starting it too, hence no check here.
  StartServiceA(watched_.get(), 0, nullptr);
  ASSERT_TRUE(WaitFor(kAtOnceBoundMs, [&] {
    return session.Since().find("L\"fake Norvaxis started") != std::string::npos;
  })) << "no start event of the stand-in in the session log:\n" << session.Since();
  const std::string events = session.Since();
  for (const char* event_string : {"Norvaxis Check Service error: 1063", "StartServiceCtrlDispatcher failed."}) {
    EXPECT_EQ(CountOf(events, event_string), 0u) << events;
  }
}

TEST_F(StartedByScm, StartsWatchedAtOnceAndAgainWithinOneCycle) {
  ASSERT_TRUE(BothStopped());
  size_t starts = WatchedStarts();
  ASSERT_TRUE(StartService(check_.get()));
  ASSERT_TRUE(WaitForState(check_.get(), SERVICE_RUNNING));
  ASSERT_TRUE(WaitFor(kAtOnceBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedName << " was not started at once";
  ASSERT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));

  starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedName << " was not started again within one cycle";
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
}

TEST_F(StartedByScm, PauseHoldsChecksAndContinueChecksAtOnce) {
  ASSERT_TRUE(BothRunning());
  // Pausing right after a check puts the next one inside the pause; a watcher that did
  // not check on continue would then wait most of a cycle.
  size_t starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  ASSERT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }));

  ASSERT_TRUE(Control(check_.get(), SERVICE_CONTROL_PAUSE, SERVICE_PAUSED));
  EXPECT_TRUE(Control(check_.get(), SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED));
  ASSERT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
  starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  EXPECT_TRUE(HoldsFor(kPauseWatchMs, [&] {
    return WatchedStarts() == starts && State(watched_.get()) == SERVICE_STOPPED &&
           State(check_.get()) == SERVICE_PAUSED;
  })) << "while paused: " << kCheckName << " " << Describe(Query(check_.get())) << ", " << kWatchedName
      << " " << Describe(Query(watched_.get())) << ", starts " << WatchedStarts() - starts;

  ASSERT_TRUE(Control(check_.get(), SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING));
  EXPECT_TRUE(Control(check_.get(), SERVICE_CONTROL_INTERROGATE, SERVICE_RUNNING));
  EXPECT_TRUE(WaitFor(kAtOnceBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedName << " was not started right after continue";
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
}

TEST_F(StartedByScm, StopsWithExitCodeZeroAndLeavesWatchedRunning) {
  ASSERT_TRUE(BothRunning());
  const size_t starts = WatchedStarts();
  ASSERT_TRUE(StopsCleanly(check_.get()));
  EXPECT_EQ(State(watched_.get()), DWORD(SERVICE_RUNNING));
  EXPECT_EQ(WatchedStarts(), starts);
}

// --- Started by the SCM, with nothing to watch ---------------------------------

class WatchedNotInstalled : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RemoveService(kCheckName));
    ASSERT_TRUE(RemoveService(kWatchedName));
    ASSERT_TRUE(CreateOwnProcessService(kCheckName, CheckBinaryPath()));
  }
  void TearDown() override { EXPECT_TRUE(RemoveService(kCheckName)); }
};

TEST_F(WatchedNotInstalled, KeepsRunningAndObeysEveryControl) {
  ScHandle check(OpenServiceA(g_scm, kCheckName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(check);
  ASSERT_TRUE(StartService(check.get()));
  ASSERT_TRUE(WaitForState(check.get(), SERVICE_RUNNING)) << Describe(Query(check.get()));
  // The monitor gives up within moments of the start; watching a while gives a service
  // that goes down with it the time to show.
  const DWORD kWatchMs = 2000;
  EXPECT_TRUE(HoldsFor(kWatchMs, [&] { return State(check.get()) == SERVICE_RUNNING; }))
      << Describe(Query(check.get()));

  struct Step {
    DWORD control;
    DWORD state;
  };
  for (const Step& step : {Step{SERVICE_CONTROL_PAUSE, SERVICE_PAUSED},
                           Step{SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED},
                           Step{SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING},
                           Step{SERVICE_CONTROL_INTERROGATE, SERVICE_RUNNING}}) {
    ASSERT_TRUE(Control(check.get(), step.control, step.state));
  }
  EXPECT_TRUE(StopsCleanly(check.get()));
}

bool TakeFlag(const char* arg, const char* name, std::string* value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
  *value = arg + length + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (!TakeFlag(argv[i], "--nvx-dir", &g_paths.nvx_dir) &&
        !TakeFlag(argv[i], "--session-log", &g_paths.session_log) &&
        !TakeFlag(argv[i], "--trace-log", &g_paths.trace_log)) {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (g_paths.session_log.empty() || g_paths.trace_log.empty()) {
    std::fprintf(stderr,
                 "usage: nvxcheck_e2e --session-log=PATH --trace-log=PATH [--nvx-dir=DIR] [gtest flags]\n");
    return 2;
  }
  g_scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!g_scm) {
    std::fprintf(stderr, "OpenSCManagerA: %lu\n", GetLastError());
    return 2;
  }
  int status = RUN_ALL_TESTS();
  CloseServiceHandle(g_scm);
  // The one summary line that reads the same in every runner's log.
  const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
  std::printf("e2e: %d passed, %d failed, %d skipped\n", tests.successful_test_count(),
              tests.failed_test_count(), tests.skipped_test_count());
  return status;
}
