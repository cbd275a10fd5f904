#include "monitor/monitor.h"

#include <stdio.h>

#include "common/names.h"
#include "monitor/watch_events.h"

namespace {

// Signalled while the monitor may check; manual reset, so it holds either way.
HANDLE run_gate = NULL;

void print_line(const char* format, const char* argument) {
  printf(format, argument);
  fflush(stdout);
}

}  // namespace

HANDLE start_monitor_thread(const char** failed_call) {
  run_gate = CreateEventA(NULL, TRUE, TRUE, NULL);
  if (run_gate == NULL) {
    if (failed_call != NULL) *failed_call = "CreateEvent";
    return NULL;
  }
  HANDLE thread = CreateThread(NULL, kMonitorStackSize, norvaxischeck_main, NULL, 0, NULL);
  if (thread == NULL) {
    DWORD error = GetLastError();
    CloseHandle(run_gate);
    run_gate = NULL;
    SetLastError(error);
    if (failed_call != NULL) *failed_call = "CreateThread";
  }
  return thread;
}

BOOL monitor_pause() { return run_gate == NULL || ResetEvent(run_gate); }

BOOL monitor_resume() { return run_gate == NULL || SetEvent(run_gate); }

DWORD WINAPI norvaxischeck_main(LPVOID argument) {
  (void)argument;
  watch_events_begin();
  // Each code is taken before the print, which may change the last error.
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
  if (scm == NULL) {
    DWORD code = GetLastError();
    print_line("%s", "\n Could not connect to Service Manager\n");
    record_set_up_failure("OpenSCManager", code);
    return 0;
  }
  SC_HANDLE service = OpenServiceA(scm, kWatchedServiceName, GENERIC_READ | GENERIC_EXECUTE);
  if (service == NULL) {
    DWORD code = GetLastError();
    print_line("%s", "\n Could not connect to Norvaxis Service \n");
    record_set_up_failure("OpenService", code);
    CloseServiceHandle(scm);
    return 0;
  }

  SERVICE_STATUS status;
  for (;;) {
    WaitForSingleObject(run_gate, INFINITE);
    if (!QueryServiceStatus(service, &status)) {
      show_last_error();
    } else if (status.dwCurrentState == SERVICE_RUNNING) {
      print_line("\n\tNorvaxis: %s\n", service_state_name(SERVICE_RUNNING));
      record_running();
    } else {
      print_line("%s", "\n\t Norvaxis is NOT currently running.  Starting the Service.\n");
      record_not_running(status.dwCurrentState);
      DWORD refusal = StartServiceA(service, 0, NULL) ? 0 : GetLastError();
      record_start_request(refusal);
    }
    Sleep(kCyclePauseMs);
  }
}
