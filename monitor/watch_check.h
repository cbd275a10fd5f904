// The watch's policy: what one check does, and what a notice taken between checks
// changes, over the watch's seam to the world (watch_world.h) and its records. The
// thread, its waits and its gate are monitor.cc's. Monitor thread only.
#ifndef NVXCHECK_MONITOR_WATCH_CHECK_H_
#define NVXCHECK_MONITOR_WATCH_CHECK_H_

#include "platform/win32_api.h"

// Starts every record afresh, the monitor's clock at 0, nothing open.
void watch_reset();

// One check: connects where it is not connected, queries the status and, for a
// "Norvaxis" not running, records the outage, asks the installer wait and requests a
// start (unless paused or ending by then); then asks for the next notice. The watched
// service's handle is kept only while a registration for its deletion is pending:
// without one (refused, spent, or no such call) it is closed before the check ends,
// so that a deleted entry can go.
void watch_check();

// Acts on the notices taken since the last call: a deletion releases the handle at
// once, a lagging client lets go of both; the handle is then closed unless a
// registration is still pending on it. True when a stop with an error asks for a
// check before the regular one.
bool watch_take_notices();

// When the last start request was made, on the monitor's clock; false when none was.
bool watch_last_start(ULONGLONG* at);

// Closes every handle, which cancels the notice asked for.
void watch_close();

#endif  // NVXCHECK_MONITOR_WATCH_CHECK_H_
