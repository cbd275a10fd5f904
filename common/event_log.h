// Events in the application event log under the source "Norvaxis Check": the one
// way the host and the monitor leave a record that outlives the console.
#ifndef NVXCHECK_COMMON_EVENT_LOG_H_
#define NVXCHECK_COMMON_EVENT_LOG_H_

#include "platform/win32_api.h"

// Writes one error event (category 0, identifier 0) with the strings
// "Norvaxis Check Service error: <code>" and `message`. Stops nothing. An event
// source that cannot be opened loses the event silently.
void write_error_event(DWORD code, const char* message);

#endif  // NVXCHECK_COMMON_EVENT_LOG_H_
