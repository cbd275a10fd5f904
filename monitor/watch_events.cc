#include "monitor/watch_events.h"

#include <stdio.h>
#include <string.h>

#include "common/event_ids.h"
#include "common/system_text.h"
#include "common/event_log.h"

namespace {

// When each of the last kMonitorEventsPerHour events was written, oldest first from
// `oldest` on: there is room for one more once the oldest is an hour old.
ULONGLONG written_at[kMonitorEventsPerHour];
int written = 0;
int oldest = 0;
DWORD left_out = 0;

// The outage under way, if any.
bool in_outage = false;
DWORD state_found = 0;
ULONGLONG outage_began = 0;
DWORD start_requests = 0;
// Refusal codes already reported in this outage. More distinct codes than this in
// one outage are reported again; the hourly bound holds either way.
const int kRememberedRefusals = 16;
DWORD refusals[kRememberedRefusals];
int refusal_count = 0;

const char kNoSystemText[] = "The system has no text for this error code.";

// The monitor's own clock in milliseconds. GetTickCount wraps every 49.7 days (and
// GetTickCount64 would tie the executable to newer Windows); the monitor reads it
// at every check, so the sum of the steps between readings runs on without a wrap.
ULONGLONG clock_ms = 0;
DWORD last_tick = 0;
bool clock_started = false;

ULONGLONG monitor_clock() {
  DWORD tick = GetTickCount();
  if (clock_started) clock_ms += (DWORD)(tick - last_tick);
  clock_started = true;
  last_tick = tick;
  return clock_ms;
}

bool room_at(ULONGLONG now) {
  return written < kMonitorEventsPerHour || now - written_at[oldest] >= kEventWindowMs;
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

// The system's text for `code`, or a plain statement that it has none.
void code_text(DWORD code, char* text, size_t size) {
  system_text(code, text, size);
  if (text[0] == '\0') snprintf(text, size, "%s", kNoSystemText);
}

void unit(char* text, size_t size, size_t* used, ULONGLONG count, const char* name) {
  if (*used >= size) return;
  int n = snprintf(text + *used, size - *used, "%s%llu %s%s", *used > 0 ? " " : "",
                   (unsigned long long)count, name, count == 1 ? "" : "s");
  if (n > 0) *used += (size_t)n;
}

}  // namespace

void watch_events_begin() {
  written = 0;
  oldest = 0;
  left_out = 0;
  in_outage = false;
  start_requests = 0;
  refusal_count = 0;
  clock_ms = 0;
  clock_started = false;
  monitor_clock();
}

bool write_monitor_event(WORD type, DWORD id, WORD count, LPCSTR* strings) {
  ULONGLONG now = monitor_clock();
  if (left_out > 0 && room_at(now)) {
    char left[16], most[16];
    snprintf(left, sizeof left, "%lu", (unsigned long)left_out);
    snprintf(most, sizeof most, "%d", kMonitorEventsPerHour);
    LPCSTR notice[2] = {left, most};
    write_event(EVENTLOG_WARNING_TYPE, kEventsLeftOut, 2, notice);
    note_written(now);
    left_out = 0;
  }
  if (!room_at(now)) {
    ++left_out;
    return false;
  }
  note_written(now);
  return write_event(type, id, count, strings);
}

void record_set_up_failure(const char* call, DWORD code) {
  char number[16], text[256];
  snprintf(number, sizeof number, "%lu", (unsigned long)code);
  code_text(code, text, sizeof text);
  LPCSTR strings[3] = {call, number, text};
  write_monitor_event(EVENTLOG_ERROR_TYPE, kEventWatchSetUpFailed, 3, strings);
}

void record_not_running(DWORD state) {
  ULONGLONG now = monitor_clock();
  if (in_outage) return;
  in_outage = true;
  state_found = state;
  outage_began = now;
  start_requests = 0;
  refusal_count = 0;
}

void record_start_request(DWORD refusal) {
  // The outage's first request: its record says what was found and that a start was
  // asked for.
  if (start_requests == 0) {
    char name[32];
    LPCSTR strings[1] = {event_state_name(state_found, name, sizeof name)};
    write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventNotRunning, 1, strings);
  }
  ++start_requests;
  if (refusal == 0 || refusal == ERROR_SERVICE_ALREADY_RUNNING || refusal_seen(refusal)) return;
  char number[16], text[256];
  snprintf(number, sizeof number, "%lu", (unsigned long)refusal);
  code_text(refusal, text, sizeof text);
  LPCSTR strings[2] = {number, text};
  write_monitor_event(EVENTLOG_ERROR_TYPE, kEventStartRefused, 2, strings);
}

void record_running() {
  ULONGLONG now = monitor_clock();
  if (!in_outage) return;
  in_outage = false;
  char requests[16], length[96];
  snprintf(requests, sizeof requests, "%lu", (unsigned long)start_requests);
  format_duration(now - outage_began, length, sizeof length);
  LPCSTR strings[2] = {requests, length};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventRunningAgain, 2, strings);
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
