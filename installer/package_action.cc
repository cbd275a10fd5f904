#include "installer/package_action.h"

#include <stdio.h>

#include "common/names.h"

namespace {

// The caller's report, for the lines of apply_service_settings, which know no caller.
SettingsReport package_report = NULL;

// Room for the longest line of outcome.
const size_t kLineSize = 200;

// A line of the package's log names the service it is about: the log holds the lines
// of every action of the install.
void report_named(const char* line) {
  char named[sizeof kServiceName + 2 + kLineSize];
  snprintf(named, sizeof named, "%s: %s", kServiceName, line);
  package_report(named);
}

void report_not_opened(const char* what, DWORD error) {
  char line[kLineSize];
  snprintf(line, sizeof line,
           "%s could not be opened (error %d), so the description and the recovery actions"
           " are not set.",
           what, (int)error);
  report_named(line);
}

}  // namespace

void configure_installed_service(SettingsReport report) {
  package_report = report;
  SC_HANDLE sc_manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  if (sc_manager == NULL) {
    report_not_opened("The service manager", GetLastError());
    return;
  }
  SC_HANDLE service = OpenServiceA(sc_manager, kServiceName, SERVICE_CHANGE_CONFIG | SERVICE_START);
  if (service == NULL) {
    report_not_opened("The service's entry", GetLastError());
  } else {
    SettingsOutcome outcome = apply_service_settings(service, report_named);
    if (outcome.description_and_recovery) {
      report_named("The description and the recovery actions are set, as \"-install\" sets them.");
    }
    if (outcome.privileges) {
      report_named("The required privileges are stated (SeChangeNotifyPrivilege alone), as"
                   " \"-install\" states them.");
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(sc_manager);
}
