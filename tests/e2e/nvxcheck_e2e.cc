// End-to-end tests of nvxcheck.exe against a real Service Control Manager (Wine's
// services.exe), run inside a throwaway prefix by run_e2e.sh:
//   nvxcheck_e2e.exe --session-log=PATH --trace-log=PATH [--nvx-dir=C:\nvx] [gtest flags]
// --nvx-dir       where nvxcheck.exe, dummy_norvaxis.exe and leaves_marker.exe are.
// --session-log   services.exe's stderr: Wine prints a service's error events there.
// --trace-log     this program's own stderr. Wine passes a child only its standard
//                 input and output handles as the Unix process's descriptors, so a console
//                 child's event-log trace lands here, not on the stderr pipe given to it.
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// What nvxcheck prints, exactly; the console's \r are stripped before comparing.
#include "tests/expected_texts.h"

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
std::string WatchedBinaryPath(const std::string& record = RecordPath(), const char* options = "") {
  return "\"" + g_paths.nvx_dir + "\\dummy_norvaxis.exe\" " + record + options;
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

// Starts of the dummy Norvaxis service so far: one line each.
size_t WatchedStarts(const std::string& record = RecordPath()) {
  return CountOf(ReadFileFrom(record, 0), "\n");
}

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

// The process a service runs in; 0 when it has none.
DWORD ServiceProcessId(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed)) {
    return 0;
  }
  return status.dwProcessId;
}

// The executable a running service was started from, or why it cannot be told.
std::string ServiceImage(SC_HANDLE service) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ServiceProcessId(service));
  if (!process) return "(OpenProcess: " + std::to_string(GetLastError()) + ")";
  char image[MAX_PATH];
  DWORD size = sizeof image;
  std::string result = QueryFullProcessImageNameA(process, 0, image, &size)
                           ? std::string(image, size)
                           : "(QueryFullProcessImageNameA: " + std::to_string(GetLastError()) + ")";
  CloseHandle(process);
  return result;
}

// Types `command` at a console in `dir`, as `cmd /c "command"`, and checks what an
// installer option always does: exactly `expected_out` on stdout and status 1.
::testing::AssertionResult Types(const std::string& command, const std::string& dir,
                                 const std::string& expected_out) {
  ConsoleRun run;
  ::testing::AssertionResult ran = RunConsole("cmd /c \"" + command + "\"", dir, &run);
  if (!ran) return ran;
  if (run.out == expected_out && run.exit_code == 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command << " in " << dir << " ended with status " << run.exit_code
                                       << " and printed\n[" << run.out << "]\ninstead of\n[" << expected_out
                                       << "]\nstderr: [" << run.err << "]";
}

::testing::AssertionResult InstallWithOption() {
  return Types("nvxcheck -install", g_paths.nvx_dir, kInstalled);
}

// The entry "-install" writes, read back from the SCM.
::testing::AssertionResult HasInstalledEntry(const std::string& binary_path) {
  ScHandle service(OpenServiceA(g_scm, kCheckName, SERVICE_QUERY_CONFIG));
  if (!service) return ::testing::AssertionFailure() << "OpenServiceA: " << GetLastError();
  DWORD needed = 0;
  QueryServiceConfigA(service.get(), nullptr, 0, &needed);
  std::vector<char> buffer(needed);
  QUERY_SERVICE_CONFIGA* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (needed == 0 || !QueryServiceConfigA(service.get(), config, needed, &needed)) {
    return ::testing::AssertionFailure() << "QueryServiceConfigA: " << GetLastError();
  }
  const std::string account = config->lpServiceStartName ? config->lpServiceStartName : "(null)";
  const std::string display = config->lpDisplayName ? config->lpDisplayName : "(null)";
  if (config->dwServiceType == SERVICE_WIN32_OWN_PROCESS && config->dwStartType == SERVICE_AUTO_START &&
      config->dwErrorControl == SERVICE_ERROR_NORMAL && account == "LocalSystem" && display == kCheckName &&
      config->lpBinaryPathName == binary_path) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "entry: type " << config->dwServiceType << ", start "
                                       << config->dwStartType << ", error control " << config->dwErrorControl
                                       << ", account " << account << ", display name " << display
                                       << ", path [" << config->lpBinaryPathName << "]; expected 16, 2, 1, "
                                       << "LocalSystem, " << kCheckName << ", [" << binary_path << "]";
}

// Every suite that touches the SCM starts and ends with neither entry, so that none
// runs against an entry another one left behind with other settings.
class ScmSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RemoveBoth(); }
  static void TearDownTestSuite() { RemoveBoth(); }

  static void RemoveBoth() {
    // The watcher first, or it starts the dummy Norvaxis service again.
    EXPECT_TRUE(RemoveService(kCheckName));
    EXPECT_TRUE(RemoveService(kWatchedName));
  }
};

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
  EXPECT_EQ(run.err, kUsage);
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

