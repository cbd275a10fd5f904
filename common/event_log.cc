#include "common/event_log.h"

#include <stdio.h>

#include "common/names.h"

void write_error_event(DWORD code, const char* message) {
  HANDLE source = RegisterEventSourceA(NULL, kServiceName);
  char text[256];
  snprintf(text, sizeof text, "Norvaxis Check Service error: %d", (int)code);
  if (source == NULL) return;
  LPCSTR strings[2] = {text, message};
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, NULL, 2, 0, strings, NULL);
  DeregisterEventSource(source);
}
