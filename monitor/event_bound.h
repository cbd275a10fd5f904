// The hourly bound on the monitor's events: at most kMonitorEventsPerHour in any
// hour, so that a service that fails over and over cannot fill the log. Every event of
// the monitor goes through write_monitor_event. Monitor thread only.
#ifndef NVXCHECK_MONITOR_EVENT_BOUND_H_
#define NVXCHECK_MONITOR_EVENT_BOUND_H_

#include "platform/win32_api.h"

const int kMonitorEventsPerHour = 12;
const ULONGLONG kEventWindowMs = 60ull * 60 * 1000;

// Starts afresh: no event written, none left out. Called by the monitor thread before
// its first check.
void event_bound_reset();

// Writes one event within the hourly bound. After events were left out, a notice
// that says how many goes first, and only when there is room for the event too, so
// that every notice is followed by an event that says what happened. False when the
// event was left out or lost. Monitor thread only.
bool write_monitor_event(WORD type, DWORD id, WORD count, LPCSTR* strings);

#endif  // NVXCHECK_MONITOR_EVENT_BOUND_H_
