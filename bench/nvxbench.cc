// Measures nvxcheck.exe against a plain watchdog of the same design and the minimal
// service, in turn, under one SCM.
//   nvxbench DIR setup          creates the services, starts "Norvaxis"
//   nvxbench DIR rounds N       start-to-running, control round trip, stop-to-stopped
//                               and resident memory, N rounds; prints medians, ratios,
//                               and the same figures for each step from the minimal
//                               service to the plain watchdog
//   nvxbench DIR failures N     with nvxcheck watching, N failures of "Norvaxis" (the
//                               dummy stops with an error), each timed to running
//                               again; then N bare start requests of it; medians,
//                               worst cases, ratios
//   nvxbench DIR start-all      starts nvxcheck and both minimal services, to idle
//   nvxbench DIR remove-all     stops and deletes every service it created
// DIR holds nvxcheck.exe, minimal_service.exe, minimal_watch.exe, plain_watchdog.exe,
// plain_keep.exe, dummy_norvaxis.exe.
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// nvxcheck, the minimal service, the minimal service with a watch thread, the plain
// watchdog, and the plain watchdog that reports stopped without letting go first.
const int kServices = 5;
const char* const kNames[kServices] = {"Norvaxis Check", "NvxMinimal", "NvxMinimalWatch",
                                       "NvxPlainWatchdog", "NvxPlainKeep"};
enum { kNvxcheck, kMinimal, kMinimalWatch, kWatchdog, kWatchdogKeep };
const int kInterrogations = 5;
const DWORD kBoundMs = 30000;

SC_HANDLE scm = NULL;
LARGE_INTEGER frequency;

double now_ms() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return 1000.0 * (double)t.QuadPart / (double)frequency.QuadPart;
}

void fail(const char* what) {
  fprintf(stderr, "nvxbench: %s failed (error %lu)\n", what, GetLastError());
  exit(1);
}

SC_HANDLE open(const char* name) {
  SC_HANDLE service = OpenServiceA(scm, name, SERVICE_ALL_ACCESS);
  if (service == NULL) fail(name);
  return service;
}

void create(const char* name, const std::string& command) {
  SC_HANDLE service =
      CreateServiceA(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), NULL, NULL,
                     NULL, NULL, NULL);
  if (service == NULL) fail("CreateService");
  CloseServiceHandle(service);
}

SERVICE_STATUS_PROCESS query(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status;
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof status,
                            &needed)) {
    fail("QueryServiceStatusEx");
  }
  return status;
}

void wait_state(SC_HANDLE service, DWORD state) {
  double deadline = now_ms() + kBoundMs;
  while (query(service).dwCurrentState != state) {
    if (now_ms() > deadline) {
      fprintf(stderr, "nvxbench: state %lu not reached\n", state);
      exit(1);
    }
    Sleep(1);
  }
}

double start_latency(SC_HANDLE service) {
  double t0 = now_ms();
  if (!StartServiceA(service, 0, NULL)) fail("StartService");
  wait_state(service, SERVICE_RUNNING);
  return now_ms() - t0;
}

double stop_latency(SC_HANDLE service) {
  SERVICE_STATUS status;
  double t0 = now_ms();
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) fail("ControlService stop");
  wait_state(service, SERVICE_STOPPED);
  return now_ms() - t0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double round_trip(SC_HANDLE service) {
  std::vector<double> trips;
  for (int i = 0; i < kInterrogations; ++i) {
    SERVICE_STATUS status;
    double t0 = now_ms();
    if (!ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) fail("interrogate");
    trips.push_back(now_ms() - t0);
  }
  return median(trips);
}

double resident_kib(SC_HANDLE service) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                               query(service).dwProcessId);
  if (process == NULL) fail("OpenProcess");
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) fail("GetProcessMemoryInfo");
  CloseHandle(process);
  return (double)counters.WorkingSetSize / 1024.0;
}

void print_row(const char* what, const char* unit, double a, double b) {
  printf("%-26s %10.2f %s %10.2f %s %8.2f\n", what, a, unit, b, unit, b > 0 ? a / b : 0.0);
}

// nvxcheck, the plain watchdog and their ratio; the minimal service and nvxcheck's
// ratio to it.
void print_side_by_side(const char* what, const char* unit, const std::vector<double>* values) {
  double a = median(values[kNvxcheck]), w = median(values[kWatchdog]);
  double m = median(values[kMinimal]);
  printf("%-22s %9.2f %s %9.2f %s %6.2f %9.2f %s %6.2f\n", what, a, unit, w, unit,
         w > 0 ? a / w : 0.0, m, unit, m > 0 ? a / m : 0.0);
}

// Each step of the design, from the minimal service to nvxcheck, as a ratio to the
// minimal service.
void print_steps(const char* what, const std::vector<double>* values) {
  const int order[kServices] = {kMinimal, kMinimalWatch, kWatchdogKeep, kWatchdog, kNvxcheck};
  double m = median(values[kMinimal]);
  printf("%-22s", what);
  for (int i : order) printf(" %6.2f ms %4.2f", median(values[i]), m > 0 ? median(values[i]) / m : 0.0);
  printf("\n");
}

