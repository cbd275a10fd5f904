#include "monitor/event_bound.h"

#include <stdio.h>

#include "common/event_ids.h"
#include "common/event_log.h"
#include "monitor/monitor_clock.h"

namespace {

// When each of the last kMonitorEventsPerHour events was written, oldest first from
// `oldest` on; how many were left out since the last one written.
struct Bound {
  ULONGLONG written_at[kMonitorEventsPerHour];
  int written;
  int oldest;
  DWORD left_out;
};

Bound bound;

// Events written in the hour up to `now`.
int in_window(ULONGLONG now) {
  int count = 0;
  for (int i = 0; i < bound.written; ++i) {
    if (now - bound.written_at[(bound.oldest + i) % kMonitorEventsPerHour] < kEventWindowMs) {
      ++count;
    }
  }
  return count;
}

void note_written(ULONGLONG now) {
  if (bound.written < kMonitorEventsPerHour) {
    bound.written_at[(bound.oldest + bound.written) % kMonitorEventsPerHour] = now;
    ++bound.written;
  } else {
    bound.written_at[bound.oldest] = now;
    bound.oldest = (bound.oldest + 1) % kMonitorEventsPerHour;
  }
}

}  // namespace

void event_bound_reset() { bound = {}; }

bool write_monitor_event(WORD type, DWORD id, WORD count, LPCSTR* strings) {
  ULONGLONG now = monitor_clock();
  int needed = bound.left_out > 0 ? 2 : 1;
  if (in_window(now) + needed > kMonitorEventsPerHour) {
    ++bound.left_out;
    return false;
  }
  if (bound.left_out > 0) {
    char left[32], most[16];
    snprintf(left, sizeof left, "%lu event%s", (unsigned long)bound.left_out,
             bound.left_out == 1 ? "" : "s");
    snprintf(most, sizeof most, "%d", kMonitorEventsPerHour);
    LPCSTR notice[2] = {left, most};
    write_event(EVENTLOG_WARNING_TYPE, kEventsLeftOut, 2, notice);
    note_written(now);
    bound.left_out = 0;
  }
  note_written(now);
  return write_event(type, id, count, strings);
}
