/*
 * Sends records to the event log, registering and releasing a source handle within each call so
 * nothing is kept between calls.
 */
#include "common/event_log.h"

#include <stdio.h>

#include "common/event_ids.h"
#include "common/names.h"

bool write_event(WORD type, DWORD id, WORD count, LPCSTR* strings) {
  HANDLE source = RegisterEventSourceA(NULL, kServiceName);
  if (source == NULL) return false;
  BOOL written = ReportEventA(source, type, 0, id, NULL, count, 0, strings, NULL);
  // Runs after a refused report too, so the handle is released either way.
  DeregisterEventSource(source);
  return written != FALSE;
}

void service_error_text(DWORD code, char* text, size_t size) {
  // The cast prints codes from 0x80000000 up as negatives: 0xFFFFFFFF gives -1.
  snprintf(text, size, "Norvaxis Check Service error: %d", (int)code);
}

void write_error_event(DWORD code, const char* message) {
  char text[256];
  service_error_text(code, text, sizeof text);
  LPCSTR strings[2] = {text, message};
  write_event(EVENTLOG_ERROR_TYPE, kEventServiceError, 2, strings);
}
