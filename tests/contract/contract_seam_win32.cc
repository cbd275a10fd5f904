// The contract suite's seam on the system's own calls, under Windows or Wine: the
// suite's service program is nvx_contract_service.exe beside the suite, and real time
// passes by itself.
#include "tests/contract/contract_seam.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Gives the cases real services, processes, files and registry values through direct Win32 calls.
// Installing registers a command line made of the program's path and the mode; removal asks for a
// stop, ends the process if the stop does not come, and deletes the entry. The readers of
// descriptions and privileges open handles of their own instead of using the caller's. One mutex
// handle is the only state kept between calls, and the end of a case releases it. Waits on
// processes, threads and events last up to kBoundMs, removal's wait for a stop a quarter of it.
const DWORD kBoundMs = 60000;

// Swaps the suite's own file name for the service program's: "C:\t\suite.exe" is cut to "C:\t\"
// before the name is added. A truncated path comes back with length equal to the buffer size and
// is dropped; find_last_of then gives npos, npos + 1 is 0, and the bare program name is returned.
std::string program_path() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
  std::string dir(path, length < sizeof path ? length : 0);
  dir.resize(dir.find_last_of('\\') + 1);
  return dir + "nvx_contract_service.exe";
}

// Polls every 10 ms for at most 60000 / 4 = 15000 ms. False means only that the time ran out; a
// status query that fails ends the loop as well and gives true.
bool wait_stopped(SC_HANDLE service) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs / 4);
  SERVICE_STATUS status;
  while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

// Wine's ntdll exports wine_get_version and Windows' does not, so the export's presence tells them
// apart.
bool contract_on_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

int contract_wine_version() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == NULL) return 0;
  typedef const char*(__cdecl * VersionFn)();
  VersionFn version = (VersionFn)(void*)GetProcAddress(ntdll, "wine_get_version");
  // atoi stops at the first character that is not a digit, so "8.0" gives 8 and "10.0" gives 10.
  return version != NULL ? atoi(version()) : 0;
}

void contract_begin_case() {}

// The suite's process outlives the case, so a mutex still held here would keep its name alive into
// the next one. The name is not used when releasing, hence NULL.
void contract_end_case() { contract_hold_mutex(NULL, false); }

bool contract_install_service(SC_HANDLE scm, const char* name, const char* mode) {
  // The quotes keep a path with spaces in one piece, and the mode after them reaches the program
  // as argv[1].
  std::string command = "\"" + program_path() + "\" " + mode;
  SC_HANDLE service = CreateServiceA(scm, name, name, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, command.c_str(), NULL, NULL, NULL,
                                     NULL, NULL);
  if (service == NULL) return false;
  // The service manager keeps a deleted entry until the last handle to it is closed, so this one
  // must not stay open.
  CloseServiceHandle(service);
  return true;
}

// A process that does not stop when asked is ended; Wine then keeps its entry
// "running" and undeletable, which is why every case's services have names of
// their own.
void contract_remove_service(const char* name) {
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = scm != NULL ? OpenServiceA(scm, name, SERVICE_ALL_ACCESS) : NULL;
  if (service != NULL) {
    SERVICE_STATUS status;
    // The result is not needed: a service that is not running refuses the stop, and the wait below
    // then finds it stopped at once.
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    SERVICE_STATUS_PROCESS process_status;
    DWORD needed = 0;
    // The process id is asked for only after the wait has timed out; an id of 0 means that no
    // process is left to end.
    if (!wait_stopped(service) &&
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                             reinterpret_cast<BYTE*>(&process_status), sizeof process_status,
                             &needed) &&
        process_status.dwProcessId != 0) {
      HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, process_status.dwProcessId);
      if (process != NULL) {
        TerminateProcess(process, 1);
        CloseHandle(process);
      }
    }
    // This only marks the entry for deletion; it goes once the service has stopped and the handles
    // to it are closed, which is why the close follows.
    DeleteService(service);
    CloseServiceHandle(service);
  }
  if (scm != NULL) CloseServiceHandle(scm);
}

DWORD contract_control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  // The error is taken before the status query below, which could overwrite it. That query
  // refreshes `status` because ControlService does not fill it on every refusal.
  DWORD error = ControlService(service, control, status) ? 0 : GetLastError();
  QueryServiceStatus(service, status);
  return error;
}

HANDLE contract_open_process(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status;
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed) ||
      status.dwProcessId == 0) {
    return NULL;
  }
  // SYNCHRONIZE is what the wait needs and PROCESS_QUERY_INFORMATION what reading the exit code
  // needs. The open handle keeps the exit code readable after the process has ended.
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, status.dwProcessId);
}

bool contract_wait_process_exit(HANDLE process, DWORD* exit_code) {
  // The exit code is read only after the wait has succeeded, since a process still running would
  // yield STILL_ACTIVE instead.
  return process != NULL && WaitForSingleObject(process, kBoundMs) == WAIT_OBJECT_0 &&
         GetExitCodeProcess(process, exit_code);
}

void contract_close_process(HANDLE process) {
  if (process != NULL) CloseHandle(process);
}

void contract_let_time_pass(DWORD ms) { (void)ms; }

