// The record the monitor leaves in the event log: why it cannot watch, each outage
// of the watched service from the check that finds it down to the one that finds
// it running again, and the start requests the service manager refused. At most
// kMonitorEventsPerHour events are written in any hour, so that a service that
// fails over and over cannot fill the log.
#ifndef NVXCHECK_MONITOR_WATCH_EVENTS_H_
#define NVXCHECK_MONITOR_WATCH_EVENTS_H_

#include <stddef.h>

#include "platform/win32_api.h"

const int kMonitorEventsPerHour = 12;
const ULONGLONG kEventWindowMs = 60ull * 60 * 1000;

// Starts a fresh record: no outage, no event written, none left out. Called once
// by the monitor thread before its first check.
void watch_events_begin();

// Writes one event within the hourly bound, first saying how many were left out
// when some were. False when the event was left out or lost. Monitor thread only.
bool write_monitor_event(WORD type, DWORD id, WORD count, LPCSTR* strings);

// The monitor cannot watch: `call` ("OpenSCManager", "OpenService") failed with
// `code`. One error event.
void record_set_up_failure(const char* call, DWORD code);

// A check found the watched service in `state`, not running. The first such check
// of an outage opens it, at this moment: the start request that follows may keep
// the monitor waiting for as long as the manager waits for the service.
void record_not_running(DWORD state);

// The start request that followed record_not_running: `refusal` is its error code, 0
// when it was accepted. The first request of an outage writes an information event
// with the state found; each refusal code not yet seen in this outage writes an
// error event. ERROR_SERVICE_ALREADY_RUNNING (a start already under way) is no
// refusal.
void record_start_request(DWORD refusal);

// A check found the watched service running. Ends an outage, if one was under way,
// with an information event giving its start requests and length.
void record_running();

// Writes `ms` as a length people read ("1 hour 2 minutes 5 seconds").
void format_duration(ULONGLONG ms, char* text, size_t size);

// What an event calls a state of the watched service ("stopped", "start pending").
const char* event_state_name(DWORD state, char* buffer, size_t size);

#endif  // NVXCHECK_MONITOR_WATCH_EVENTS_H_
