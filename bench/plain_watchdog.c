/* The plainest watchdog of nvxcheck's design, for the side-by-side figures: it
 * registers its handler, reports running, and a thread of its own checks "Norvaxis"
 * every 15 s (a start request when it is not running), asks to be told of its stops
 * (NotifyServiceStatusChangeW) and waits for them alertably. On stop it lets that
 * thread close its handles, which cancels the notice, before it reports stopped.
 * Whatever it pays beyond the minimal service is the platform's price of the design,
 * since it does nothing else.
 *   plain_watchdog.exe          as described
 *   plain_watchdog.exe --keep   lets nothing go: the thread never closes its handles
 *                               and the service reports stopped at once, so the
 *                               handles and the notice go with the process, which
 *                               prices the letting go */
#define _WIN32_WINNT 0x0600
#include <windows.h>
#include <string.h>

static char service_name[] = "NvxPlainWatchdog";
static SERVICE_STATUS_HANDLE status_handle = NULL;
static SERVICE_STATUS status;
/* Manual reset: the handler sets it, and both the service main and the watch thread
 * see it. */
static HANDLE stop_event = NULL;
static BOOL keep = FALSE;

static SERVICE_NOTIFYW notice;
static BOOL notice_asked = FALSE;

static VOID CALLBACK on_notice(PVOID parameter) {
  (void)parameter;
  notice_asked = FALSE;
}

static DWORD WINAPI watch(LPVOID parameter) {
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
  SC_HANDLE service = NULL;
  (void)parameter;
  for (;;) {
    if (scm != NULL && service == NULL) {
      service = OpenServiceA(scm, "Norvaxis", GENERIC_READ | GENERIC_EXECUTE);
    }
    if (service != NULL) {
      SERVICE_STATUS watched;
      if (QueryServiceStatus(service, &watched) &&
          watched.dwCurrentState != SERVICE_RUNNING) {
        StartServiceA(service, 0, NULL);
      }
      if (!notice_asked) {
        memset(&notice, 0, sizeof notice);
        notice.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
        notice.pfnNotifyCallback = on_notice;
        notice_asked = NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_STOPPED,
                                                  &notice) == ERROR_SUCCESS;
      }
    }
    /* A notice runs here and ends the wait early, which checks at once. */
    if (WaitForSingleObjectEx(stop_event, 15000, TRUE) == WAIT_OBJECT_0) break;
  }
  /* Held until the process ends. */
  if (keep) Sleep(INFINITE);
  if (service != NULL) CloseServiceHandle(service);
  if (scm != NULL) CloseServiceHandle(scm);
  return 0;
}

/* The record nvxcheck sends, field for field: under Wine a stop-pending report with a
 * checkpoint and a wait hint costs the service manager more than a bare one. */
static void report(DWORD state) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  status.dwCheckPoint = state == SERVICE_STOP_PENDING ? 1 : 0;
  status.dwWaitHint = state == SERVICE_STOP_PENDING ? 3000 : 0;
  SetServiceStatus(status_handle, &status);
}

static VOID WINAPI handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOP_PENDING);
    SetEvent(stop_event);
  } else {
    report(status.dwCurrentState);
  }
}

static VOID WINAPI service_main(DWORD argc, LPSTR* argv) {
  HANDLE thread;
  (void)argc;
  (void)argv;
  status_handle = RegisterServiceCtrlHandlerA(service_name, handler);
  if (status_handle == NULL) return;
  stop_event = CreateEventA(NULL, TRUE, FALSE, NULL);
  thread = CreateThread(NULL, 4096, watch, NULL, 0, NULL);
  report(SERVICE_RUNNING);
  WaitForSingleObject(stop_event, INFINITE);
  if (!keep && thread != NULL) WaitForSingleObject(thread, INFINITE);
  report(SERVICE_STOPPED);
}

int main(int argc, char** argv) {
  SERVICE_TABLE_ENTRYA table[] = {{service_name, service_main}, {NULL, NULL}};
  keep = argc > 1 && lstrcmpA(argv[1], "--keep") == 0;
  StartServiceCtrlDispatcherA(table);
  return 0;
}
