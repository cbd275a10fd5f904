#include "monitor/watch_events.h"

#include <stdio.h>
#include <string.h>

#include "common/event_ids.h"
#include "common/system_text.h"
#include "common/event_log.h"
#include "common/version.h"
#include "monitor/monitor_clock.h"
#include "monitor/stop_notice.h"

namespace {

// When each of the last kMonitorEventsPerHour events was written, oldest first from
// `oldest` on.
ULONGLONG written_at[kMonitorEventsPerHour];
int written = 0;
int oldest = 0;
DWORD left_out = 0;

// The outage under way, if any.
bool in_outage = false;
SERVICE_STATUS status_found;
ULONGLONG outage_began = 0;
DWORD start_requests = 0;
// What the not-running event adds to its detail, when it is still to be written.
char outage_note[320];
// How long the service was stuck pending in this outage, and in which state; 0 when
// in more than one.
ULONGLONG stuck_ms = 0;
DWORD stuck_state = 0;
// Refusal codes already reported in this outage. More distinct codes than this in
// one outage are reported again; the hourly bound holds either way.
const int kRememberedRefusals = 16;
DWORD refusals[kRememberedRefusals];
int refusal_count = 0;

// Failures to reach the watched service since the watch last began, each call and
// code once; more distinct ones than this are reported again.
struct Failure {
  const char* call;
  DWORD code;
};
const int kRememberedFailures = 8;
Failure failures[kRememberedFailures];
int failure_count = 0;
bool failing = false;
ULONGLONG failing_since = 0;
DWORD failed_checks = 0;

// The watched service was marked for deletion and released, and has not been
// watched since.
bool removed = false;
ULONGLONG removed_at = 0;

// The watch has begun at least once since the service started.
bool announced = false;

const char kNoSystemText[] = "The system has no text for this error code.";

// Events written in the hour up to `now`.
int in_window(ULONGLONG now) {
  int count = 0;
  for (int i = 0; i < written; ++i) {
    if (now - written_at[(oldest + i) % kMonitorEventsPerHour] < kEventWindowMs) ++count;
  }
  return count;
}

void note_written(ULONGLONG now) {
  if (written < kMonitorEventsPerHour) {
    written_at[(oldest + written) % kMonitorEventsPerHour] = now;
    ++written;
  } else {
    written_at[oldest] = now;
    oldest = (oldest + 1) % kMonitorEventsPerHour;
  }
}

bool refusal_seen(DWORD code) {
  for (int i = 0; i < refusal_count; ++i) {
    if (refusals[i] == code) return true;
  }
  if (refusal_count < kRememberedRefusals) refusals[refusal_count++] = code;
  return false;
}

bool failure_seen(const char* call, DWORD code) {
  for (int i = 0; i < failure_count; ++i) {
    if (failures[i].code == code && strcmp(failures[i].call, call) == 0) return true;
  }
  if (failure_count < kRememberedFailures) failures[failure_count++] = Failure{call, code};
  return false;
}

void unit(char* text, size_t size, size_t* used, ULONGLONG count, const char* name) {
  if (*used >= size) return;
  int n = snprintf(text + *used, size - *used, "%s%llu %s%s", *used > 0 ? " " : "",
                   (unsigned long long)count, name, count == 1 ? "" : "s");
  if (n > 0) *used += (size_t)n;
}

void write_with_duration(DWORD id, ULONGLONG ms, const char* second) {
  char length[96];
  format_duration(ms, length, sizeof length);
  LPCSTR strings[2] = {length, second};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, id, second != NULL ? 2 : 1, strings);
}

}  // namespace

void watch_events_begin() {
  written = 0;
  oldest = 0;
  left_out = 0;
  in_outage = false;
  start_requests = 0;
  refusal_count = 0;
  failure_count = 0;
  failing = false;
  removed = false;
  announced = false;
  monitor_clock_begin();
}

bool write_monitor_event(WORD type, DWORD id, WORD count, LPCSTR* strings) {
  ULONGLONG now = monitor_clock();
  int needed = left_out > 0 ? 2 : 1;
  if (in_window(now) + needed > kMonitorEventsPerHour) {
    ++left_out;
    return false;
  }
  if (left_out > 0) {
    char left[32], most[16];
    snprintf(left, sizeof left, "%lu event%s", (unsigned long)left_out,
             left_out == 1 ? "" : "s");
    snprintf(most, sizeof most, "%d", kMonitorEventsPerHour);
    LPCSTR notice[2] = {left, most};
    write_event(EVENTLOG_WARNING_TYPE, kEventsLeftOut, 2, notice);
    note_written(now);
    left_out = 0;
  }
  note_written(now);
  return write_event(type, id, count, strings);
}

