// What "-install" and the packages set on the entry beyond what creating it writes:
// the description the Services applet shows, and recovery actions that restart the
// service whenever it ends unexpectedly. The values are written here alone.
#ifndef NVXCHECK_INSTALLER_SERVICE_SETTINGS_H_
#define NVXCHECK_INSTALLER_SERVICE_SETTINGS_H_

#include "platform/win32_api.h"

// Receives one line of outcome, without a line break.
typedef void (*SettingsReport)(const char* line);

// Gives the entry open as `service` (with SERVICE_CHANGE_CONFIG and SERVICE_START
// access) its description, then its recovery actions: restart after 60 s at every
// failure, the count reset after a day, also when the service stops with an error
// code. Hands `report` one line for each of the two that could not be set, and one
// when only the part for stops with an error code could not. True when all was set.
bool apply_service_settings(SC_HANDLE service, SettingsReport report);

#endif  // NVXCHECK_INSTALLER_SERVICE_SETTINGS_H_