bool contract_wait_thread(HANDLE thread) {
  return WaitForSingleObject(thread, kBoundMs) == WAIT_OBJECT_0;
}

bool contract_wait_event(HANDLE event) {
  return WaitForSingleObject(event, kBoundMs) == WAIT_OBJECT_0;
}

namespace {
HANDLE held_mutex = NULL;
}  // namespace

// One mutex is held at a time: an earlier handle is closed first, even when another is asked for.
// Closing it removes the name only if nobody else has the mutex open.
void contract_hold_mutex(const char* name, bool held) {
  if (held_mutex != NULL) CloseHandle(held_mutex);
  held_mutex = held ? CreateMutexA(NULL, TRUE, name) : NULL;
}

std::string contract_make_file(const char* name) {
  // Fails harmlessly when an earlier case has already made the directory. CREATE_ALWAYS below
  // likewise empties a file left from before.
  CreateDirectoryA("C:\\nvxcontract", NULL);
  std::string path = std::string("C:\\nvxcontract\\") + name;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return path;
}

void contract_enter_directory(const char* path) { SetCurrentDirectoryA(path); }

bool contract_substitute_drive(const char* device, const char* target) {
  return DefineDosDeviceA(0, device, target) != 0;
}

void contract_remove_substitute(const char* device) {
  DefineDosDeviceA(DDD_REMOVE_DEFINITION, device, NULL);
}

// A running system has services of its own.
void contract_ensure_active_services(int count) { (void)count; }

bool contract_registry_value(const char* key, const char* name, DWORD* type, std::string* data) {
  HKEY open = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &open) != ERROR_SUCCESS) {
    return false;
  }
  DWORD size = 0;
  // The first call, without a buffer, gives the type and the size. An empty value is complete at
  // that point, so the second call is skipped and `data` becomes "".
  LONG error = RegQueryValueExA(open, name, NULL, type, NULL, &size);
  std::vector<BYTE> bytes(size);
  if (error == ERROR_SUCCESS && size > 0) {
    error = RegQueryValueExA(open, name, NULL, type, bytes.data(), &size);
  }
  RegCloseKey(open);
  if (error != ERROR_SUCCESS) return false;
  // The second call has set `size` to the bytes actually read. They are kept as they are, so a
  // string stored with its terminating null carries it here too: "abc" comes back as 4 bytes.
  data->assign(reinterpret_cast<const char*>(bytes.data()), size);
  return true;
}

std::string contract_service_description(const char* name) {
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  SC_HANDLE service = scm != NULL ? OpenServiceA(scm, name, SERVICE_QUERY_CONFIG) : NULL;
  std::string text;
  DWORD needed = 0;
  // The call without a buffer is meant to fail: ERROR_INSUFFICIENT_BUFFER is the answer that comes
  // with the size in `needed`. Any other outcome leaves the text empty.
  if (service != NULL &&
      !QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, NULL, 0, &needed) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::vector<BYTE> buffer(needed);
    if (QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(), needed,
                             &needed)) {
      const SERVICE_DESCRIPTIONA* description =
          reinterpret_cast<const SERVICE_DESCRIPTIONA*>(buffer.data());
      // lpDescription points into `buffer`, so the text is copied out before the buffer goes. It
      // is null when the service has no description.
      if (description->lpDescription != NULL) text = description->lpDescription;
    }
  }
  if (service != NULL) CloseServiceHandle(service);
  if (scm != NULL) CloseServiceHandle(scm);
  return text;
}

std::vector<std::string> contract_service_required_privileges(const char* name) {
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  SC_HANDLE service = scm != NULL ? OpenServiceA(scm, name, SERVICE_QUERY_CONFIG) : NULL;
  std::vector<std::string> privileges;
  DWORD needed = 0;
  if (service != NULL &&
      !QueryServiceConfig2A(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, NULL, 0, &needed) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::vector<BYTE> buffer(needed);
    if (QueryServiceConfig2A(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, buffer.data(),
                             needed, &needed)) {
      const SERVICE_REQUIRED_PRIVILEGES_INFOA* info =
          reinterpret_cast<const SERVICE_REQUIRED_PRIVILEGES_INFOA*>(buffer.data());
      // The list is strings laid end to end with an empty one closing it. For "A\0BC\0\0" the
      // steps are 2 and then 3 characters, and the walk stops at the last null. A null pointer
      // means no list.
      for (const char* at = info->pmszRequiredPrivileges; at != NULL && *at != '\0';
           at += strlen(at) + 1) {
        privileges.push_back(at);
      }
    }
  }
  if (service != NULL) CloseServiceHandle(service);
  if (scm != NULL) CloseServiceHandle(scm);
  return privileges;
}

DWORD contract_without_failure_actions_flag() {
  if (contract_on_wine()) return ERROR_INVALID_PARAMETER;
  // GetTickCount64 came with Vista, as the level did.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  // A missing export stands for a system before Vista, so no version number has to be asked for or
  // compared.
  bool before_vista = kernel != NULL && GetProcAddress(kernel, "GetTickCount64") == NULL;
  return before_vista ? ERROR_INVALID_LEVEL : 0;
}
