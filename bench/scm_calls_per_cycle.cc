// Counts the service-manager calls the monitor makes per cycle, on the stand-in's
// virtual clock, with the watched service running and with it stopped, and its looks
// for an installation in progress (OpenMutexA). The floor is one status query per
// cycle, plus one start request and one look when it is stopped, and nothing opened
// or closed once the loop runs.
#include <stdio.h>

#include <string>

#include "common/names.h"
#include "monitor/monitor.h"
#include "tests/standin/standin.h"

namespace {

const char* const kCalls[] = {"OpenSCManagerA", "OpenServiceA", "QueryServiceStatus",
                              "StartServiceA", "CloseServiceHandle", "OpenMutexA"};
const int kCallCount = sizeof kCalls / sizeof kCalls[0];
const int kCycles = 1000;

bool measure(const char* label, DWORD state) {
  standin_reset();
  standin_add_service(kWatchedServiceName, state);
  standin_set_start_outcome(kWatchedServiceName, state);
  // stdout is the report; the monitor's own lines go nowhere.
  FILE* saved = stdout;
  stdout = fopen("/dev/null", "w");
  if (start_monitor_thread(NULL) == NULL || !standin_wait_quiet()) return false;
  int before[kCallCount];
  for (int i = 0; i < kCallCount; ++i) before[i] = standin_calls(kCalls[i]);
  for (int c = 0; c < kCycles; ++c) {
    standin_advance(kCyclePauseMs);
    if (!standin_wait_quiet()) return false;
  }
  fclose(stdout);
  stdout = saved;
  printf("%-22s", label);
  for (int i = 0; i < kCallCount; ++i) {
    printf("  %s %.2f", kCalls[i], (double)(standin_calls(kCalls[i]) - before[i]) / kCycles);
  }
  printf("\n");
  standin_reset();
  return true;
}

}  // namespace

int main() {
  printf("service-manager calls per monitor cycle, over %d cycles:\n", kCycles);
  bool ok = measure("watched running:", SERVICE_RUNNING) &&
            measure("watched stopped:", SERVICE_STOPPED);
  return ok ? 0 : 1;
}
