// The report of a failed status query of the watched service: a message box where
// someone can answer it, an error event everywhere else.
#ifndef NVXCHECK_MONITOR_FAILED_QUERY_REPORT_H_
#define NVXCHECK_MONITOR_FAILED_QUERY_REPORT_H_

#include "platform/win32_api.h"

// Shows the system's text for the last error and returns its code. Where a person
// can see it (a visible window station, outside session 0) that is a message box,
// waited on until dismissed; elsewhere an error event with the code and the system's
// text (or that it has none), since a box there could never be dismissed.
DWORD show_last_error();

#endif  // NVXCHECK_MONITOR_FAILED_QUERY_REPORT_H_
