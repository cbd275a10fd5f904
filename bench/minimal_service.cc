// The smallest service that behaves like one: registers its handler, reports
// running, waits for stop and reports stopped. nvxcheck.exe's costs are measured
// against it side by side, so that what the machine adds cancels out.
// With --watch it also runs the least a watcher must: a thread that holds a
// service-manager connection and queries "Norvaxis" every 15 s. That tells the cost
// of watching through the service manager from the cost of the rest of nvxcheck.
#include <windows.h>

namespace {

char service_name[] = "NvxMinimal";
SERVICE_STATUS_HANDLE status_handle = NULL;
SERVICE_STATUS status;
HANDLE stop_event = NULL;
bool watch = false;

DWORD WINAPI watcher(LPVOID) {
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
  SC_HANDLE service = scm != NULL ? OpenServiceA(scm, "Norvaxis", GENERIC_READ) : NULL;
  if (service == NULL) return 1;
  SERVICE_STATUS watched;
  for (;;) {
    QueryServiceStatus(service, &watched);
    Sleep(15000);
  }
}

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
  if (watch) CreateThread(NULL, 4096, watcher, NULL, 0, NULL);
  report(SERVICE_RUNNING);
  WaitForSingleObject(stop_event, INFINITE);
  report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv) {
  watch = argc > 1 && lstrcmpA(argv[1], "--watch") == 0;
  SERVICE_TABLE_ENTRYA table[] = {{service_name, service_main}, {NULL, NULL}};
  StartServiceCtrlDispatcherA(table);
  return 0;
}
