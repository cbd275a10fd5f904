// Measures nvxcheck.exe against the minimal service, alternating, under one SCM.
//   nvxbench DIR setup          creates the services, starts "Norvaxis"
//   nvxbench DIR rounds N       start-to-running, control round trip, stop-to-stopped
//                               and resident memory, N rounds; prints medians, ratios
//   nvxbench DIR failures N     with nvxcheck watching, N failures of "Norvaxis" (the
//                               dummy stops with an error), each timed to running
//                               again; then N bare start requests of it; medians,
//                               worst cases, ratios
//   nvxbench DIR start-all      starts nvxcheck and both minimal services, to idle
//   nvxbench DIR remove-all     stops and deletes every service it created
// DIR holds nvxcheck.exe, minimal_service.exe, minimal_watch.exe, dummy_norvaxis.exe.
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// nvxcheck, the minimal service, and the minimal service with a watch thread.
const char* const kNames[3] = {"Norvaxis Check", "NvxMinimal", "NvxMinimalWatch"};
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

void rounds(int count) {
  SC_HANDLE services[3] = {open(kNames[0]), open(kNames[1]), open(kNames[2])};
  std::vector<double> start[2], trip[2], stop[2], resident[3];
  for (int r = 0; r < count; ++r) {
    // Alternate which goes first, so that neither always meets a warmer machine.
    for (int k = 0; k < 2; ++k) {
      int i = (r + k) % 2;
      start[i].push_back(start_latency(services[i]));
      trip[i].push_back(round_trip(services[i]));
      stop[i].push_back(stop_latency(services[i]));
    }
    // Memory once each has settled; all three side by side.
    for (int i = 0; i < 3; ++i) start_latency(services[i]);
    Sleep(500);
    for (int i = 0; i < 3; ++i) resident[i].push_back(resident_kib(services[i]));
    for (int i = 0; i < 3; ++i) stop_latency(services[i]);
  }
  printf("%d rounds; medians                  nvxcheck           minimal     ratio\n", count);
  print_row("start to running", "ms ", median(start[0]), median(start[1]));
  print_row("control round trip", "ms ", median(trip[0]), median(trip[1]));
  print_row("stop to stopped", "ms ", median(stop[0]), median(stop[1]));
  print_row("resident memory", "KiB", median(resident[0]), median(resident[1]));
  print_row("  vs minimal + watch", "KiB", median(resident[0]), median(resident[2]));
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
    for (const char* name : {kNames[0], kNames[1], kNames[2], "Norvaxis"}) {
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
