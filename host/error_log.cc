/*
 * Turns a failed call into an error event and a service stop; write_error_event alone logs without
 * stopping.
 */
#include "host/error_log.h"

#include <stdio.h>

#include "host/service.h"

void trace(const char* text) { (void)text; }

void write_error_event(DWORD code, const char* message) {
  HANDLE source = RegisterEventSourceA(NULL, kServiceName);
  char text[256];
  snprintf(text, sizeof text, "Norvaxis Check Service error: %d", (int)code);
  if (source == NULL) return;
  LPCSTR strings[2] = {text, message};
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, NULL, 2, 0, strings, NULL);
  DeregisterEventSource(source);
}

void log_service_error(const char* message) {
  // Taken before any other call can overwrite it.
  DWORD code = GetLastError();
  lock_status();
  last_error = code;
  unlock_status();
  write_error_event(code, message);
  // Signalled last, so last_error is set and the event written before this wakes the service main
  // to report stopped.
  signal_stop();
}