class InstallOption : public ScmSuite {
 protected:
  void SetUp() override { ASSERT_TRUE(RemoveService(kCheckName)); }
  void TearDown() override { EXPECT_TRUE(RemoveService(kCheckName)); }
};

struct InstallCase {
  const char* name;
  const char* command;  // "{dir}" stands for the executable's folder
  const char* dir;      // where it is typed; null for the executable's folder
  bool installed_before;
  const char* out;
  bool installed_after;
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.command; }

std::string Expand(std::string text) {
  const size_t at = text.find("{dir}");
  if (at != std::string::npos) text.replace(at, 5, g_paths.nvx_dir);
  return text;
}

class InstallFromConsole : public InstallOption, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallFromConsole, PrintsTheOutcomeAndLeavesTheEntryItDescribes) {
  const InstallCase& c = GetParam();
  if (c.installed_before) {
    ASSERT_TRUE(InstallWithOption());
  }
  EXPECT_TRUE(Types(Expand(c.command), c.dir ? c.dir : g_paths.nvx_dir, c.out));
  if (c.installed_after) {
    EXPECT_TRUE(HasInstalledEntry(CheckBinaryPath()));
  } else {
    EXPECT_FALSE(IsInstalled(kCheckName));
  }
}

// The path is the current folder joined with the name as typed, ".exe" appended
// unless a case-sensitive search finds it: Wine's files are found in any case, so
// "NVXCHECK.EXE" fails only by becoming NVXCHECK.EXE.exe, and a full path typed
// elsewhere by being joined to that folder.
INSTANTIATE_TEST_SUITE_P(
    Typed, InstallFromConsole,
    ::testing::Values(InstallCase{"BareName", "nvxcheck -install", nullptr, false, kInstalled, true},
                      InstallCase{"WithExtension", "nvxcheck.exe -install", nullptr, false, kInstalled, true},
                      InstallCase{"CapitalOption", "nvxcheck -INSTALL", nullptr, false, kInstalled, true},
                      InstallCase{"Again", "nvxcheck -install", nullptr, true, kExists, true},
                      InstallCase{"CapitalName", "NVXCHECK.EXE -install", nullptr, false, kFile, false},
                      InstallCase{"FullPathElsewhere", "{dir}\\nvxcheck.exe -install", "C:\\", false,
                                  kFile, false}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

// Nothing is installed to watch, so the service runs and idles, which is all these
// removals need.
TEST_F(InstallOption, RemoveRefusesAnActiveServiceAndDeletesAStoppedOne) {
  ASSERT_TRUE(InstallWithOption());
  ScHandle check(OpenServiceA(g_scm, kCheckName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(check);
  ASSERT_TRUE(StartService(check.get()));
  ASSERT_TRUE(WaitForState(check.get(), SERVICE_RUNNING)) << Describe(Query(check.get()));

  EXPECT_TRUE(Types("nvxcheck -remove", g_paths.nvx_dir, kActive));
  EXPECT_EQ(State(check.get()), DWORD(SERVICE_RUNNING));
  ASSERT_TRUE(Control(check.get(), SERVICE_CONTROL_PAUSE, SERVICE_PAUSED));
  EXPECT_TRUE(Types("nvxcheck -remove", g_paths.nvx_dir, kActive));
  EXPECT_EQ(State(check.get()), DWORD(SERVICE_PAUSED));

  ASSERT_TRUE(StopsCleanly(check.get()));
  // Wine drops a deleted entry only once no handle to it is left open.
  check = ScHandle();
  EXPECT_TRUE(Types("nvxcheck -remove", g_paths.nvx_dir, kDeleted));
  EXPECT_TRUE(WaitFor(kStateBoundMs, [] { return !IsInstalled(kCheckName); }))
      << kCheckName << " is still installed after DeleteService SUCCESS";
  EXPECT_TRUE(Types("nvxcheck -remove", g_paths.nvx_dir, kNotInstalled));
}

// The classic unquoted-path hole, set up for real: a copy of nvxcheck in a folder with
// a space, and C:\Program.exe planted where an unquoted path would find it first.
class InstalledUnderSpace : public InstallOption {
 protected:
  const std::string folder_ = "C:\\Program Files\\Nvx Check";
  const std::string copy_ = folder_ + "\\nvxcheck.exe";
  const std::string planted_ = "C:\\Program.exe";
  const std::string marker_ = "C:\\Program.ran";  // written by every run of planted_

  void SetUp() override {
    InstallOption::SetUp();
    CreateDirectoryA(folder_.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA((g_paths.nvx_dir + "\\nvxcheck.exe").c_str(), copy_.c_str(), FALSE)) << GetLastError();
    ASSERT_TRUE(CopyFileA((g_paths.nvx_dir + "\\leaves_marker.exe").c_str(), planted_.c_str(), FALSE))
        << GetLastError();
    DeleteFileA(marker_.c_str());
  }

  void TearDown() override {
    InstallOption::TearDown();
    // A service's image may stay locked a moment after it reported stopped.
    for (const std::string& file : {planted_, marker_, copy_}) {
      EXPECT_TRUE(WaitFor(kStateBoundMs, [&] {
        return DeleteFileA(file.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
      })) << "cannot delete " << file << ": " << GetLastError();
    }
    RemoveDirectoryA(folder_.c_str());
  }

  bool PlantedRan() const { return GetFileAttributesA(marker_.c_str()) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(InstalledUnderSpace, TheServiceRunsTheInstalledExecutableNotThePlantedOne) {
  // Proof that the plant works: the same path unquoted runs it.
  ConsoleRun unquoted;
  ASSERT_TRUE(RunConsole(copy_ + " -help", "C:\\", &unquoted));
  ASSERT_TRUE(PlantedRan()) << "the planted " << planted_ << " did not run for an unquoted " << copy_;
  ASSERT_TRUE(DeleteFileA(marker_.c_str()));

  ASSERT_TRUE(Types("nvxcheck -install", folder_, kInstalled));
  EXPECT_TRUE(HasInstalledEntry("\"" + copy_ + "\""));

  ScHandle check(OpenServiceA(g_scm, kCheckName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(check);
  ASSERT_TRUE(StartService(check.get()))
      << (PlantedRan() ? "the planted program ran: " + ReadFileFrom(marker_, 0) : "");
  ASSERT_TRUE(WaitForState(check.get(), SERVICE_RUNNING)) << Describe(Query(check.get()));
  EXPECT_EQ(ServiceImage(check.get()), copy_);
  EXPECT_EQ(Query(check.get()).dwControlsAccepted, kAcceptStopPause);
  EXPECT_TRUE(Control(check.get(), SERVICE_CONTROL_PAUSE, SERVICE_PAUSED));
  EXPECT_TRUE(Control(check.get(), SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING));
  EXPECT_TRUE(StopsCleanly(check.get()));
  EXPECT_FALSE(PlantedRan()) << ReadFileFrom(marker_, 0);
}

// --- Started by the SCM, watching the dummy Norvaxis service ------------------

// The entries live for the whole suite and each test brings the services into the
// state it needs, so a running nvxcheck is reused where a test does not need a fresh
// start. The dummy's entry comes from the API: it needs its record file named.
class StartedByScm : public ScmSuite {
 protected:
  void SetUp() override {
    if (!IsInstalled(kWatchedName)) {
      DeleteFileA(RecordPath().c_str());
      ASSERT_TRUE(CreateOwnProcessService(kWatchedName, WatchedBinaryPath()));
    }
    if (!IsInstalled(kCheckName)) {
      ASSERT_TRUE(InstallWithOption());
    }
    check_ = ScHandle(OpenServiceA(g_scm, kCheckName, SERVICE_ALL_ACCESS));
    watched_ = ScHandle(OpenServiceA(g_scm, kWatchedName, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(check_ && watched_);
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

  // Stops the dummy Norvaxis service behind the watcher's back and waits until it has been seen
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

  // A start event of the dummy Norvaxis service written after this point shows the log is live and
  // covers nvxcheck's start. The watcher may be starting it too, hence no check here.
  StartServiceA(watched_.get(), 0, nullptr);
  ASSERT_TRUE(WaitFor(kAtOnceBoundMs, [&] {
    return session.Since().find("L\"dummy Norvaxis started") != std::string::npos;
  })) << "no start event of the dummy Norvaxis service in the session log:\n" << session.Since();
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

class WatchedNotInstalled : public ScmSuite {
 protected:
  void SetUp() override { ASSERT_TRUE(InstallWithOption()); }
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

// --- Endurance: a storm of controls, a soak of watch cycles --------------------

// A liveness bound, not a speed: a handler that blocks holds ControlService for ever.
const DWORD kControlBoundMs = 5000;
const int kStormControls = 500;

class ControlStorm : public StartedByScm {};

// The draw is random so that runs cover different orders; --gtest_random_seed=N
// replays the draw of the run that printed seed N.
TEST_F(ControlStorm, AnswersEveryControlByItsTableThenStillWatchesAndStops) {
  ASSERT_TRUE(BothRunning());
  const unsigned seed = unsigned(::testing::UnitTest::GetInstance()->random_seed());
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, 2);
  struct Kind {
    DWORD control;
    const char* name;
    int sent;
  } kinds[] = {{SERVICE_CONTROL_PAUSE, "pause", 0},
               {SERVICE_CONTROL_CONTINUE, "continue", 0},
               {SERVICE_CONTROL_INTERROGATE, "interrogate", 0}};
  // A pause while paused and a continue while running only restate the state.
  DWORD model = SERVICE_RUNNING;
  DWORD slowest = 0;
  for (int i = 0; i < kStormControls; ++i) {
    Kind& kind = kinds[pick(random)];
    ++kind.sent;
    if (kind.control == SERVICE_CONTROL_PAUSE) model = SERVICE_PAUSED;
    if (kind.control == SERVICE_CONTROL_CONTINUE) model = SERVICE_RUNNING;
    const DWORD start = GetTickCount();
    ::testing::AssertionResult answered = Control(check_.get(), kind.control, model);
    const DWORD took = GetTickCount() - start;
    slowest = std::max(slowest, took);
    ASSERT_TRUE(answered) << "control " << i << " (" << kind.name << "), seed " << seed;
    ASSERT_LT(took, kControlBoundMs) << "control " << i << " (" << kind.name << "), seed " << seed;
  }
  std::printf("storm: seed %u, %d pauses, %d continues, %d interrogates, slowest answer %lu ms\n", seed,
              kinds[0].sent, kinds[1].sent, kinds[2].sent, slowest);

  // A run gate left out of step with the reported state would show now.
  if (model == SERVICE_PAUSED) {
    ASSERT_TRUE(Control(check_.get(), SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING));
  }
  const size_t starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedName << " was not started again within one cycle after the storm";
  EXPECT_TRUE(StopsCleanly(check_.get()));
}

// Wine answers GetProcessHandleCount with 0 for every process, but keeps the system's
// handle table, so the handles a process holds are counted there.
::testing::AssertionResult CountHandles(DWORD pid, DWORD* count) {
  std::vector<char> buffer(1 << 16);
  ULONG needed = 0;
  NTSTATUS status;
  while ((status = NtQuerySystemInformation(SystemHandleInformation, buffer.data(), ULONG(buffer.size()),
                                            &needed)) == NTSTATUS(0xC0000004) /* info length mismatch */) {
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0) return ::testing::AssertionFailure() << "NtQuerySystemInformation: " << std::hex << status;
  const SYSTEM_HANDLE_INFORMATION* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
  *count = 0;
  for (ULONG i = 0; i < table->Count; ++i) *count += table->Handle[i].OwnerPid == pid;
  return ::testing::AssertionSuccess();
}

struct Usage {
  DWORD handles;
  SIZE_T private_bytes;  // Wine: resident anonymous memory and swap
  SIZE_T working_set;
};

::testing::AssertionResult ReadUsage(HANDLE process, Usage* usage) {
  PROCESS_MEMORY_COUNTERS memory = {};
  if (!GetProcessMemoryInfo(process, &memory, sizeof memory)) {
    return ::testing::AssertionFailure() << "GetProcessMemoryInfo: " << GetLastError();
  }
  usage->private_bytes = memory.PagefileUsage;
  usage->working_set = memory.WorkingSetSize;
  return CountHandles(GetProcessId(process), &usage->handles);
}

const int kSoakCycles = 22;
const int kWarmUpCycles = 2;
// Observed under Wine: both figures stay exactly the same from the first cycle on;
// memory moves in whole 4 KiB pages. The handle count differs from run to run (22 to
// 24 seen), so a handle opened once, late, is let pass. A handle or 1 KiB kept per
// cycle still shows: 19 handles, or 16 to 20 KiB, by the last cycle.
const DWORD kHandleSlack = 2;
const SIZE_T kMemorySlack = 16 * 1024;

// "Norvaxis" stops itself right after every start, so that every check of the watcher
// has to start it: the path that would leak once per cycle.
class Soak : public ScmSuite {
 protected:
  const std::string record_ = g_paths.nvx_dir + "\\norvaxis-soak-starts.log";

  void SetUp() override {
    DeleteFileA(record_.c_str());
    ASSERT_TRUE(CreateOwnProcessService(kWatchedName, WatchedBinaryPath(record_, " --stop-at-once")));
    ASSERT_TRUE(InstallWithOption());
  }
};

TEST_F(Soak, StartsTheSelfStoppingServiceEveryCycleWithFlatHandlesAndMemory) {
  ScHandle check(OpenServiceA(g_scm, kCheckName, SERVICE_ALL_ACCESS));
  ScHandle watched(OpenServiceA(g_scm, kWatchedName, SERVICE_QUERY_STATUS));
  ASSERT_TRUE(check && watched);
  ASSERT_TRUE(StartService(check.get()));
  ASSERT_TRUE(WaitForState(check.get(), SERVICE_RUNNING)) << Describe(Query(check.get()));
  std::unique_ptr<void, decltype(&CloseHandle)> process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ServiceProcessId(check.get())),
      CloseHandle);
  ASSERT_TRUE(process) << "OpenProcess: " << GetLastError();

  std::vector<Usage> samples;
  for (size_t cycle = 0; cycle < size_t(kSoakCycles); ++cycle) {
    ASSERT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts(record_) > cycle; }))
        << "no start of " << kWatchedName << " in cycle " << cycle << ": " << kCheckName << " "
        << Describe(Query(check.get())) << ", " << kWatchedName << " " << Describe(Query(watched.get()));
    ASSERT_EQ(WatchedStarts(record_), cycle + 1) << "more than one start in cycle " << cycle;
    // Sampled with the dummy Norvaxis service down again, while the watcher sleeps between checks.
    ASSERT_TRUE(WaitForState(watched.get(), SERVICE_STOPPED)) << Describe(Query(watched.get()));
    Usage usage;
    ASSERT_TRUE(ReadUsage(process.get(), &usage));
    samples.push_back(usage);
    std::printf("soak cycle %2u: %lu handles, private %lu KiB, working set %lu KiB\n", unsigned(cycle),
                usage.handles, (unsigned long)(usage.private_bytes / 1024),
                (unsigned long)(usage.working_set / 1024));
    std::fflush(stdout);
  }

  const Usage& warm = samples[kWarmUpCycles];
  const Usage& last = samples.back();
  EXPECT_LE(last.handles, warm.handles + kHandleSlack) << "handles after warm-up " << warm.handles;
  EXPECT_LT(last.private_bytes, warm.private_bytes + kMemorySlack) << "private bytes after warm-up "
                                                                   << warm.private_bytes;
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
