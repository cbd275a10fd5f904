// The record the monitor leaves in the event log: why it cannot watch and when it
// can again, the watched service's removal and return, each outage of the watched
// service from the check that finds it down to the one that finds it running
// again, and the start requests the service manager refused. At most
// kMonitorEventsPerHour events are written in any hour, so that a service that
// fails over and over cannot fill the log.
#ifndef NVXCHECK_MONITOR_WATCH_EVENTS_H_
#define NVXCHECK_MONITOR_WATCH_EVENTS_H_

#include <stddef.h>

#include "platform/win32_api.h"

const int kMonitorEventsPerHour = 12;
const ULONGLONG kEventWindowMs = 60ull * 60 * 1000;

// Starts a fresh record: no outage, no failure, no event written, none left out, the
// monitor's clock at 0. Called once by the monitor thread before its first check.
void watch_events_begin();

// Writes one event within the hourly bound. After events were left out, a notice
// that says how many goes first, and only when there is room for the event too, so
// that every notice is followed by an event that says what happened. False when the
// event was left out or lost. Monitor thread only.
bool write_monitor_event(WORD type, DWORD id, WORD count, LPCSTR* strings);

// The watch could not begin or go on: `call` ("OpenSCManager", "OpenService") failed
// with `code`. The first time a call fails with a code since the watch last began,
// an error event says so and the result is true, for the caller to print its line;
// a failure met before gives false and writes nothing. A watched service that is
// missing after its removal was recorded writes no event: that record says it.
bool record_set_up_failure(const char* call, DWORD code);

// The watched service was opened and one check of it went through, finding it in
// `state`. After failures, an information event says how long they lasted; after a
// removal, one says that it is there again. The first time since
// watch_events_begin, one more names the version and the state found, so that the
// log shows that the watch runs; nothing otherwise.
void record_watch_begins(DWORD state);

// The watched service was marked for deletion and the monitor has closed its handle
// to it; `how` says what told it. One information event per removal: a handle
// opened to the same marked entry and closed again writes none.
void record_released(const char* how);

// A check found the watched service in `status` (its state), not running. The first
// such check of an outage opens it, at this moment, and keeps the exit codes for
// its record: the start request that follows may keep the monitor waiting for as
// long as the manager waits for the service.
void record_not_running(const SERVICE_STATUS& status);

// The start request that followed record_not_running: `refusal` is its error code, 0
// when it was accepted. The first request of an outage writes an information event
// with the state found and what the service said; each refusal code not yet seen
// in this outage writes an error event. The information event is a warning when
// the service was found stopped with an error (not the code of a service never
// started since boot). ERROR_SERVICE_ALREADY_RUNNING (a start
// already under way, or a paused service) is no refusal, and
// ERROR_SERVICE_MARKED_FOR_DELETE is told by record_released.
void record_start_request(DWORD refusal);

// What the outage's not-running event adds to its detail (why the service is
// started now), when that event is still to be written; `note` is copied. The next
// outage starts with none.
void record_outage_note(const char* note);

// The watched service was stuck in the pending `state` for `ms` during the outage
// under way; the event that ends the outage tells how long it was so in all.
void record_stuck(DWORD state, ULONGLONG ms);

// The entry checked is gone or going (released for its deletion, or missing): its
// outage, if one was under way, ends with no event, since it did not run again; the
// record of its removal or absence says what happened. The next check that finds an
// entry not running opens an outage of its own.
void record_entry_gone();

// A check found the watched service running. Ends an outage, if one was under way,
// with an information event giving its start requests, its length, and how long of
// it the service was stuck pending (an empty string when it never was).
void record_running();

// Writes `ms` as a length people read ("1 hour 2 minutes 5 seconds").
void format_duration(ULONGLONG ms, char* text, size_t size);

// What an event calls a state of the watched service ("stopped", "start pending").
const char* event_state_name(DWORD state, char* buffer, size_t size);

// What the not-running event says beside the state: the exit codes of a service
// that stopped with an error, that one not started since boot (its exit code
// ERROR_SERVICE_NEVER_STARTED) has had no start yet, that a paused one needs a
// continue, or that a pending one is still changing state.
void not_running_detail(const SERVICE_STATUS& status, char* text, size_t size);

// The system's text for `code` without its line break, or "The system has no text
// for this error code." where it has none.
void code_text(DWORD code, char* text, size_t size);

#endif  // NVXCHECK_MONITOR_WATCH_EVENTS_H_
