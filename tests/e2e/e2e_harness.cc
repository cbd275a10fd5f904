// What the end-to-end tests share, and the test program that runs them:
//   nvxcheck_e2e.exe --session-log=PATH --trace-log=PATH [--nvx-dir=C:\nvx] [gtest flags]
// --nvx-dir       where nvxcheck.exe and the programs of the tests (dummy_norvaxis.exe,
//                 leaves_marker.exe, holds_installer_mutex.exe, notice_reference.exe)
//                 are.
// --session-log   services.exe's stderr: Wine prints a service's error events there.
// --trace-log     this program's own stderr. Wine passes a child only its standard
//                 input and output handles as the Unix process's descriptors, so a console
//                 child's event-log trace lands here, not on the stderr pipe given to it.
#include "tests/e2e/e2e_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

// What nvxcheck prints, exactly; the console's \r are stripped before comparing.
#include "tests/expected_texts.h"

namespace e2e {

// main fills this from the flags before any test runs. Only nvx_dir has a default, so main insists
// on the two log paths.
Paths g_paths;
// Null until main has checked its arguments. The service helpers below pass it on unchecked, so
// they must not be called from static initialisers.
SC_HANDLE g_scm = nullptr;

std::string RecordPath() { return g_paths.nvx_dir + "\\norvaxis-starts.log"; }
// Quoted so that a directory with a space in it stays one argument.
std::string CheckBinaryPath() { return "\"" + g_paths.nvx_dir + "\\nvxcheck.exe\""; }
// Only the program's path is quoted. `record` and `options` are appended as they stand, so
// `options` must begin with its own space, as in " --stop-at-once", and a record path with a space
// must come already quoted.
std::string WatchedBinaryPath(const std::string& record, const char* options) {
  return "\"" + g_paths.nvx_dir + "\\dummy_norvaxis.exe\" " + record + options;
}

// `holds` is called at least once, even with a bound of 0. The unsigned subtraction survives the
// wrap of GetTickCount: from 0xFFFFFFF0 to 0x10 is still 32 ms.
bool WaitFor(DWORD bound_ms, const std::function<bool()>& holds) {
  const DWORD start = GetTickCount();
  while (!holds()) {
    // One last look, so that a condition that came true during the final Sleep still counts.
    if (GetTickCount() - start >= bound_ms) return holds();
    Sleep(kPollMs);
  }
  return true;
}

// Gives up at the first false. A condition that fails and recovers between two polls goes
// unnoticed, so `holds` should test something that leaves a lasting trace, such as a count.
bool HoldsFor(DWORD window_ms, const std::function<bool()>& holds) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < window_ms) {
    if (!holds()) return false;
    Sleep(kPollMs);
  }
  return holds();
}

// A file that cannot be opened reads as empty, the same as one with nothing after `offset`. The
// wide sharing mode lets other processes go on appending to the file, or delete it, during the
// read.
std::string ReadFileFrom(const std::string& path, LONGLONG offset) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  // SetFilePointer takes the offset in two halves: 0x100000010 is passed as high 1 and low 0x10.
  LONG high = LONG(offset >> 32);
  std::string text;
  // 0xFFFFFFFF can be the low half of a valid position as well as the failure value, so the last
  // error has to decide. It is cleared first so that an older error is not taken for this call's.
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

