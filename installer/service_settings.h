// What "-install" sets on the new entry beyond what CreateServiceA writes: the
// description the Services applet shows, and recovery actions that restart the
// service whenever it ends unexpectedly.
#ifndef NVXCHECK_INSTALLER_SERVICE_SETTINGS_H_
#define NVXCHECK_INSTALLER_SERVICE_SETTINGS_H_

#include "platform/win32_api.h"

// Gives the entry open as `service` (with SERVICE_CHANGE_CONFIG and SERVICE_START
// access) its description, then its recovery actions: restart after 60 s at every
// failure, the count reset after a day, also when the service stops with an error
// code. Prints one line for each of the two that could not be set, and one when only
// the part for stops with an error code could not.
void apply_service_settings(SC_HANDLE service);

#endif  // NVXCHECK_INSTALLER_SERVICE_SETTINGS_H_
