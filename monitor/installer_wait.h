// The watched service left stopped while Windows Installer runs an installation:
// an installer that stops a service to replace its files would otherwise meet it
// started again by the next check, its files in use, and end needing a restart or
// failing. Monitor thread only.
#ifndef NVXCHECK_MONITOR_INSTALLER_WAIT_H_
#define NVXCHECK_MONITOR_INSTALLER_WAIT_H_

#include "monitor/watch_world.h"

// How long at most one outage waits for installations, from its first check that
// waited: an unrelated installation must not keep the service down for long.
const ULONGLONG kInstallerWaitMs = 10ull * 60 * 1000;

// Starts afresh: no outage has waited. Called by the monitor thread before its first
// check, whenever the entry watched is gone or going, whose wait goes with it, and
// when a check finds the service running, which ends its outage and any wait in it.
void installer_wait_reset();

// A check found the watched service not running, in `status`. True when its start
// waits: it stopped with no error (or was never started) while an installation
// runs, and this outage has waited less than kInstallerWaitMs. An installation runs
// while the installer's mutex exists and the Windows Installer service, asked
// through `manager` (the monitor's service-manager connection), does not say it is
// idle (world_installation_runs). The mutex is looked for only here, once per check of a service found so,
// and the installer service opened, queried and closed only when it exists. The
// first check of an outage that waits writes the information event that says why;
// the check that ends the wait adds to the not-running event why the service is
// started now.
bool installer_wait_holds(SC_HANDLE manager, const SERVICE_STATUS& status);

#endif  // NVXCHECK_MONITOR_INSTALLER_WAIT_H_
