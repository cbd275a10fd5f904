// The shared minimal service process of the stand-in's own tests.
#include "tests/standin/standin_test_service.h"

namespace standin_test {

// The service main and the control handler meet through these variables: the main stores its
// status handle, reports running and waits, and a stop sets the event that lets it report stopped.
// A test supplies the event before the main waits on it.
std::atomic<SERVICE_STATUS_HANDLE> g_status_handle{nullptr};
std::atomic<HANDLE> g_stop_event{nullptr};
std::atomic<bool> g_register_handler{true};
std::vector<std::string> g_service_args;  // written by the service main, read after join

void report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(g_status_handle, &status);
}

VOID handler(DWORD control) {
  if (control != SERVICE_CONTROL_STOP) return;
  // Stop pending goes out before the event is set: once set, service_main may report stopped, and
  // a later pending would overwrite that.
  report(SERVICE_STOP_PENDING);
  SetEvent(g_stop_event);
}

VOID service_main(DWORD argc, LPSTR* argv) {
  g_service_args.assign(argv, argv + argc);
  // Reads one entry past the arguments, so argv needs argc + 1 entries; a missing null shows up as
  // an extra recorded argument.
  if (argv[argc] != nullptr) g_service_args.push_back("<argv not null-terminated>");
  if (!g_register_handler) return;
  g_status_handle = RegisterServiceCtrlHandlerA(argv[0], handler);
  report(SERVICE_RUNNING);
  WaitForSingleObject(g_stop_event, INFINITE);
  report(SERVICE_STOPPED);
}

}  // namespace standin_test
