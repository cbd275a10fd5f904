// Counts the service-manager calls the monitor makes per cycle, on the stand-in's
// virtual clock, with the watched service running and with it stopped, and its looks
// for an installation in progress (OpenMutexA, and the Windows Installer service's
// open, status query and close, "msiserver ..."). The floor is one status query per
// cycle, plus one start request and one look when it is stopped, and nothing opened
// or closed once the loop runs; the installer service is asked only when the mutex
// exists and the watched service is stopped. The mutex is left open by an idle
// installer service while the watched service runs, so that a running service shows
// no question of the installer service even then.
#include <stdio.h>

#include <string>

#include "common/names.h"
#include "monitor/installer_wait.h"
#include "monitor/monitor.h"
#include "tests/standin/standin.h"

namespace {

const char* const kCalls[] = {"OpenSCManagerA", "OpenServiceA", "QueryServiceStatus",
                              "StartServiceA", "CloseServiceHandle", "OpenMutexA"};
const int kCallCount = sizeof kCalls / sizeof kCalls[0];
const int kCycles = 1000;
const char kInstallerService[] = "msiserver";

bool measure(const char* label, DWORD state, bool mutex_open) {
  standin_reset();
  standin_add_service(kWatchedServiceName, state);
  standin_set_start_outcome(kWatchedServiceName, state);
  // An installation has ended; the idle installer service still holds the mutex.
  standin_add_service(kInstallerService, SERVICE_RUNNING);
  standin_set_controls_accepted(kInstallerService, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  if (mutex_open) standin_set_named_mutex(kInstallerMutexName, true);
  // stdout is the report; the monitor's own lines go nowhere.
  FILE* saved = stdout;
  stdout = fopen("/dev/null", "w");
  if (start_monitor_thread(NULL) == NULL || !standin_wait_quiet()) return false;
  int before[kCallCount];
  for (int i = 0; i < kCallCount; ++i) before[i] = standin_calls(kCalls[i]);
  StandinServiceCalls installer_before = standin_service_calls(kInstallerService);
  for (int c = 0; c < kCycles; ++c) {
    standin_advance(kCheckCycleMs);
    if (!standin_wait_quiet()) return false;
  }
  fclose(stdout);
  stdout = saved;
  printf("%-22s", label);
  for (int i = 0; i < kCallCount; ++i) {
    printf("  %s %.2f", kCalls[i], (double)(standin_calls(kCalls[i]) - before[i]) / kCycles);
  }
  StandinServiceCalls installer = standin_service_calls(kInstallerService);
  printf("  msiserver OpenServiceA %.2f QueryServiceStatus %.2f CloseServiceHandle %.2f\n",
         (double)(installer.opens - installer_before.opens) / kCycles,
         (double)(installer.queries - installer_before.queries) / kCycles,
         (double)(installer.closes - installer_before.closes) / kCycles);
  standin_reset();
  return true;
}

}  // namespace

int main() {
  printf("service-manager calls per monitor cycle, over %d cycles:\n", kCycles);
  bool ok = measure("watched running:", SERVICE_RUNNING, true) &&
            measure("watched stopped:", SERVICE_STOPPED, false) &&
            measure("stopped, mutex open:", SERVICE_STOPPED, true);
  return ok ? 0 : 1;
}
