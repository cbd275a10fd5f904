#include "common/event_log.h"

#include <stdio.h>
#include <string.h>

#include "common/event_ids.h"
#include "common/names.h"

bool write_event(WORD type, DWORD id, WORD count, LPCSTR* strings) {
  HANDLE source = RegisterEventSourceA(NULL, kServiceName);
  if (source == NULL) return false;
  BOOL written = ReportEventA(source, type, 0, id, NULL, count, 0, strings, NULL);
  DeregisterEventSource(source);
  return written != FALSE;
}

void service_error_text(DWORD code, char* text, size_t size) {
  snprintf(text, size, "Norvaxis Check Service error: %d", (int)code);
}

void write_error_event(DWORD code, const char* message) {
  char text[256];
  service_error_text(code, text, sizeof text);
  LPCSTR strings[2] = {text, message};
  write_event(EVENTLOG_ERROR_TYPE, kEventServiceError, 2, strings);
}

void system_text(DWORD code, char* text, size_t size) {
  text[0] = '\0';
  LPSTR found = NULL;
  // Inserts are ignored: a system text with %1 and no arguments would make the call
  // read arguments that are not there.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                NULL, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                (LPSTR)&found, 0, NULL);
  if (found == NULL) return;
  while (length > 0 && (found[length - 1] == '\n' || found[length - 1] == '\r' ||
                        found[length - 1] == ' ')) {
    --length;
  }
  if (length >= size) length = (DWORD)(size - 1);
  memcpy(text, found, length);
  text[length] = '\0';
  LocalFree(found);
}
