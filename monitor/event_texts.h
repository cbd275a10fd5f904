// The texts the monitor's events are made of: lengths of time, states, what a
// stopped or pending service said, the system's texts for error codes.
#ifndef NVXCHECK_MONITOR_EVENT_TEXTS_H_
#define NVXCHECK_MONITOR_EVENT_TEXTS_H_

#include <stddef.h>

#include "platform/win32_api.h"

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

#endif  // NVXCHECK_MONITOR_EVENT_TEXTS_H_
