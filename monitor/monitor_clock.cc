/*
 * Adds up the steps between tick readings in a 64-bit count.
 */
#include "monitor/monitor_clock.h"

namespace {

ULONGLONG clock_ms = 0;
DWORD last_tick = 0;
bool clock_started = false;

}  // namespace

void monitor_clock_begin() {
  clock_ms = 0;
  clock_started = false;
  monitor_clock();
}

ULONGLONG monitor_clock() {
  DWORD tick = GetTickCount();
  // Unsigned subtraction holds across the wrap: 0x10 - 0xFFFFFFF0 gives 32.
  if (clock_started) clock_ms += (DWORD)(tick - last_tick);
  clock_started = true;
  last_tick = tick;
  return clock_ms;
}
