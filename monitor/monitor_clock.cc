/*
 * Sums the steps between 32-bit tick readings into a 64-bit count.
 */
#include "monitor/monitor_clock.h"

#include "monitor/watch_world.h"

namespace {

struct Clock {
  ULONGLONG ms = 0;
  DWORD last_tick = 0;
  bool started = false;
};

Clock clock_state;

}  // namespace

void monitor_clock_begin() {
  clock_state = {};
  monitor_clock();
}

ULONGLONG monitor_clock() {
  DWORD tick = world_ms_since_boot();
  // The unsigned difference survives a wrap: from 0xFFFFFF00 to 0x100 it adds 512.
  if (clock_state.started) clock_state.ms += (DWORD)(tick - clock_state.last_tick);
  clock_state.started = true;
  clock_state.last_tick = tick;
  return clock_state.ms;
}
