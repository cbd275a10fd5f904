// Failure reporting of the running service: error events in the application event
// log, and the progress trace.
#ifndef NVXCHECK_HOST_ERROR_LOG_H_
#define NVXCHECK_HOST_ERROR_LOG_H_

#include "platform/win32_api.h"

// Records the last error in last_error, writes one error event with the strings
// "Norvaxis Check Service error: <code>" and `message`, and signals the stop event
// when it exists, so the service stops with that code.
void log_service_error(const char* message);

// Receives short progress texts at the steps of start-up, control and dispatcher
// failure, and discards them.
void trace(const char* text);

#endif  // NVXCHECK_HOST_ERROR_LOG_H_
