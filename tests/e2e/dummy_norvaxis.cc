// The dummy Norvaxis service: the watched "Norvaxis" service the end-to-end tests
// install. It is a real service so that Wine's SCM treats it exactly as it would the
// real Norvaxis, and it leaves evidence of every start that the tests can count:
//   dummy_norvaxis.exe RECORD_FILE [--stop-at-once | --fail-after MS |
//                                   --start-pending-while FILE]
// Each start appends "tick=<GetTickCount> pid=<process id>" to RECORD_FILE and writes
// one error event naming the pid. The event is the tests' proof that a service's
// event-log trace reaches the session log at all, so that finding no product event
// there means something.
// --stop-at-once: report running, then stop at once, so that every check of the
// watcher finds the service stopped and has to start it again.
// --fail-after MS: report running, then, MS later, stop with an error, as a service
// that fails does: ERROR_SERVICE_SPECIFIC_ERROR with its own code 42.
// --start-pending-while FILE: report start pending, with a short wait hint and a
// checkpoint that never moves, for as long as FILE exists (a service hung in its
// start), then running.
// The user-defined control 200 makes a running dummy stop with that error at once.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/names.h"

namespace {

const char* g_record_path = nullptr;
bool g_stop_at_once = false;
const char* g_pending_flag = nullptr;
// The start pending report of a hung start, and the longest it is kept up.
const DWORD kPendingCheckpoint = 1;
const DWORD kPendingWaitHintMs = 1000;
const DWORD kLongestPendingMs = 5 * 60 * 1000;
DWORD g_fail_after_ms = INFINITE;
const DWORD kFailControl = 200;
const DWORD kOwnErrorCode = 42;
volatile LONG g_fail = 0;

// The handler runs on the dispatcher's thread and the service main on another; both
// report status, so the shared status is guarded.
CRITICAL_SECTION g_lock;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
SERVICE_STATUS g_status;
HANDLE g_stop_requested = nullptr;

void Report(DWORD state, DWORD own_error = 0, DWORD checkpoint = 0, DWORD wait_hint = 0) {
  EnterCriticalSection(&g_lock);
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  g_status.dwWin32ExitCode = own_error != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  g_status.dwServiceSpecificExitCode = own_error;
  g_status.dwCheckPoint = checkpoint;
  g_status.dwWaitHint = state == SERVICE_STOP_PENDING ? 3000 : wait_hint;
  SetServiceStatus(g_status_handle, &g_status);
  LeaveCriticalSection(&g_lock);
}

void WINAPI Handler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      Report(SERVICE_STOP_PENDING);
      SetEvent(g_stop_requested);
      break;
    case kFailControl:
      InterlockedExchange(&g_fail, 1);
      SetEvent(g_stop_requested);
      break;
    case SERVICE_CONTROL_INTERROGATE:
      EnterCriticalSection(&g_lock);
      SetServiceStatus(g_status_handle, &g_status);
      LeaveCriticalSection(&g_lock);
      break;
    default:
      break;
  }
}

void AppendStartRecord() {
  HANDLE file = CreateFileA(g_record_path, FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char line[64];
  int length = std::snprintf(line, sizeof line, "tick=%lu pid=%lu\n", GetTickCount(),
                             GetCurrentProcessId());
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

void WriteStartEvent() {
  HANDLE source = RegisterEventSourceA(nullptr, kWatchedServiceName);
  if (!source) return;
  char text[64];
  std::snprintf(text, sizeof text, "dummy Norvaxis started: pid %lu", GetCurrentProcessId());
  const char* strings[] = {text};
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  g_status_handle = RegisterServiceCtrlHandlerA(kWatchedServiceName, Handler);
  if (!g_status_handle) return;
  // Recorded before "running" so that a test that sees the service running also sees
  // the record of this start.
  AppendStartRecord();
  WriteStartEvent();
  if (g_pending_flag) {
    Report(SERVICE_START_PENDING, 0, kPendingCheckpoint, kPendingWaitHintMs);
    const DWORD began = GetTickCount();
    while (GetFileAttributesA(g_pending_flag) != INVALID_FILE_ATTRIBUTES &&
           GetTickCount() - began < kLongestPendingMs) {
      Sleep(20);
    }
  }
  Report(SERVICE_RUNNING);
  if (!g_stop_at_once && WaitForSingleObject(g_stop_requested, g_fail_after_ms) == WAIT_TIMEOUT) {
    InterlockedExchange(&g_fail, 1);
  }
  // Wine's SCM keeps a process that ends without this report "running" for ever.
  Report(SERVICE_STOPPED, g_fail ? kOwnErrorCode : 0);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stop-at-once") == 0) {
      g_stop_at_once = true;
    } else if (std::strcmp(argv[i], "--fail-after") == 0 && i + 1 < argc) {
      g_fail_after_ms = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--start-pending-while") == 0 && i + 1 < argc) {
      g_pending_flag = argv[++i];
    } else if (!g_record_path) {
      g_record_path = argv[i];
    } else {
      g_record_path = nullptr;
      break;
    }
  }
  if (!g_record_path) {
    std::fprintf(stderr,
                 "usage: dummy_norvaxis RECORD_FILE [--stop-at-once | --fail-after MS | "
                 "--start-pending-while FILE]\n");
    return 2;
  }
  InitializeCriticalSection(&g_lock);
  g_stop_requested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The dispatcher only reads the name, whatever the table's type says.
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kWatchedServiceName), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    std::fprintf(stderr, "dummy_norvaxis: runs only as a service (error %lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
