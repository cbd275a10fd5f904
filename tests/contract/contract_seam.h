// What the platform contract suite needs that its two builds provide differently:
// the machine it runs on (services of the suite's own program, a file, a directory,
// active services), the service manager's controls and a service process's end,
// which the product never asks for, and the passing of time. On the stand-in
// (contract_seam_standin.cc) the virtual clock and the simulated process stand in
// for them; under Windows or Wine (contract_seam_win32.cc) the system's own calls.
#ifndef NVXCHECK_TESTS_CONTRACT_CONTRACT_SEAM_H_
#define NVXCHECK_TESTS_CONTRACT_CONTRACT_SEAM_H_

#include <string>
#include <vector>

#include "platform/win32_api.h"

// Whether the calls under test are Wine's: where Wine and Microsoft's documentation
// disagree, a case says how and expects there the failures recorded for Wine
// (WineDiffers, contract_fixture.h).
bool contract_on_wine();
// The major version of that Wine (8 for "8.0", 10 for "10.0"); 0 off Wine. The marks of
// Wine's differences name the versions they hold for.
int contract_wine_version();

// Before and after every case: a fresh machine where one can be had.
void contract_begin_case();
void contract_end_case();

// Creates `name` as an own-process service started on demand whose process is the
// suite's service program (contract_service.h) in `mode`. False when it cannot.
bool contract_install_service(SC_HANDLE scm, const char* name, const char* mode);
// Stops or ends the service's process if one runs and deletes the entry; nothing
// when it is not installed. The caller's handles to it must be closed.
void contract_remove_service(const char* name);

// Sends `control` to `service` as ControlService does: 0 when it was delivered, else
// the manager's refusal; `status` gets the status the manager then holds.
DWORD contract_control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

// The process of the running service `service`, for contract_wait_process_exit;
// null when it has none. contract_close_process releases it.
HANDLE contract_open_process(SC_HANDLE service);
// Waits, bounded, for that process to end; false when it did not. Stores its exit
// code.
bool contract_wait_process_exit(HANDLE process, DWORD* exit_code);
void contract_close_process(HANDLE process);

// Lets `ms` of the platform's time pass for the threads waiting on it (the stand-in's
// virtual clock moves once every thread waits; elsewhere real time passes anyway).
void contract_let_time_pass(DWORD ms);
// Waits, bounded, until `thread` has ended.
bool contract_wait_thread(HANDLE thread);
// Waits, bounded, until `event` is signalled (an auto-reset one is then reset).
bool contract_wait_event(HANDLE event);

// Another holder of the named mutex `name`: creates it and keeps a handle to it
// (`held`), or closes that handle, after which the name is gone once no handle to it
// is open.
void contract_hold_mutex(const char* name, bool held);

// Makes a file named `name` in a directory of the suite's own and returns its path.
std::string contract_make_file(const char* name);
// Makes `path`, an existing directory, the current one.
void contract_enter_directory(const char* path);
// Makes the drive letter `device` ("Q:") stand for the folder `target` ("C:\\windows")
// in this logon session, as subst does; false when it cannot. Undone by
// contract_remove_substitute.
bool contract_substitute_drive(const char* device, const char* target);
void contract_remove_substitute(const char* device);
// Sees to it that at least `count` Win32 services other than the suite's are active.
void contract_ensure_active_services(int count);

// The code ChangeServiceConfig2A refuses SERVICE_CONFIG_FAILURE_ACTIONS_FLAG with on a
// platform that lacks that level (Wine: ERROR_INVALID_PARAMETER; Windows before Vista:
// ERROR_INVALID_LEVEL), the stand-in made to play Wine first; 0 on a platform that
// has the level.
DWORD contract_without_failure_actions_flag();

// The value `name` of `key` below HKEY_LOCAL_MACHINE as stored: its type and its bytes.
// False when the key or the value is missing. Read apart from the calls under test.
bool contract_registry_value(const char* key, const char* name, DWORD* type, std::string* data);
// The description of the named service that the Services applet shows; "" when none.
std::string contract_service_description(const char* name);
// The required privileges of the named service as the service manager holds them, in
// order; none when it holds no list or it cannot be read.
std::vector<std::string> contract_service_required_privileges(const char* name);

#endif  // NVXCHECK_TESTS_CONTRACT_CONTRACT_SEAM_H_