// Notes the file's present size as the starting point. The offset does not move afterwards, so
// each Since() returns everything appended since construction, including what an earlier call
// returned. If the file's attributes cannot be read, opened() is false and the offset stays 0.
LogTail::LogTail(const std::string& path) : path_(path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  opened_ = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  if (opened_) offset_ = (LONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Overlapping matches count, since the search resumes one character on: "aa" occurs twice in
// "aaa". An empty `what` would match at every position and give text.size() + 1.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The string is inserted unchanged between the quotes, so it must be given in the form in which
// Wine's debug output shows it.
std::string EventLine(const std::string& event_string) {
  return "err:eventlog:ReportEventW L\"" + event_string + "\"";
}

// Wine prints trace lines only when their debug channel is switched on, so the absence of this
// line means something only in a session that has it on.
std::string InformationLine(const std::string& event_string) {
  return "trace:eventlog:ReportEventW L\"" + event_string + "\"";
}

// A missing record file counts as 0 starts. Counting line ends rather than "tick=" means that a
// line still being written is not counted yet.
size_t WatchedStarts(const std::string& record) { return CountOf(ReadFileFrom(record, 0), "\n"); }

// --- Console runs --------------------------------------------------------------

namespace {

// Lives on RunConsole's stack and is filled by a ReadPipe thread, so `text` belongs to that thread
// until it has ended.
struct PipeReader {
  HANDLE pipe;
  std::string text;
};

// Ends when ReadFile fails or returns nothing, which for a pipe happens once the last write end is
// closed and the data is used up.
DWORD WINAPI ReadPipe(void* param) {
  PipeReader* reader = static_cast<PipeReader*>(param);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    reader->text.append(buffer, got);
  }
  return 0;
}

std::string WithoutCarriageReturns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

}  // namespace

// Both pipes are drained on their own threads so a child that fills one cannot stall
// on it.
::testing::AssertionResult RunConsole(const std::string& command_line, const std::string& dir,
                                      ConsoleRun* run) {
  // TRUE makes both ends of each pipe, and the NUL handle below, inheritable. The child needs the
  // write ends and its input.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0)) {
    return ::testing::AssertionFailure() << "CreatePipe: " << GetLastError();
  }
  // The read ends stay with this process. A child holding them would keep its own output pipes
  // open for reading.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  // A child that reads its input gets end of file at once instead of waiting for someone to type.
  HANDLE no_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = no_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process = {};
  // CreateProcessA wants a command line it may write to, so it gets a null-terminated copy.
  std::vector<char> mutable_line(command_line.begin(), command_line.end());
  mutable_line.push_back('\0');
  BOOL created = CreateProcessA(nullptr, mutable_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                dir.c_str(), &startup, &process);
  // Saved at once, because the CloseHandle calls that follow can change the last error.
  DWORD create_error = GetLastError();
  // Only the child may hold the write ends, or the readers never see the end.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (no_input != INVALID_HANDLE_VALUE) CloseHandle(no_input);

  // The readers are started even if the process was not created. With the write ends closed they
  // end at once, so one wait and one clean-up serve both cases.
  PipeReader out_reader = {out_read, ""};
  PipeReader err_reader = {err_read, ""};
  HANDLE readers[2] = {CreateThread(nullptr, 0, ReadPipe, &out_reader, 0, nullptr),
                       CreateThread(nullptr, 0, ReadPipe, &err_reader, 0, nullptr)};
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  if (!created) {
    result = ::testing::AssertionFailure() << "CreateProcessA(" << command_line << "): " << create_error;
  } else {
    if (WaitForSingleObject(process.hProcess, kConsoleBoundMs) != WAIT_OBJECT_0) {
      // Ending the child closes its write ends and lets the readers finish. What it had printed by
      // then is still handed back in `run` along with the failure.
      TerminateProcess(process.hProcess, 1);
      result = ::testing::AssertionFailure() << command_line << " did not end within "
                                             << kConsoleBoundMs << " ms";
    }
    GetExitCodeProcess(process.hProcess, &run->exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // Only a result that is still good is replaced, so a failed start or a timeout keeps its own
  // message. A process that the child started and left behind can hold a write end open, and then
  // the output does not end with the child.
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

::testing::AssertionResult Runs(const std::string& command_line, const std::string& dir,
                                const std::string& expected_out) {
  ConsoleRun run;
  ::testing::AssertionResult ran = RunConsole(command_line, dir, &run);
  if (!ran) return ran;
  // The comparison is exact, so one extra or missing line fails it. stderr does not decide the
  // result and is only shown in the message.
  if (run.out == expected_out && run.exit_code == 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command_line << " in " << dir << " ended with status "
                                       << run.exit_code << " and printed\n[" << run.out << "]\ninstead of\n["
                                       << expected_out << "]\nstderr: [" << run.err << "]";
}

::testing::AssertionResult Types(const std::string& command, const std::string& dir,
                                 const std::string& expected_out) {
  // cmd strips the outer pair of quotes, so `command` may contain quotes of its own, and it looks
  // for the program in `dir` first, as at a prompt.
  return Runs("cmd /c \"" + command + "\"", dir, expected_out);
}

// Gives "DOMAIN\name". An error is returned as text in parentheses, which then stands in the
// expected output, so the comparison fails and shows the reason.
std::string InstallingAccount() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return "(OpenProcessToken: " + std::to_string(GetLastError()) + ")";
  }
  // Ample for a TOKEN_USER and the SID stored behind it, which takes at most 68 bytes.
  std::vector<BYTE> user(512);
  DWORD length = 0;
  bool read = GetTokenInformation(token, TokenUser, user.data(), DWORD(user.size()), &length);
  CloseHandle(token);
  if (!read) return "(GetTokenInformation: " + std::to_string(GetLastError()) + ")";
  char name[256], domain[256];
  DWORD name_size = sizeof name, domain_size = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, name,
                         &name_size, domain, &domain_size, &use)) {
    return "(LookupAccountSidA: " + std::to_string(GetLastError()) + ")";
  }
  return std::string(domain) + "\\" + name;
}