bool record_set_up_failure(const char* call, DWORD code) {
  ULONGLONG now = monitor_clock();
  if (!failing) {
    failing = true;
    failing_since = now;
    failed_checks = 0;
  }
  ++failed_checks;
  if (failure_seen(call, code)) return false;
  if (removed && code == ERROR_SERVICE_DOES_NOT_EXIST) return true;
  char number[16], text[256];
  snprintf(number, sizeof number, "%lu", (unsigned long)code);
  code_text(code, text, sizeof text);
  LPCSTR strings[3] = {call, number, text};
  write_monitor_event(EVENTLOG_ERROR_TYPE, kEventWatchSetUpFailed, 3, strings);
  return true;
}

void record_watch_begins(DWORD state) {
  ULONGLONG now = monitor_clock();
  if (removed) {
    write_with_duration(kEventWatchedBack, now - removed_at, NULL);
  } else if (failing) {
    char checks[16];
    snprintf(checks, sizeof checks, "%lu", (unsigned long)failed_checks);
    write_with_duration(kEventWatchBegins, now - failing_since, checks);
  }
  removed = false;
  failing = false;
  failure_count = 0;
  // A healthy watch writes nothing else, so without this one the log could not tell
  // a machine that watches from one where nvxcheck never ran.
  if (announced) return;
  announced = true;
  char name[32];
  LPCSTR strings[2] = {NVX_VERSION, event_state_name(state, name, sizeof name)};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventWatching, 2, strings);
}

void record_released(const char* how) {
  ULONGLONG now = monitor_clock();
  if (removed) return;
  removed = true;
  removed_at = now;
  LPCSTR strings[1] = {how};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventWatchedRemoved, 1, strings);
}

void record_not_running(const SERVICE_STATUS& status) {
  ULONGLONG now = monitor_clock();
  if (in_outage) return;
  in_outage = true;
  status_found = status;
  outage_began = now;
  start_requests = 0;
  refusal_count = 0;
  outage_note[0] = '\0';
  stuck_ms = 0;
  stuck_state = 0;
}

void record_start_request(DWORD refusal) {
  // The outage's first request: its record says what was found and that a start was
  // asked for.
  if (start_requests == 0) {
    char name[32], detail[720];
    not_running_detail(status_found, detail, sizeof detail);
    if (outage_note[0] != '\0') {
      size_t used = strlen(detail);
      snprintf(detail + used, sizeof detail - used, " %s", outage_note);
    }
    LPCSTR strings[2] = {event_state_name(status_found.dwCurrentState, name, sizeof name),
                         detail};
    // A crash or a service-specific error is what an alert keyed on the level must
    // see; a clean stop or a pending state is not.
    bool failed = status_found.dwCurrentState == SERVICE_STOPPED &&
                  stop_code_is_failure(status_found.dwWin32ExitCode);
    write_monitor_event(failed ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE,
                        kEventNotRunning, 2, strings);
  }
  ++start_requests;
  // A start refused because the service is marked for deletion is told by the
  // record of its release.
  if (refusal == 0 || refusal == ERROR_SERVICE_ALREADY_RUNNING ||
      refusal == ERROR_SERVICE_MARKED_FOR_DELETE || refusal_seen(refusal)) {
    return;
  }
  char number[16], text[256];
  snprintf(number, sizeof number, "%lu", (unsigned long)refusal);
  code_text(refusal, text, sizeof text);
  LPCSTR strings[2] = {number, text};
  write_monitor_event(EVENTLOG_ERROR_TYPE, kEventStartRefused, 2, strings);
}

void record_outage_note(const char* note) {
  snprintf(outage_note, sizeof outage_note, "%s", note);
}

void record_stuck(DWORD state, ULONGLONG ms) {
  if (!in_outage) return;
  stuck_state = stuck_ms == 0 || stuck_state == state ? state : 0;
  stuck_ms += ms;
}

void record_entry_gone() { in_outage = false; }

void record_running() {
  ULONGLONG now = monitor_clock();
  if (!in_outage) return;
  in_outage = false;
  char requests[16], length[96], stuck[160];
  snprintf(requests, sizeof requests, "%lu", (unsigned long)start_requests);
  format_duration(now - outage_began, length, sizeof length);
  stuck[0] = '\0';
  if (stuck_ms > 0) {
    char name[32], stuck_length[96];
    format_duration(stuck_ms, stuck_length, sizeof stuck_length);
    snprintf(stuck, sizeof stuck, " Of that time it was stuck %s for %s.",
             stuck_state != 0 ? event_state_name(stuck_state, name, sizeof name)
                              : "in pending states",
             stuck_length);
  }
  LPCSTR strings[3] = {requests, length, stuck};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventRunningAgain, 3, strings);
}

void format_duration(ULONGLONG ms, char* text, size_t size) {
  ULONGLONG seconds = ms / 1000;
  size_t used = 0;
  text[0] = '\0';
  if (seconds >= 86400) unit(text, size, &used, seconds / 86400, "day");
  if (seconds % 86400 >= 3600) unit(text, size, &used, seconds % 86400 / 3600, "hour");
  if (seconds % 3600 >= 60) unit(text, size, &used, seconds % 3600 / 60, "minute");
  if (seconds % 60 > 0 || used == 0) unit(text, size, &used, seconds % 60, "second");
}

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
