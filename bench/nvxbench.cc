// Measures nvxcheck.exe against the minimal service, alternating, under one SCM:
// start-to-running, the control round trip, stop-to-stopped, resident memory and
// CPU time over an idle stretch. Prints medians and each ratio to the minimal one.
//   nvxbench DIR [ROUNDS] [IDLE_SECONDS]
// DIR holds nvxcheck.exe, minimal_service.exe and fake_norvaxis.exe.
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

const char* const kNames[2] = {"Norvaxis Check", "NvxMinimal"};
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

SC_HANDLE create(const char* name, const std::string& command) {
  SC_HANDLE old = OpenServiceA(scm, name, SERVICE_ALL_ACCESS);
  if (old != NULL) {
    DeleteService(old);
    CloseServiceHandle(old);
  }
  SC_HANDLE service =
      CreateServiceA(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), NULL, NULL,
                     NULL, NULL, NULL);
  if (service == NULL) fail("CreateService");
  return service;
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

HANDLE open_process(SC_HANDLE service) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                               query(service).dwProcessId);
  if (process == NULL) fail("OpenProcess");
  return process;
}

double resident_kib(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters;
  if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) fail("GetProcessMemoryInfo");
  return (double)counters.WorkingSetSize / 1024.0;
}

double cpu_ms(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) fail("GetProcessTimes");
  ULARGE_INTEGER k, u;
  k.LowPart = kernel.dwLowDateTime;
  k.HighPart = kernel.dwHighDateTime;
  u.LowPart = user.dwLowDateTime;
  u.HighPart = user.dwHighDateTime;
  return (double)(k.QuadPart + u.QuadPart) / 10000.0;
}

void print_row(const char* what, const char* unit, const std::vector<double> (&values)[2]) {
  double a = median(values[0]), b = median(values[1]);
  printf("%-26s %10.2f %s %10.2f %s %8.2f\n", what, a, unit, b, unit, b > 0 ? a / b : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: nvxbench DIR [ROUNDS] [IDLE_SECONDS]\n");
    return 2;
  }
  std::string dir = argv[1];
  int rounds = argc > 2 ? atoi(argv[2]) : 7;
  int idle_seconds = argc > 3 ? atoi(argv[3]) : 60;
  QueryPerformanceFrequency(&frequency);
  scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  if (scm == NULL) fail("OpenSCManager");

  SC_HANDLE watched = create("Norvaxis", "\"" + dir + "\\fake_norvaxis.exe\" " + dir +
                                             "\\bench-starts.log");
  SC_HANDLE services[2] = {create(kNames[0], "\"" + dir + "\\nvxcheck.exe\""),
                           create(kNames[1], "\"" + dir + "\\minimal_service.exe\"")};
  start_latency(watched);

  std::vector<double> start[2], trip[2], stop[2], resident[2], cpu[2];
  for (int r = 0; r < rounds; ++r) {
    // Alternate which goes first, so that neither always meets a warmer machine.
    for (int k = 0; k < 2; ++k) {
      int i = (r + k) % 2;
      start[i].push_back(start_latency(services[i]));
      trip[i].push_back(round_trip(services[i]));
      HANDLE process = open_process(services[i]);
      resident[i].push_back(resident_kib(process));
      CloseHandle(process);
      stop[i].push_back(stop_latency(services[i]));
    }
  }

  // Both idle side by side; the CPU either spends over the stretch.
  HANDLE processes[2];
  double before[2];
  for (int i = 0; i < 2; ++i) {
    start_latency(services[i]);
    processes[i] = open_process(services[i]);
  }
  Sleep(1000);
  for (int i = 0; i < 2; ++i) before[i] = cpu_ms(processes[i]);
  Sleep((DWORD)idle_seconds * 1000);
  for (int i = 0; i < 2; ++i) {
    cpu[i].push_back(cpu_ms(processes[i]) - before[i]);
    resident[i].push_back(resident_kib(processes[i]));
    CloseHandle(processes[i]);
    stop_latency(services[i]);
  }

  printf("%d rounds, idle %d s; medians         nvxcheck           minimal     ratio\n",
         rounds, idle_seconds);
  print_row("start to running", "ms ", start);
  print_row("control round trip", "ms ", trip);
  print_row("stop to stopped", "ms ", stop);
  print_row("resident memory", "KiB", resident);
  print_row("CPU time while idle", "ms ", cpu);

  SERVICE_STATUS status;
  ControlService(watched, SERVICE_CONTROL_STOP, &status);
  wait_state(watched, SERVICE_STOPPED);
  for (SC_HANDLE service : {services[0], services[1], watched}) {
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(scm);
  return 0;
}
