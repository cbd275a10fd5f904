// The record the monitor leaves in the event log: why it cannot watch and when it
// can again, the watched service's removal and return, each outage of the watched
// service from the check that finds it down to the one that finds it running
// again, and the start requests the service manager refused. Each event goes
// through the hourly bound (event_bound.h) and is made of the texts of
// event_texts.h.
#ifndef NVXCHECK_MONITOR_WATCH_EVENTS_H_
#define NVXCHECK_MONITOR_WATCH_EVENTS_H_

#include "platform/win32_api.h"

// Starts a fresh record: no outage, no failure, no removal, the watch not yet
// announced. Called once by the monitor thread before its first check.
void watch_events_reset();

// The watch could not begin or go on: `call` ("OpenSCManager", "OpenService") failed
// with `code`. The first time a call fails with a code since the watch last began,
// an error event says so and the result is true, for the caller to print its line;
// a failure met before gives false and writes nothing. A watched service that is
// missing after its removal was recorded writes no event: that record says it.
bool record_set_up_failure(const char* call, DWORD code);

// The watched service was opened and one check of it went through, finding it in
// `state`. After failures, an information event says how long they lasted; after a
// removal, one says that it is there again. The first time since
// watch_events_reset, one more names the version and the state found, so that the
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

#endif  // NVXCHECK_MONITOR_WATCH_EVENTS_H_