std::string InstalledUnderWine(const std::string& exe,
                               const std::vector<std::pair<std::string, std::string>>& windows) {
  // The paths in the order they are checked, each with its kind.
  std::vector<std::pair<std::string, const char*>> paths;
  // `exe` must be a full path with a drive. For C:\nvx\nvxcheck.exe the loop gives C:\nvx, then
  // C:\, and the file itself is added last.
  std::string folder = exe.substr(0, exe.rfind('\\'));
  for (;;) {
    // A size of 2 means a bare drive such as "C:", which would name the current directory on that
    // drive. The root needs its backslash.
    paths.emplace_back(folder.size() == 2 ? folder + "\\" : folder, "folder");
    size_t up = folder.rfind('\\');
    if (up == std::string::npos) break;
    folder.resize(up);
  }
  paths.emplace_back(exe, "file");
  const std::string account = InstallingAccount();
  std::string lines;
  bool account_named = false;
  for (const auto& path : paths) {
    // An exact, case-sensitive match: the paths in `windows` must be spelled as built above, the
    // root with its backslash.
    auto found = std::find_if(windows.begin(), windows.end(),
                              [&](const auto& given) { return given.first == path.first; });
    if (found != windows.end()) {
      lines += found->second;
    } else {
      lines += installer_can_change(account, path.second, path.first);
      // The account's advice is due only if at least one path got the account's line. If `windows`
      // covers every path, it is left out.
      account_named = true;
    }
  }
  return kInstalled + error_stops_not_enabled(ERROR_INVALID_PARAMETER) +
         privileges_not_stated(ERROR_INVALID_PARAMETER) + lines + kReplaceAdvice +
         (account_named ? kInstallingAccountAdvice : "");
}

std::string InstalledUnderWine() { return InstalledUnderWine(g_paths.nvx_dir + "\\nvxcheck.exe"); }

::testing::AssertionResult InstallWithOption() {
  return Types("nvxcheck -install", g_paths.nvx_dir, InstalledUnderWine());
}

// --- The SCM -------------------------------------------------------------------

const char* StateName(DWORD state) {
  // A failed Query reports state 0, which shows here as "?".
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

// The service's own error code is not printed: a dummy that failed with code 42 shows only "exit
// 1066", ERROR_SERVICE_SPECIFIC_ERROR.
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

// No service state has the value 0, so a failed query cannot pass for a state that a caller waits
// for.
SERVICE_STATUS Query(SC_HANDLE service) {
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service, &status)) status.dwCurrentState = 0;
  return status;
}

