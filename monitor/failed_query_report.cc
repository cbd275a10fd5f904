#include "monitor/failed_query_report.h"

#include <stdio.h>

#include "common/event_ids.h"
#include "common/event_log.h"
#include "monitor/event_bound.h"
#include "monitor/event_texts.h"

namespace {

// Session 0 holds the services since Windows Vista, and since Windows 10 1803
// nothing shows it to a person, whatever its window station says. A session that
// cannot be told (before Windows 2000 there is no such call) leaves the question to
// the window station.
bool in_session_zero() {
  DWORD session = 0;
  return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

// A service runs on a window station no one sees: a box there blocks for ever. When
// the question cannot be answered, assume no one is looking.
bool window_station_visible() {
  HWINSTA station = GetProcessWindowStation();
  if (station == NULL) return false;
  USEROBJECTFLAGS flags;
  DWORD needed = 0;
  if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

DWORD show_last_error() {
  DWORD code = GetLastError();
  if (in_session_zero() || !window_station_visible()) {
    // The event reads as the others do: the text without its line break.
    char first[256], second[256];
    service_error_text(code, first, sizeof first);
    code_text(code, second, sizeof second);
    LPCSTR strings[2] = {first, second};
    write_monitor_event(EVENTLOG_ERROR_TYPE, kEventServiceError, 2, strings);
    return code;
  }
  LPSTR text = NULL;
  // Inserts are ignored: a system text with %1 and no arguments would make the
  // call read arguments that are not there.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 NULL, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0,
                 NULL);
  char unknown[64];
  const char* shown = text;
  if (shown == NULL) {
    snprintf(unknown, sizeof unknown, "Unknown error %lu", (unsigned long)code);
    shown = unknown;
  }
  MessageBoxA(NULL, shown, "GetLastError", MB_OK | MB_ICONINFORMATION);
  if (text != NULL) LocalFree(text);
  return code;
}
