#include "monitor/start_gate.h"

namespace {

struct Gate {
  // Signalled while the monitor may check; manual reset, so it holds either way.
  HANDLE run = NULL;
  // Signalled when the service ends: the monitor lets go of what it holds and returns.
  HANDLE end = NULL;
  // Set, auto reset, when a start request returns while someone waits for it.
  HANDLE start_returned = NULL;
  // Taken by pause, end and the decision to begin a start request, and by the
  // bookkeeping of one under way; never held across a call that waits.
  CRITICAL_SECTION lock;
  bool lock_ready = false;
  bool ended = false;
  bool starting = false;
  int waiters = 0;
};

Gate gate;

void close_events() {
  if (gate.run != NULL) CloseHandle(gate.run);
  if (gate.end != NULL) CloseHandle(gate.end);
  if (gate.start_returned != NULL) CloseHandle(gate.start_returned);
  gate.run = gate.end = gate.start_returned = NULL;
}

}  // namespace

bool start_gate_create(const char** failed_call) {
  if (!gate.lock_ready) {
    InitializeCriticalSection(&gate.lock);
    gate.lock_ready = true;
  }
  gate.ended = false;
  gate.starting = false;
  gate.waiters = 0;
  gate.run = CreateEventA(NULL, TRUE, TRUE, NULL);
  gate.end = gate.run != NULL ? CreateEventA(NULL, TRUE, FALSE, NULL) : NULL;
  gate.start_returned = gate.end != NULL ? CreateEventA(NULL, FALSE, FALSE, NULL) : NULL;
  if (gate.start_returned != NULL) return true;
  DWORD error = GetLastError();
  close_events();
  SetLastError(error);
  if (failed_call != NULL) *failed_call = "CreateEvent";
  return false;
}

void start_gate_destroy() {
  DWORD error = GetLastError();
  close_events();
  SetLastError(error);
}

BOOL start_gate_close() {
  if (gate.run == NULL) return TRUE;
  EnterCriticalSection(&gate.lock);
  BOOL closed = ResetEvent(gate.run);
  LeaveCriticalSection(&gate.lock);
  return closed;
}

BOOL start_gate_open() { return gate.run == NULL || SetEvent(gate.run); }

void start_gate_tell_end() {
  if (gate.end == NULL) return;
  EnterCriticalSection(&gate.lock);
  gate.ended = true;
  SetEvent(gate.end);
  // A paused monitor waits at its gate.
  SetEvent(gate.run);
  LeaveCriticalSection(&gate.lock);
}

bool start_gate_ending() {
  if (gate.end == NULL) return true;
  EnterCriticalSection(&gate.lock);
  bool ended = gate.ended;
  LeaveCriticalSection(&gate.lock);
  return ended;
}

HANDLE start_gate_end_event() { return gate.end; }
HANDLE start_gate_run_event() { return gate.run; }

bool start_gate_begin_start() {
  EnterCriticalSection(&gate.lock);
  // A gate that cannot be read holds nothing, as at the wait for a check.
  bool may = !gate.ended && WaitForSingleObject(gate.run, 0) != WAIT_TIMEOUT;
  if (may) gate.starting = true;
  LeaveCriticalSection(&gate.lock);
  return may;
}

void start_gate_start_returned() {
  EnterCriticalSection(&gate.lock);
  gate.starting = false;
  bool awaited = gate.waiters > 0;
  LeaveCriticalSection(&gate.lock);
  if (awaited) SetEvent(gate.start_returned);
}

bool start_gate_wait_start(DWORD bound_ms) {
  if (!gate.lock_ready) return true;
  EnterCriticalSection(&gate.lock);
  bool starting = gate.starting;
  if (starting) ++gate.waiters;
  LeaveCriticalSection(&gate.lock);
  if (!starting) return true;
  // A signal left from an earlier return only makes the state be read again.
  DWORD waited = WaitForSingleObject(gate.start_returned, bound_ms);
  EnterCriticalSection(&gate.lock);
  --gate.waiters;
  starting = gate.starting;
  LeaveCriticalSection(&gate.lock);
  // A wait that fails cannot tell: the start is taken as returned rather than wait
  // for ever.
  return !starting || waited == WAIT_FAILED;
}
