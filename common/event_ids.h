// Identifiers of the events nvxcheck writes. Each one is a message of the message
// table compiled into the executable (host/messages.mc), which Event Viewer uses to
// render the event's strings; the numbers here and there must agree.
#ifndef NVXCHECK_COMMON_EVENT_IDS_H_
#define NVXCHECK_COMMON_EVENT_IDS_H_

#include "platform/win32_api.h"

// Error. Strings: "Norvaxis Check Service error: <code>", the failed operation.
const DWORD kEventServiceError = 0;
// Error. Strings: the failed call, its error code, the system's text for the code.
const DWORD kEventWatchSetUpFailed = 1;
// Information. Strings: the state in which the watched service was found.
const DWORD kEventNotRunning = 2;
// Error. Strings: the error code of the refused start request, the system's text.
const DWORD kEventStartRefused = 3;
// Information. Strings: the number of start requests, how long the outage lasted.
const DWORD kEventRunningAgain = 4;
// Warning. Strings: the number of events left out, the most written in an hour.
const DWORD kEventsLeftOut = 5;

#endif  // NVXCHECK_COMMON_EVENT_IDS_H_
