#include "installer/service_settings.h"

#include <stdio.h>

#include "common/service_identity.h"

namespace {

// The service manager waits this long before each restart, so that a fault that
// ends the service at once cannot make it spin.
const DWORD kRestartDelayMs = 60000;
// A day without failures starts the count again.
const DWORD kFailureResetSeconds = 86400;

const char kServiceDescription[] = NVX_SERVICE_DESCRIPTION;

// Room for the longest line of outcome.
const size_t kLineSize = 160;

// The privileges the process needs, as a multi-string. nvxcheck uses none: it calls
// the service manager, the event log, a mutex and threads, whose rights come from
// the objects' access lists (dev/privileges.md, "The privileges nvxcheck needs"). The one
// it names is never taken away; it is named because an absent list keeps them all,
// and an empty one is nowhere defined.
const char kRequiredPrivileges[] = "SeChangeNotifyPrivilege\0";

// The description, then the recovery actions; true when all of them were set.
bool set_description_and_recovery(SC_HANDLE service, SettingsReport report) {
  char line[kLineSize];
  bool all_set = true;
  SERVICE_DESCRIPTIONA description;
  description.lpDescription = const_cast<char*>(kServiceDescription);
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description)) {
    snprintf(line, sizeof line,
             "The description for the Services applet could not be set (error %d).",
             (int)GetLastError());
    report(line);
    all_set = false;
  }

  // The first, second and every later failure: the same restart.
  SC_ACTION restarts[3];
  for (int i = 0; i < 3; ++i) {
    restarts[i].Type = SC_ACTION_RESTART;
    restarts[i].Delay = kRestartDelayMs;
  }
  SERVICE_FAILURE_ACTIONSA actions;
  actions.dwResetPeriod = kFailureResetSeconds;
  actions.lpRebootMsg = NULL;
  actions.lpCommand = NULL;
  actions.cActions = 3;
  actions.lpsaActions = restarts;
  // Without the flag the service manager acts only on a crash, not on a stop with
  // an error code, which is how nvxcheck ends when it cannot go on.
  SERVICE_FAILURE_ACTIONS_FLAG on_error_stops;
  on_error_stops.fFailureActionsOnNonCrashFailures = TRUE;
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions)) {
    snprintf(line, sizeof line,
             "The recovery actions could not be set (error %d); set them on the Recovery tab"
             " of the service in the Services applet.",
             (int)GetLastError());
    report(line);
    return false;
  }
  // Wine (87) and Windows before Vista (124) have no such level; the restarts after a
  // crash stand all the same.
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error_stops)) {
    snprintf(line, sizeof line,
             "Restarts after a crash are set, but the restart after a stop with an error could"
             " not be enabled (error %d).",
             (int)GetLastError());
    report(line);
    return false;
  }
  return all_set;
}

// States the required privileges; true when they were. Windows before Vista (124)
// and Wine (87) have no such level: the process then keeps all of LocalSystem's.
bool state_required_privileges(SC_HANDLE service, SettingsReport report) {
  SERVICE_REQUIRED_PRIVILEGES_INFOA privileges;
  privileges.pmszRequiredPrivileges = const_cast<char*>(kRequiredPrivileges);
  if (ChangeServiceConfig2A(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &privileges)) {
    return true;
  }
  char line[kLineSize];
  snprintf(line, sizeof line,
           "The privileges nvxcheck needs could not be stated (error %d); it runs with all of"
           " LocalSystem's privileges.",
           (int)GetLastError());
  report(line);
  return false;
}

}  // namespace

SettingsOutcome apply_service_settings(SC_HANDLE service, SettingsReport report) {
  SettingsOutcome outcome;
  outcome.description_and_recovery = set_description_and_recovery(service, report);
  outcome.privileges = state_required_privileges(service, report);
  return outcome;
}
