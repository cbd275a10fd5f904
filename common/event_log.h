// Events in the application event log under the source "Norvaxis Check": the one
// way the host and the monitor leave a record that outlives the console.
#ifndef NVXCHECK_COMMON_EVENT_LOG_H_
#define NVXCHECK_COMMON_EVENT_LOG_H_

#include <stddef.h>

#include "platform/win32_api.h"

// Writes one event of `type` (EVENTLOG_ERROR_TYPE, ...) and identifier `id`, category
// 0, with `count` strings. Stops nothing; false when the event was lost (the source
// could not be opened or the log refused it).
bool write_event(WORD type, DWORD id, WORD count, LPCSTR* strings);

// Writes one error event (category 0, identifier 0) with the strings
// "Norvaxis Check Service error: <code>" and `message`. Stops nothing. An event
// source that cannot be opened loses the event silently.
void write_error_event(DWORD code, const char* message);

// Puts "Norvaxis Check Service error: <code>", the first string of every error
// event with identifier 0, into `text` (`size` bytes).
void service_error_text(DWORD code, char* text, size_t size);

#endif  // NVXCHECK_COMMON_EVENT_LOG_H_
