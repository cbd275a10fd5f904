// The smallest service that behaves like one: registers its handler, reports
// running, waits for stop and reports stopped. nvxcheck.exe's costs are measured
// against it side by side, so that what the machine adds cancels out.
#include <windows.h>

namespace {

char service_name[] = "NvxMinimal";
SERVICE_STATUS_HANDLE status_handle = NULL;
SERVICE_STATUS status;
HANDLE stop_event = NULL;

void report(DWORD state) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(status_handle, &status);
}

VOID WINAPI handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOP_PENDING);
    SetEvent(stop_event);
  } else {
    report(status.dwCurrentState);
  }
}

VOID WINAPI service_main(DWORD, LPSTR*) {
  status_handle = RegisterServiceCtrlHandlerA(service_name, handler);
  if (status_handle == NULL) return;
  stop_event = CreateEventA(NULL, TRUE, FALSE, NULL);
  report(SERVICE_RUNNING);
  WaitForSingleObject(stop_event, INFINITE);
  report(SERVICE_STOPPED);
}

}  // namespace

int main() {
  SERVICE_TABLE_ENTRYA table[] = {{service_name, service_main}, {NULL, NULL}};
  StartServiceCtrlDispatcherA(table);
  return 0;
}
