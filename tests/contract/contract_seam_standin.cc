// The contract suite's seam on the stand-in: one simulated machine per case, the
// suite's service program run as its simulated process, and the virtual clock.
#include "tests/contract/contract_seam.h"

#include "tests/contract/contract_service.h"
#include "tests/standin/standin.h"

namespace {

const char kProgram[] = "nvx_contract_service.exe";

}  // namespace

bool contract_on_wine() { return false; }

int contract_wine_version() { return 0; }

void contract_begin_case() { standin_reset(); }

void contract_end_case() { standin_reset(); }

bool contract_install_service(SC_HANDLE scm, const char* name, const char* mode) {
  SC_HANDLE service = CreateServiceA(scm, name, name, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, kProgram, NULL, NULL, NULL, NULL, NULL);
  if (service == NULL) return false;
  CloseServiceHandle(service);
  standin_set_service_program(name, contract_service_main, {kProgram, mode});
  return true;
}

// The reset at the end of the case ends the process and empties the database.
void contract_remove_service(const char* name) { (void)name; }

DWORD contract_control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  // The stand-in runs one service process, and standin_send_control reaches it; a
  // service with no process of its own is stopped, and refused as such.
  DWORD error = ERROR_SERVICE_NOT_ACTIVE;
  if (QueryServiceStatus(service, status) && status->dwCurrentState != SERVICE_STOPPED) {
    error = standin_send_control(control) ? 0 : GetLastError();
  }
  QueryServiceStatus(service, status);
  return error;
}

HANDLE contract_open_process(SC_HANDLE service) {
  SERVICE_STATUS status;
  bool running = QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
  // Any value but null: there is only the one process.
  return running ? reinterpret_cast<HANDLE>(1) : NULL;
}

bool contract_wait_process_exit(HANDLE process, DWORD* exit_code) {
  int status = 0;
  if (process == NULL || !standin_wait_main_exit(&status)) return false;
  *exit_code = static_cast<DWORD>(status);
  return true;
}

void contract_close_process(HANDLE process) { (void)process; }

void contract_let_time_pass(DWORD ms) {
  standin_wait_quiet();
  standin_advance(ms);
}

bool contract_wait_thread(HANDLE thread) {
  return standin_wait_quiet() && WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

bool contract_wait_event(HANDLE event) {
  return standin_wait_quiet() && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

void contract_hold_mutex(const char* name, bool held) { standin_set_named_mutex(name, held); }

std::string contract_make_file(const char* name) {
  std::string path = std::string("C:\\nvxcontract\\") + name;
  standin_add_file(path);
  return path;
}

void contract_enter_directory(const char* path) { standin_set_current_directory(path); }

bool contract_substitute_drive(const char* device, const char* target) {
  // The system reports the letter as the disk of its target.
  standin_set_drive_type(std::string(device) + "\\", DRIVE_FIXED);
  standin_set_dos_device(device, std::string("\\??\\") + target);
  return true;
}

// A fresh machine for each case has no substitute left.
void contract_remove_substitute(const char* device) { (void)device; }

void contract_ensure_active_services(int count) {
  for (int i = 0; i < count; ++i) {
    standin_add_service("Contract Active " + std::to_string(i), SERVICE_RUNNING);
  }
}

bool contract_registry_value(const char* key, const char* name, DWORD* type, std::string* data) {
  StandinRegistryValue value;
  if (!standin_registry_value(key, name, &value)) return false;
  *type = value.type;
  *data = value.data;
  return true;
}

std::string contract_service_description(const char* name) {
  return standin_service_config2(name).description;
}

std::vector<std::string> contract_service_required_privileges(const char* name) {
  return standin_service_config2(name).required_privileges;
}

DWORD contract_without_failure_actions_flag() {
  standin_set_failure_actions_flag(StandinFailureActionsFlag::kRefusedAsByWine);
  return ERROR_INVALID_PARAMETER;
}
