#include <stdio.h>
#include <string.h>

#include "common/names.h"
#include "installer/event_source.h"
#include "installer/service_installer.h"
#include "installer/permission_check.h"
#include "installer/service_settings.h"
#include "platform/win32_api.h"

namespace {

const char kAccessDenied[] =
    "You aren't authorized to do this - please see your system Administrator";
const char kQualifiedPath[] = "The fully qualified path name to the .exe must be given, and";
const char kFixedDisk[] = "  the drive letter must be for a fixed disk (e.g., not a net drive)";

// Room for the enumeration of active services, filled by one call.
const size_t kEnumBufferSize = 147456;

// The service manager's handle while an action runs.
SC_HANDLE sc_manager = NULL;

// The source line of the last call made through AT_CALL_LINE, so that an error
// report points at the call that failed.
int call_line = 0;

// Stands for `function` in a call that an error report may be about, and notes the
// line of the call: AT_CALL_LINE(function)(arguments). Only the name goes inside: of
// a macro use spread over several lines, gcc takes __LINE__ from the first and clang
// from the last.
#define AT_CALL_LINE(function) (call_line = __LINE__, function)

// Reports the failure of the call made last through AT_CALL_LINE.
void print_error_report(DWORD error, const char* operation) {
  printf("\n%s: Error %d from %s on line %d", __FILE__, (int)error, operation, call_line);
}

// Explains a failed call: a refused access in plain words, anything else by the
// error report.
void explain_failure(DWORD error, const char* operation) {
  if (error == ERROR_ACCESS_DENIED) {
    printf("\n%s", kAccessDenied);
  } else {
    print_error_report(error, operation);
  }
}

void print_drive_complaint() {
  printf("\n%s", kQualifiedPath);
  printf("\n%s\n", kFixedDisk);
}

void print_root_complaint() {
  printf("\n%s", kQualifiedPath);
  printf("\n  the root directory where the .exe is specified to be must exist, and");
  printf("\n%s\n", kFixedDisk);
}

// Whether a program name is a full path already: a drive letter with ":\", or "\\"
// before a server's name.
bool is_fully_qualified(const char* name) {
  char letter = (char)(name[0] | 0x20);
  if (letter >= 'a' && letter <= 'z' && name[1] == ':' && name[2] == '\\') return true;
  return name[0] == '\\' && name[1] == '\\';
}

// Writes `name` at path + at, then ".exe" unless the path then holds ".exe"
// (case-sensitive). Returns false, after printing why, when the result does not fit
// `size` bytes (at < size); the path is then cut back to its first `at` bytes.
bool append_program_name(char* path, size_t at, const char* name, size_t size) {
  size_t name_length = strlen(name);
  size_t composed = at + name_length;
  if (composed < size) {
    memcpy(path + at, name, name_length + 1);
    if (strstr(path, ".exe") != NULL) return true;
    if (composed + 4 < size) {
      memcpy(path + composed, ".exe", 5);
      return true;
    }
  }
  path[at] = '\0';
  printf("\nThe path to the .exe would be longer than %u characters; run the installer"
         " from a shorter directory.\n",
         (unsigned)(size - 1));
  return false;
}

// Each line of the entry's settings that could not be set, on a line of its own.
void print_setting_line(const char* line) { printf("\n%s", line); }

// Whether the drive `letter` was made with subst: the system reports it as the fixed
// disk it leads to, but it is a name in the logon session that made it, which the
// service manager, starting the service as LocalSystem at boot, never sees. Its MS-DOS
// device then stands for a path ("\??\C:\dir") where a disk's stands for a device
// ("\Device\HarddiskVolume2"). A letter that cannot be asked about is taken for
// what the drive type said.
bool is_substituted(char letter) {
  char device[] = "?:";
  device[0] = letter;
  char target[1024];
  if (QueryDosDeviceA(device, target, sizeof target) == 0) return false;
  return strncmp(target, "\\??\\", 4) == 0;
}

void print_file_complaint() {
  printf("\n%s", kQualifiedPath);
  printf("\n  the file must exist, and");
  printf("\n%s\n", kFixedDisk);
}

}  // namespace

bool ascii_equal_nocase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