void rounds(int count) {
  SC_HANDLE services[kServices];
  for (int i = 0; i < kServices; ++i) services[i] = open(kNames[i]);
  std::vector<double> start[kServices], trip[kServices], stop[kServices], resident[kServices];
  for (int r = 0; r < count; ++r) {
    // Each goes first in turn, so that none always meets a warmer machine.
    for (int k = 0; k < kServices; ++k) {
      int i = (r + k) % kServices;
      start[i].push_back(start_latency(services[i]));
      trip[i].push_back(round_trip(services[i]));
      stop[i].push_back(stop_latency(services[i]));
    }
    // Memory once each has settled; all side by side.
    for (int i = 0; i < kServices; ++i) start_latency(services[i]);
    Sleep(500);
    for (int i = 0; i < kServices; ++i) resident[i].push_back(resident_kib(services[i]));
    for (int i = 0; i < kServices; ++i) stop_latency(services[i]);
  }
  printf("%d rounds; medians           nvxcheck    plain watchdog  ratio    minimal    ratio\n",
         count);
  print_side_by_side("start to running", "ms ", start);
  print_side_by_side("control round trip", "ms ", trip);
  print_side_by_side("stop to stopped", "ms ", stop);
  print_side_by_side("resident memory", "KiB", resident);
  print_row("  nvxcheck vs minimal + watch", "KiB", median(resident[kNvxcheck]),
            median(resident[kMinimalWatch]));
  printf("step by step, medians and ratios to the minimal service:\n"
         "                       minimal         + thread        + notice        "
         "+ let go first  nvxcheck\n");
  print_steps("control round trip", trip);
  print_steps("stop to stopped", stop);
  for (SC_HANDLE service : services) CloseServiceHandle(service);
}

// The dummy Norvaxis service's control that makes it stop with an error at once.
const DWORD kFailControl = 200;
// nvxcheck makes its start requests at least this far apart.
const double kStartSpacingMs = 15000;

double worst(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

// Waits until the service runs in a process other than `old_pid`.
void wait_running_again(SC_HANDLE service, DWORD old_pid) {
  double deadline = now_ms() + kBoundMs;
  for (;;) {
    SERVICE_STATUS_PROCESS status = query(service);
    if (status.dwCurrentState == SERVICE_RUNNING && status.dwProcessId != old_pid) return;
    if (now_ms() > deadline) {
      fprintf(stderr, "nvxbench: Norvaxis not running again\n");
      exit(1);
    }
    Sleep(1);
  }
}

void failures(int count) {
  SC_HANDLE check = open(kNames[0]);
  SC_HANDLE watched = open("Norvaxis");
  if (query(check).dwCurrentState != SERVICE_RUNNING) start_latency(check);
  wait_state(watched, SERVICE_RUNNING);
  std::vector<double> again, bare;
  // Counted from now: nvxcheck may have started "Norvaxis" a moment ago.
  double last_start = now_ms();
  for (int i = 0; i < count; ++i) {
    // A failure within a cycle of the last start waits out the spacing, which is not
    // what this measures.
    while (now_ms() < last_start + kStartSpacingMs + 500) Sleep(50);
    DWORD pid = query(watched).dwProcessId;
    SERVICE_STATUS status;
    double t0 = now_ms();
    if (!ControlService(watched, kFailControl, &status)) fail("ControlService fail");
    wait_running_again(watched, pid);
    last_start = now_ms();
    again.push_back(last_start - t0);
  }
  stop_latency(check);
  for (int i = 0; i < count; ++i) {
    stop_latency(watched);
    bare.push_back(start_latency(watched));
  }
  printf("%d failures of Norvaxis         failure->running   bare start     ratio\n", count);
  print_row("median", "ms ", median(again), median(bare));
  print_row("worst", "ms ", worst(again), worst(bare));
  CloseServiceHandle(watched);
  CloseServiceHandle(check);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: nvxbench DIR setup|rounds N|failures N|start-all|remove-all\n");
    return 2;
  }
  std::string dir = argv[1];
  std::string mode = argv[2];
  QueryPerformanceFrequency(&frequency);
  scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  if (scm == NULL) fail("OpenSCManager");

  if (mode == "setup") {
    create("Norvaxis", "\"" + dir + "\\dummy_norvaxis.exe\" " + dir + "\\bench-starts.log");
    create(kNames[0], "\"" + dir + "\\nvxcheck.exe\"");
    create(kNames[1], "\"" + dir + "\\minimal_service.exe\"");
    create(kNames[2], "\"" + dir + "\\minimal_watch.exe\" --watch");
    create(kNames[3], "\"" + dir + "\\plain_watchdog.exe\"");
    create(kNames[4], "\"" + dir + "\\plain_keep.exe\" --keep");
    SC_HANDLE watched = open("Norvaxis");
    start_latency(watched);
    CloseServiceHandle(watched);
  } else if (mode == "rounds" && argc > 3) {
    rounds(atoi(argv[3]));
  } else if (mode == "failures" && argc > 3) {
    failures(atoi(argv[3]));
  } else if (mode == "start-all") {
    for (const char* name : kNames) {
      SC_HANDLE service = open(name);
      start_latency(service);
      CloseServiceHandle(service);
    }
  } else if (mode == "remove-all") {
    for (const char* name : {kNames[0], kNames[1], kNames[2], kNames[3], kNames[4], "Norvaxis"}) {
      SC_HANDLE service = open(name);
      SERVICE_STATUS status;
      if (query(service).dwCurrentState != SERVICE_STOPPED) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        wait_state(service, SERVICE_STOPPED);
      }
      DeleteService(service);
      CloseServiceHandle(service);
    }
  } else {
    fprintf(stderr, "nvxbench: unknown mode %s\n", mode.c_str());
    return 2;
  }
  CloseServiceHandle(scm);
  return 0;
}
