// What the service's controls and the monitor thread share: the gate that pause
// closes, the end, and the start request under way. A start request begins only
// while the gate is open and the end not told, decided under one lock with pause and
// end, so that none begins once paused or stopping could be seen; pause and stop
// then wait for one under way to return before they report paused or stopped.
#ifndef NVXCHECK_MONITOR_START_GATE_H_
#define NVXCHECK_MONITOR_START_GATE_H_

#include "platform/win32_api.h"

// Creates the gate, open, the end event and the event that tells a start request's
// return. False with the platform's last error set and "CreateEvent" in
// `*failed_call` (when not null); nothing is left open then. Called once before the
// monitor thread starts.
bool start_gate_create(const char** failed_call);
// Closes what start_gate_create made, when the monitor thread could not start.
void start_gate_destroy();

// Closes the gate: no start request begins until start_gate_open. False, with the
// last error set, when it could not be closed. Any thread; true before creation.
BOOL start_gate_close();
// Opens the gate again. False, with the last error set, when it stays closed.
BOOL start_gate_open();
// Tells the end: no start request begins from now on, and the gate opens so that a
// paused monitor hears it. Any thread; nothing before creation.
void start_gate_tell_end();

// True once the end was told. Monitor thread.
bool start_gate_ending();
// The events the monitor's waits wait on: signalled at the end; signalled while open.
HANDLE start_gate_end_event();
HANDLE start_gate_run_event();

// A start request may begin: the gate is open (or cannot be read) and the end not
// told; it is then under way until start_gate_start_returned. Monitor thread.
bool start_gate_begin_start();
// The start request under way has returned. Monitor thread.
void start_gate_start_returned();

// Waits up to `bound_ms` for a start request under way to return. True when none is
// under way (at once, as a rule); false when the bound ran out first, for the caller
// to say it is still pending and wait again. Any thread but the monitor's.
bool start_gate_wait_start(DWORD bound_ms);

#endif  // NVXCHECK_MONITOR_START_GATE_H_