bool compose_install_path(const char* argv0, char* path, size_t size) {
  // PowerShell, and any program that starts nvxcheck by its full path, passes that path
  // as the program name: joined to the current directory, it could not exist.
  if (is_fully_qualified(argv0)) {
    path[0] = '\0';
    return append_program_name(path, 0, argv0, size);
  }
  DWORD length = GetCurrentDirectoryA(kCurrentDirectoryLimit, path);
  if (length == 0) {
    printf("\nThe current directory could not be read (error %d), so the path to the"
           " .exe cannot be composed.\n",
           (int)GetLastError());
    return false;
  }
  if (length >= kCurrentDirectoryLimit) {
    printf("\nThe current directory is longer than %u characters, so the path to the"
           " .exe cannot be composed.\n",
           kCurrentDirectoryLimit - 1);
    return false;
  }
  // The current directory always leaves room for the backslash.
  path[length] = '\\';
  path[length + 1] = '\0';
  if (append_program_name(path, length + 1, argv0, size)) return true;
  path[length] = '\0';
  return false;
}

bool installer_branch(char** argv) {
  if (ascii_equal_nocase(argv[1], "-install")) {
    char path[kInstallPathSize];
    if (compose_install_path(argv[0], path, sizeof path)) run_installer(path, kInstallAction);
    return true;
  }
  if (ascii_equal_nocase(argv[1], "-remove")) {
    run_installer(NULL, kRemoveAction);
    return true;
  }
  return false;
}

int run_installer(const char* path, int action) {
  if (action != kRemoveAction && action != kInstallAction) return 0;
  sc_manager = AT_CALL_LINE(OpenSCManagerA)(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  if (sc_manager == NULL) {
    explain_failure(GetLastError(), "OpenSCManager");
    return 0;
  }
  if (action == kRemoveAction) {
    remove_service(kServiceName);
  } else {
    install_service(kServiceName, path);
  }
  int closed = CloseServiceHandle(sc_manager);
  sc_manager = NULL;
  return closed;
}

void install_service(const char* name, const char* path) {
  if (strlen(path) < 3 || path[1] != ':' || path[2] != '\\') {
    print_drive_complaint();
    return;
  }
  char root[] = "?:\\";
  root[0] = path[0];
  UINT drive = GetDriveTypeA(root);
  if (drive == DRIVE_NO_ROOT_DIR) {
    print_root_complaint();
    return;
  }
  if (drive != DRIVE_FIXED || is_substituted(path[0])) {
    print_drive_complaint();
    return;
  }
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    print_file_complaint();
    return;
  }
  CloseHandle(file);

  // Quoted, so that a space in the path cannot make the service manager run
  // C:\Program.exe or the like in place of this executable.
  char quoted[kInstallPathSize + 2];
  snprintf(quoted, sizeof quoted, "\"%s\"", path);
  SC_HANDLE service = AT_CALL_LINE(CreateServiceA)(
      sc_manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, quoted, NULL, NULL, NULL, NULL, NULL);
  if (service == NULL) {
    DWORD error = GetLastError();
    if (error == ERROR_SERVICE_EXISTS) {
      printf("\nThe %s service is already installed", name);
      printf("\nRemove it first if you need to re-install a new version\n");
    } else {
      explain_failure(error, "CreateService");
    }
    return;
  }
  printf("\nNorvaxis Check installed as a service.\n");
  printf("\n  Please check Services applet to verify the Norvaxis");
  printf("\n  Check service starts automatically and has the");
  printf("\n  correct login profile.");
  apply_service_settings(service, print_setting_line);
  CloseServiceHandle(service);
  register_event_source(name, path);
  warn_if_replaceable(path);
}

void remove_service(const char* name) {
  ENUM_SERVICE_STATUSA services[kEnumBufferSize / sizeof(ENUM_SERVICE_STATUSA)];
  DWORD needed = 0;
  DWORD returned = 0;
  DWORD resume = 0;
  if (!AT_CALL_LINE(EnumServicesStatusA)(sc_manager, SERVICE_WIN32, SERVICE_ACTIVE, services,
                                         sizeof services, &needed, &returned, &resume)) {
    explain_failure(GetLastError(), "EnumServicesStatus");
    return;
  }
  for (DWORD i = 0; i < returned; ++i) {
    if (ascii_equal_nocase(services[i].lpServiceName, name)) {
      printf("\nThe %s service cannot be removed until it has been stopped.", name);
      printf("\nTo stop the %s service, use the Stop button in the Control", name);
      printf("\n  Panel Services applet\n");
      return;
    }
  }

  SC_HANDLE service = AT_CALL_LINE(OpenServiceA)(sc_manager, name, SERVICE_ALL_ACCESS);
  if (service == NULL) {
    DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
      printf("\n%s is not installed, so cannot be removed\n", name);
    } else {
      explain_failure(error, "OpenService");
    }
    return;
  }
  bool deleted = AT_CALL_LINE(DeleteService)(service);
  if (deleted) {
    printf("\nDeleteService SUCCESS\n");
  } else {
    explain_failure(GetLastError(), "DeleteService");
  }
  CloseServiceHandle(service);
  if (deleted) unregister_event_source(name);
}
