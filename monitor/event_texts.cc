/*
 * Turns durations, service states and exit codes into English phrases in buffers the caller owns,
 * cut off where they do not fit. not_running_detail picks its sentence by state and, for a stopped
 * service, by exit code, with the system's wording taken from code_text. Nothing is kept between
 * calls.
 */
#include "monitor/event_texts.h"

#include <stdio.h>

#include "common/system_text.h"

namespace {

const char kNoSystemText[] = "The system has no text for this error code.";

// Appends one part, with a space before all but the first. snprintf returns the length it wanted,
// so after a cut-off `used` is at least `size` and later parts are dropped.
void unit(char* text, size_t size, size_t* used, ULONGLONG count, const char* name) {
  if (*used >= size) return;
  int n = snprintf(text + *used, size - *used, "%s%llu %s%s", *used > 0 ? " " : "",
                   (unsigned long long)count, name, count == 1 ? "" : "s");
  if (n > 0) *used += (size_t)n;
}

}  // namespace

void format_duration(ULONGLONG ms, char* text, size_t size) {
  ULONGLONG seconds = ms / 1000;
  size_t used = 0;
  text[0] = '\0';
  // 90061000 ms is 90061 s: 1 day leaves 3661 s, which is 1 hour, 1 minute and 1 second.
  if (seconds >= 86400) unit(text, size, &used, seconds / 86400, "day");
  if (seconds % 86400 >= 3600) unit(text, size, &used, seconds % 86400 / 3600, "hour");
  if (seconds % 3600 >= 60) unit(text, size, &used, seconds % 3600 / 60, "minute");
  // Under a second nothing has been written yet, so this gives "0 seconds" instead of an empty
  // text.
  if (seconds % 60 > 0 || used == 0) unit(text, size, &used, seconds % 60, "second");
}

// Read the name through the returned pointer: `buffer` is filled only for a state outside the
// table.
const char* event_state_name(DWORD state, char* buffer, size_t size) {
  static const char* const kNames[] = {
      NULL, "stopped", "start pending", "stop pending", "running",
      "continue pending", "pause pending", "paused",
  };
  if (state >= 1 && state <= SERVICE_PAUSED) return kNames[state];
  snprintf(buffer, size, "unknown (%lu)", (unsigned long)state);
  return buffer;
}

void not_running_detail(const SERVICE_STATUS& status, char* text, size_t size) {
  DWORD code = status.dwWin32ExitCode;
  char system[256];
  switch (status.dwCurrentState) {
    case SERVICE_STOPPED:
      if (code == ERROR_SUCCESS) {
        snprintf(text, size, "It reported no error.");
        return;
      }
      // The code the service manager gives a service that has had no start since boot:
      // no error of the service's own.
      if (code == ERROR_SERVICE_NEVER_STARTED) {
        snprintf(text, size, "It has not been started since the system started.");
        return;
      }
      code_text(code, system, sizeof system);
      // The system's text explains ERROR_SERVICE_SPECIFIC_ERROR itself; the service's own code is
      // given only as a number.
      if (code == ERROR_SERVICE_SPECIFIC_ERROR) {
        snprintf(text, size, "It stopped with error %lu and its own error code %lu: %s",
                 (unsigned long)code, (unsigned long)status.dwServiceSpecificExitCode, system);
      } else {
        snprintf(text, size, "It stopped with error %lu: %s", (unsigned long)code, system);
      }
      return;
    case SERVICE_PAUSED:
    case SERVICE_PAUSE_PENDING:
      snprintf(text, size,
               "A paused service cannot be started: the service manager answers the start "
               "request with error %lu. It runs again only when it is sent a continue (in the "
               "Services applet, with sc.exe continue Norvaxis, or in PowerShell with "
               "Resume-Service Norvaxis), which Norvaxis Check never sends.",
               (unsigned long)ERROR_SERVICE_ALREADY_RUNNING);
      return;
    // SERVICE_RUNNING would land here too, so callers must rule it out first.
    default:
      snprintf(text, size,
               "It is changing state; while it does, the service manager answers a start "
               "request with error %lu.",
               (unsigned long)ERROR_SERVICE_ALREADY_RUNNING);
      return;
  }
}

void code_text(DWORD code, char* text, size_t size) {
  system_text(code, text, size);
  if (text[0] == '\0') snprintf(text, size, "%s", kNoSystemText);
}
