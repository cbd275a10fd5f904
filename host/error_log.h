// Failure reporting of the running service: error events in the application event
// log, and the progress trace.
#ifndef NVXCHECK_HOST_ERROR_LOG_H_
#define NVXCHECK_HOST_ERROR_LOG_H_

#include "platform/win32_api.h"

// Records the last error in last_error, writes one error event with the strings
// "Norvaxis Check Service error: <code>" and `message`, and signals the stop event
// when it exists, so the service stops with that code.
void log_service_error(const char* message);

// Writes one error event (source "Norvaxis Check", category 0, identifier 0) with
// the strings "Norvaxis Check Service error: <code>" and `message`. Stops nothing.
// An event source that cannot be opened loses the event silently.
void write_error_event(DWORD code, const char* message);

// Receives short progress texts at the steps of start-up, control and dispatcher
// failure, and discards them.
void trace(const char* text);

#endif  // NVXCHECK_HOST_ERROR_LOG_H_
