// The running service's way out of a failure: the error recorded for the stopped
// report, an error event in the application event log, and the stop event
// signalled, so that the service stops through its one clean-up path.
#ifndef NVXCHECK_HOST_STOP_ON_FAILURE_H_
#define NVXCHECK_HOST_STOP_ON_FAILURE_H_

#include "platform/win32_api.h"

// Records the last error in last_error, writes one error event with the strings
// "Norvaxis Check Service error: <code>" and `message`, and signals the stop event
// when it exists, so the service stops with that code.
void log_service_error(const char* message);

#endif  // NVXCHECK_HOST_STOP_ON_FAILURE_H_
