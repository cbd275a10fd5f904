// What the installer packages run once Windows Installer has created the entry: the
// settings "-install" gives it (installer/service_settings.h), from the same code, so
// that a package and "-install" cannot set different values.
#ifndef NVXCHECK_INSTALLER_PACKAGE_ACTION_H_
#define NVXCHECK_INSTALLER_PACKAGE_ACTION_H_

#include "installer/service_settings.h"

// Opens the entry of the own service and applies apply_service_settings to it. Hands
// `report` every line of outcome, each beginning with the service's name: the lines
// of what could not be set, or the one line that the entry could not be opened; then
// one line that the description and recovery actions are set, and one that the
// required privileges are stated, each when it is so. Never fails the install: the package goes on whatever
// the outcome.
void configure_installed_service(SettingsReport report);

#endif  // NVXCHECK_INSTALLER_PACKAGE_ACTION_H_