DWORD State(SC_HANDLE service) { return Query(service).dwCurrentState; }

// States are sampled every kPollMs, so one that lasts for less than that can be missed. Wait for
// states that the service stays in.
bool WaitForState(SC_HANDLE service, DWORD state, DWORD bound_ms) {
  return WaitFor(bound_ms, [&] { return State(service) == state; });
}

namespace {

// SERVICE_STATUS is made of DWORDs alone and has no padding, so comparing the bytes compares the
// fields.
bool SameStatus(const SERVICE_STATUS& a, const SERVICE_STATUS& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The state must match in every case, while kAny waives the other fields. Exit codes are not
// compared, so callers that care must check them.
bool Matches(const SERVICE_STATUS& s, const Report& r) {
  return s.dwCurrentState == r.state && (r.accepted == kAny || s.dwControlsAccepted == r.accepted) &&
         (r.checkpoint == kAny || s.dwCheckPoint == r.checkpoint) &&
         (r.hint == kAny || s.dwWaitHint == r.hint);
}

}  // namespace

// `seen` may come with statuses the caller already has. The result holds at least one, since
// WaitFor polls at least once. On a timeout it is returned all the same, so callers must check
// that the last entry is in `state`.
std::vector<SERVICE_STATUS> TraceUntil(SC_HANDLE service, DWORD state, std::vector<SERVICE_STATUS> seen) {
  WaitFor(kStateBoundMs, [&] {
    SERVICE_STATUS now = Query(service);
    // Compared with the previous status alone, so a status that comes back after a different one
    // is recorded again, and FollowsReports can see the wrong order.
    if (seen.empty() || !SameStatus(seen.back(), now)) seen.push_back(now);
    return now.dwCurrentState == state;
  });
  return seen;
}

::testing::AssertionResult FollowsReports(const std::vector<SERVICE_STATUS>& seen,
                                          const std::vector<Report>& reports) {
  // `next` moves forward only, and stays put on a match so that repeats pass. With reports {stop
  // pending, stopped}, seeing just stopped skips the first and passes, but stop pending after
  // stopped runs off the end and fails. An empty `seen` passes.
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
  // Success means that the SCM accepted the start, not that the service is running, so callers
  // still have to wait. A service that already runs is a failure here.
  if (StartServiceA(service, 0, nullptr)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "StartServiceA: " << GetLastError();
}

::testing::AssertionResult StopsCleanly(SC_HANDLE service) {
  SERVICE_STATUS returned = {};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &returned)) {
    return ::testing::AssertionFailure() << "ControlService(stop): " << GetLastError();
  }
  // The returned status goes first into the trace, so it is checked along with those polled later.
  std::vector<SERVICE_STATUS> seen = TraceUntil(service, SERVICE_STOPPED, {returned});
  // The exit code is checked here because FollowsReports does not look at it.
  if (seen.back().dwCurrentState != SERVICE_STOPPED || seen.back().dwWin32ExitCode != 0) {
    return ::testing::AssertionFailure() << "not stopped with exit code 0: " << Describe(seen);
  }
  return FollowsReports(seen, {{SERVICE_STOP_PENDING, kAny, 1, 3000}, {SERVICE_STOPPED, kAny, 0, kAny}});
}

