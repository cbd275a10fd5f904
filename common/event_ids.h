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
// Information. Strings: the state in which the watched service was found, and what
// it said when it stopped (its exit codes), or why a start cannot help.
const DWORD kEventNotRunning = 2;
// Error. Strings: the error code of the refused start request, the system's text.
const DWORD kEventStartRefused = 3;
// Information. Strings: the number of start requests, how long the outage lasted,
// and a sentence on how long of it the service was stuck pending, or "".
const DWORD kEventRunningAgain = 4;
// Warning. Strings: how many events were left out ("1 event", "3 events"), the most
// written in an hour.
const DWORD kEventsLeftOut = 5;
// Information. Strings: how long the watch could not begin, the number of checks
// that tried.
const DWORD kEventWatchBegins = 6;
// Information. Strings: how the service manager told that the watched service was
// marked for deletion.
const DWORD kEventWatchedRemoved = 7;
// Information. Strings: how long the watched service was gone.
const DWORD kEventWatchedBack = 8;
// Information. Strings: the installer's mutex, the longest the wait lasts ("10
// minutes").
const DWORD kEventInstallationWait = 9;
// Warning. Strings: the pending state, how long it has been so, the checkpoint, the
// wait hint in milliseconds.
const DWORD kEventStuckPending = 10;

#endif  // NVXCHECK_COMMON_EVENT_IDS_H_
