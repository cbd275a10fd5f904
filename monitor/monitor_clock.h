// The monitor's own clock, in milliseconds since the monitor began. GetTickCount
// wraps every 49.7 days (and GetTickCount64 would tie the executable to newer
// Windows); the monitor reads this clock at least once per cycle, so the sum of the
// steps between readings runs on without a wrap.
#ifndef NVXCHECK_MONITOR_MONITOR_CLOCK_H_
#define NVXCHECK_MONITOR_MONITOR_CLOCK_H_

#include "platform/win32_api.h"

// Starts the clock again at 0. Monitor thread only.
void monitor_clock_begin();

// Milliseconds since monitor_clock_begin. Monitor thread only; read at least once
// every 49 days.
ULONGLONG monitor_clock();

#endif  // NVXCHECK_MONITOR_MONITOR_CLOCK_H_
