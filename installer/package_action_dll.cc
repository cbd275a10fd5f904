// The custom-action DLL of the installer packages: Windows Installer loads it from the
// package's Binary table and calls ConfigureService as a deferred action without
// impersonation, after InstallServices and before StartServices. Its lines go to the
// package's log (the one /l*v writes), which is all an administrator of a silent install sees.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include "installer/package_action.h"

namespace {

// The install session the action runs in, for the lines of its outcome.
MSIHANDLE install_session = 0;

// One line of the package's log, as an information message.
void log_line(const char* line) {
  MSIHANDLE record = MsiCreateRecord(1);
  if (record == 0) return;
  // Field 0 is a template that Windows Installer formats; the line goes in field 1,
  // so that brackets in it stay as they are.
  MsiRecordSetStringA(record, 0, "[1]");
  MsiRecordSetStringA(record, 1, line);
  MsiProcessMessage(install_session, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

}  // namespace

// Always ERROR_SUCCESS: an entry without its recovery actions still watches, and the
// log says what is missing; undoing the whole install for it would leave nothing.
extern "C" __declspec(dllexport) UINT __stdcall ConfigureService(MSIHANDLE session) {
  install_session = session;
  configure_installed_service(log_line);
  return ERROR_SUCCESS;
}