::testing::AssertionResult Control(SC_HANDLE service, DWORD control, DWORD expected_state) {
  SERVICE_STATUS returned = {};
  if (!ControlService(service, control, &returned)) {
    return ::testing::AssertionFailure() << "ControlService(" << control << "): " << GetLastError();
  }
  // Queried once, without a wait: the service must have reported the expected state by the time
  // ControlService returns.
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

// Start, pause and continue pending are waited out first, because a service in one of them may
// refuse a stop.
bool StopAndWait(SC_HANDLE service) {
  WaitFor(kStateBoundMs, [&] {
    DWORD state = State(service);
    return state != SERVICE_START_PENDING && state != SERVICE_PAUSE_PENDING &&
           state != SERVICE_CONTINUE_PENDING;
  });
  DWORD state = State(service);
  // A service already on its way down gets no second stop. ControlService's result is ignored
  // because the wait below decides.
  if (state != SERVICE_STOPPED && state != SERVICE_STOP_PENDING) {
    SERVICE_STATUS ignored;
    ControlService(service, SERVICE_CONTROL_STOP, &ignored);
  }
  return WaitForState(service, SERVICE_STOPPED);
}

::testing::AssertionResult CreateOwnProcessService(const char* name, const std::string& binary_path) {
  // Closing the handle on return leaves the entry in place. It starts on demand, so creating it
  // starts nothing.
  ScHandle service(CreateServiceA(g_scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary_path.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "CreateServiceA(" << name << "): " << GetLastError();
}

bool IsInstalled(const char* name) {
  ScHandle service(OpenServiceA(g_scm, name, SERVICE_QUERY_STATUS));
  // Only ERROR_SERVICE_DOES_NOT_EXIST counts as gone. Any other failure counts as installed, so
  // RemoveService goes on waiting until the SCM has really dropped the entry.
  return service || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

::testing::AssertionResult RemoveService(const char* name) {
  {
    // The enclosing block closes this handle before the wait below. The SCM keeps a deleted entry
    // while a handle to it is open, so the wait would otherwise run out.
    ScHandle service(OpenServiceA(g_scm, name, SERVICE_ALL_ACCESS));
    if (!service) {
      // Nothing to remove is a success, which lets the fixtures clean up without knowing what is
      // installed.
      if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "OpenServiceA(" << name << "): " << GetLastError();
    }
    if (!StopAndWait(service.get())) {
      return ::testing::AssertionFailure() << name << " did not stop: " << Describe(Query(service.get()));
    }
    // An entry already marked for deletion needs no second request, only the wait.
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
      return ::testing::AssertionFailure() << "DeleteService(" << name << "): " << GetLastError();
    }
  }
  if (!WaitFor(kStateBoundMs, [&] { return !IsInstalled(name); })) {
    return ::testing::AssertionFailure() << name << " is still installed after DeleteService";
  }
  return ::testing::AssertionSuccess();
}

// 0 also stands for a failed query.
DWORD ServiceProcessId(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed)) {
    return 0;
  }
  return status.dwProcessId;
}

// --- Shared fixtures -------------------------------------------------------------

void ScmSuite::RemoveBoth() {
  // The watcher first, or it starts the dummy Norvaxis service again.
  EXPECT_TRUE(RemoveService(kServiceName));
  // EXPECT rather than ASSERT, so that this removal is tried even if the first one failed.
  EXPECT_TRUE(RemoveService(kWatchedServiceName));
}

// The dummy's entry comes from the API: it needs its record file named.
void StartedByScm::SetUp() {
  // Only a missing entry is created, so later tests of a suite reuse both. The record file then
  // carries over too, and a test must compare WatchedStarts() with a count it took earlier.
  if (!IsInstalled(kWatchedServiceName)) {
    DeleteFileA(RecordPath().c_str());
    ASSERT_TRUE(CreateOwnProcessService(kWatchedServiceName, WatchedBinaryPath()));
  }
  if (!IsInstalled(kServiceName)) {
    ASSERT_TRUE(InstallWithOption());
  }
  // These handles belong to the fixture object, which goes away with each test. They are therefore
  // closed before the suite's RemoveBoth has to wait for the entries to vanish.
  check_ = ScHandle(OpenServiceA(g_scm, kServiceName, SERVICE_ALL_ACCESS));
  watched_ = ScHandle(OpenServiceA(g_scm, kWatchedServiceName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(check_ && watched_);
}

::testing::AssertionResult StartedByScm::BothStopped() {
  // The watcher goes first, or it could start the dummy again. If it does not stop, the dummy is
  // left alone.
  if (StopAndWait(check_.get()) && StopAndWait(watched_.get())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not stopped: " << kServiceName << " " << Describe(Query(check_.get()))
                                       << ", " << kWatchedServiceName << " " << Describe(Query(watched_.get()));
}

::testing::AssertionResult StartedByScm::BothRunning() {
  // Continues a paused watcher or starts a stopped one. The dummy is not started here: that is
  // left to the watcher, which may need until its next check, hence the longer bound for it.
  DWORD state = State(check_.get());
  if (state == SERVICE_PAUSED) {
    SERVICE_STATUS ignored;
    ControlService(check_.get(), SERVICE_CONTROL_CONTINUE, &ignored);
  } else if (state == SERVICE_STOPPED && !StartServiceA(check_.get(), 0, nullptr)) {
    return ::testing::AssertionFailure() << "StartServiceA(" << kServiceName << "): " << GetLastError();
  }
  if (!WaitForState(check_.get(), SERVICE_RUNNING) ||
      !WaitForState(watched_.get(), SERVICE_RUNNING, kCycleBoundMs)) {
    return ::testing::AssertionFailure() << "not running: " << kServiceName << " " << Describe(Query(check_.get()))
                                         << ", " << kWatchedServiceName << " " << Describe(Query(watched_.get()));
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult StartedByScm::StopWatched(size_t starts_before) {
  SERVICE_STATUS ignored;
  if (!ControlService(watched_.get(), SERVICE_CONTROL_STOP, &ignored)) {
    return ::testing::AssertionFailure() << "stopping " << kWatchedServiceName << ": " << GetLastError();
  }
  if (!WaitFor(kStateBoundMs, [&] {
        // The watcher may restart the dummy between two polls, so that stopped is never seen, but
        // the record keeps the evidence: with `starts_before` 3, a count of 4 ends the wait. The
        // caller must take that count before calling.
        return State(watched_.get()) == SERVICE_STOPPED || WatchedStarts() > starts_before;
      })) {
    return ::testing::AssertionFailure() << kWatchedServiceName << " did not stop: "
                                         << Describe(Query(watched_.get()));
  }
  return ::testing::AssertionSuccess();
}

namespace {

// For "--nvx-dir=C:\nvx" the name is 9 characters long and arg[9] must be '=', so "--nvx-dirs=x"
// is refused. The value may be empty, and is untouched when the flag does not match.
bool TakeFlag(const char* arg, const char* name, std::string* value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
  *value = arg + length + 1;
  return true;
}

}  // namespace

}  // namespace e2e

int main(int argc, char** argv) {
  using e2e::g_paths;
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argv, so whatever is left must be one of
  // these three.
  for (int i = 1; i < argc; ++i) {
    if (!e2e::TakeFlag(argv[i], "--nvx-dir", &g_paths.nvx_dir) &&
        !e2e::TakeFlag(argv[i], "--session-log", &g_paths.session_log) &&
        !e2e::TakeFlag(argv[i], "--trace-log", &g_paths.trace_log)) {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  // This also catches a flag given with an empty value, such as "--trace-log=".
  if (g_paths.session_log.empty() || g_paths.trace_log.empty()) {
    std::fprintf(stderr,
                 "usage: nvxcheck_e2e --session-log=PATH --trace-log=PATH [--nvx-dir=DIR] [gtest flags]\n");
    return 2;
  }
  // Opened before RUN_ALL_TESTS because the suites' set-up already uses it, and closed after their
  // tear-down has run.
  e2e::g_scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!e2e::g_scm) {
    std::fprintf(stderr, "OpenSCManagerA: %lu\n", GetLastError());
    return 2;
  }
  int status = RUN_ALL_TESTS();
  CloseServiceHandle(e2e::g_scm);
  // The one summary line that reads the same in every runner's log.
  const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
  // The counts are for the reader. The exit status is what RUN_ALL_TESTS returned.
  std::printf("e2e: %d passed, %d failed, %d skipped\n", tests.successful_test_count(),
              tests.failed_test_count(), tests.skipped_test_count());
  return status;
}
