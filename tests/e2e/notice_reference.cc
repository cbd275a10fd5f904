// A reference for the soak: what Wine itself keeps of the stop notices a watcher asks
// for. It makes, one round at a time, the calls nvxcheck makes around every notice
// (open the service, query it, ask for a notice of its stop or deletion, take the
// notice in an alertable wait, close the handle), so that the soak can tell Wine's
// growth from nvxcheck's in the same machine and the same run:
//   notice_reference.exe SERVICE GO_EVENT DONE_EVENT
// Each signal of the named auto-reset event GO_EVENT is one round; DONE_EVENT is set
// when the round is over. Any failed call ends the program with a status that says
// which (below), so that the soak waits on the process and the event together. The
// service is to be stopped when a round begins: Wine and Windows answer a notice of a
// state the service is in at once.
#include <windows.h>

#include <cstdio>

namespace {

// A bound on every wait, so that the program never outlives a soak that stopped
// driving it by more than this.
const DWORD kIdleBoundMs = 120000;
const DWORD kNoticeBoundMs = 30000;

enum Status {
  kUsage = 2,
  kEvents = 3,
  kIdle = 4,
  kOpenManager = 5,
  kOpenService = 6,
  kQuery = 7,
  kAskNotice = 8,
  kNoNotice = 9,
  kClose = 10,
  kSignalDone = 11,
};

volatile LONG g_noticed = 0;

VOID CALLBACK OnNotice(PVOID) { InterlockedExchange(&g_noticed, 1); }

int Fail(Status status, const char* call, DWORD code) {
  std::fprintf(stderr, "notice_reference: %s failed: %lu\n", call, code);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: notice_reference SERVICE GO_EVENT DONE_EVENT\n");
    return kUsage;
  }
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
  HANDLE done = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
  if (!go || !done) return Fail(kEvents, "OpenEventA", GetLastError());
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  if (!scm) return Fail(kOpenManager, "OpenSCManagerA", GetLastError());
  // The request must stay as it is until its callback has run.
  static SERVICE_NOTIFYW request;
  for (;;) {
    if (WaitForSingleObject(go, kIdleBoundMs) != WAIT_OBJECT_0) return Fail(kIdle, "waiting for a round", 0);
    SC_HANDLE service = OpenServiceA(scm, argv[1], GENERIC_READ | GENERIC_EXECUTE);
    if (!service) return Fail(kOpenService, "OpenServiceA", GetLastError());
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status)) return Fail(kQuery, "QueryServiceStatus", GetLastError());
    ZeroMemory(&request, sizeof request);
    request.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
    request.pfnNotifyCallback = OnNotice;
    InterlockedExchange(&g_noticed, 0);
    DWORD asked = NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_DELETE_PENDING,
                                             &request);
    if (asked != ERROR_SUCCESS) return Fail(kAskNotice, "NotifyServiceStatusChangeW", asked);
    // The callback runs as an APC of this thread, in an alertable wait.
    for (DWORD began = GetTickCount(); !g_noticed;) {
      if (GetTickCount() - began >= kNoticeBoundMs) return Fail(kNoNotice, "waiting for the notice", 0);
      SleepEx(100, TRUE);
    }
    if (!CloseServiceHandle(service)) return Fail(kClose, "CloseServiceHandle", GetLastError());
    if (!SetEvent(done)) return Fail(kSignalDone, "SetEvent", GetLastError());
  }
}
