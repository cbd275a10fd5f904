// The installer: "-install" and "-remove" on the command line create and delete the
// service entry of "Norvaxis Check", explaining every outcome on standard output.
#ifndef NVXCHECK_INSTALLER_SERVICE_INSTALLER_H_
#define NVXCHECK_INSTALLER_SERVICE_INSTALLER_H_

#include <stddef.h>

// Size of the path buffer, terminator included.
const size_t kInstallPathSize = 260;
// Limit given to the current-directory query, terminator included.
const unsigned kCurrentDirectoryLimit = 249;

// The installer branch of the command line. When argv[1] is "-install" or "-remove"
// (any case) runs that action and returns true: the process then ends with status
// 1. Returns false for any other argument. argv[1] must exist.
bool installer_branch(char** argv);

// Composes the executable's path: argv0 as it stands when it is fully qualified (a
// drive letter with ":\", or "\\"), else the current directory, a backslash and
// argv0 as typed; then ".exe" unless the result already holds ".exe"
// (case-sensitive). Returns false, after printing why, when the directory cannot be
// fetched or the result does not fit `size` bytes (at least kCurrentDirectoryLimit +
// 1); nothing is then written past path[size - 1].
bool compose_install_path(const char* argv0, char* path, size_t size);

// The two actions of run_installer.
const int kRemoveAction = 0;
const int kInstallAction = 1;

// Opens the service manager and runs one action: kInstallAction installs with `path`,
// kRemoveAction removes (path unused); any other value does nothing. Returns 0 when
// nothing was done, else the result of closing the service manager's handle.
int run_installer(const char* path, int action);

// Creates the service entry `name` for the executable at `path`, quoted, after
// checking that the path is on a fixed drive and the file exists, then registers the
// event source `name` with `path` as its message file. Prints the outcome. Needs the
// handle run_installer opened.
void install_service(const char* name, const char* path);

// Deletes the service entry `name` unless the service is active, and with it the
// registration of the event source `name`. Prints the outcome. Needs the handle
// run_installer opened.
void remove_service(const char* name);

// Compares two texts without regard to the case of ASCII letters.
bool ascii_equal_nocase(const char* a, const char* b);

#endif  // NVXCHECK_INSTALLER_SERVICE_INSTALLER_H_
