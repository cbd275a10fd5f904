#include "installer/service_settings.h"

#include <stdio.h>

namespace {

// The service manager waits this long before each restart, so that a fault that
// ends the service at once cannot make it spin.
const DWORD kRestartDelayMs = 60000;
// A day without failures starts the count again.
const DWORD kFailureResetSeconds = 86400;

// What the Services applet shows for the entry.
const char kServiceDescription[] =
    "Keeps the Norvaxis service running: checks it every 15 seconds and starts it"
    " whenever it is not running.";

}  // namespace

void apply_service_settings(SC_HANDLE service) {
  SERVICE_DESCRIPTIONA description;
  description.lpDescription = const_cast<char*>(kServiceDescription);
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description)) {
    printf("\nThe description for the Services applet could not be set (error %d).",
           (int)GetLastError());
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
    printf("\nThe recovery actions could not be set (error %d); set them on the Recovery tab"
           " of the service in the Services applet.",
           (int)GetLastError());
    return;
  }
  // Wine (87) and Windows before Vista (124) have no such level; the restarts after a
  // crash stand all the same.
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error_stops)) {
    printf("\nRestarts after a crash are set, but the restart after a stop with an error could"
           " not be enabled (error %d).",
           (int)GetLastError());
  }
}
