// What "-install" and the packages set on the entry beyond what creating it writes:
// the description the Services applet shows, recovery actions that restart the
// service whenever it ends unexpectedly, and the privileges its process keeps. The
// values are written here alone.
#ifndef NVXCHECK_INSTALLER_SERVICE_SETTINGS_H_
#define NVXCHECK_INSTALLER_SERVICE_SETTINGS_H_

#include "platform/win32_api.h"

// Receives one line of outcome, without a line break.
typedef void (*SettingsReport)(const char* line);

// What apply_service_settings set in full.
struct SettingsOutcome {
  bool description_and_recovery;  // the description and every part of the recovery actions
  bool privileges;                // the list of required privileges
};

// Gives the entry open as `service` (with SERVICE_CHANGE_CONFIG and SERVICE_START
// access) its description, then its recovery actions: restart after 60 s at every
// failure, the count reset after a day, also when the service stops with an error
// code; then states its required privileges, SeChangeNotifyPrivilege alone, so that
// the service manager takes every other privilege from its process at each start.
// Hands `report` one line for each of the three that could not be set, and one when
// only the part for stops with an error code could not; each failure leaves the
// parts after it to be tried.
SettingsOutcome apply_service_settings(SC_HANDLE service, SettingsReport report);

#endif  // NVXCHECK_INSTALLER_SERVICE_SETTINGS_H_
