#include "monitor/watch_events.h"

#include <stdio.h>
#include <string.h>

#include "common/event_ids.h"
#include "common/version.h"
#include "monitor/event_bound.h"
#include "monitor/event_texts.h"
#include "monitor/monitor_clock.h"
#include "monitor/stop_notice.h"

namespace {

// Refusal codes already reported in one outage. More distinct codes than this in one
// outage are reported again; the hourly bound holds either way.
const int kRememberedRefusals = 16;

// The outage under way, if any: from the check that found the service not running to
// the one that finds it running, or to the end of its entry.
struct Outage {
  bool under_way;
  SERVICE_STATUS status_found;
  ULONGLONG began;
  DWORD start_requests;
  // What the not-running event adds to its detail, when it is still to be written.
  char note[320];
  // How long the service was stuck pending in it, and in which state; 0 when in more
  // than one.
  ULONGLONG stuck_ms;
  DWORD stuck_state;
  DWORD refusals[kRememberedRefusals];
  int refusal_count;
};

// Failures to reach the watched service since the watch last began, each call and
// code once; more distinct ones than this are reported again.
const int kRememberedFailures = 8;
struct Failure {
  const char* call;
  DWORD code;
};
struct Failures {
  bool failing;
  ULONGLONG since;
  DWORD checks;
  Failure seen[kRememberedFailures];
  int count;
};

// The watched service was marked for deletion and released, and has not been watched
// since.
struct Removal {
  bool removed;
  ULONGLONG at;
};

Outage outage;
Failures failures;
Removal removal;
// The watch has begun at least once since the service started.
bool announced = false;

bool refusal_seen(DWORD code) {
  for (int i = 0; i < outage.refusal_count; ++i) {
    if (outage.refusals[i] == code) return true;
  }
  if (outage.refusal_count < kRememberedRefusals) outage.refusals[outage.refusal_count++] = code;
  return false;
}

bool failure_seen(const char* call, DWORD code) {
  for (int i = 0; i < failures.count; ++i) {
    if (failures.seen[i].code == code && strcmp(failures.seen[i].call, call) == 0) return true;
  }
  if (failures.count < kRememberedFailures) failures.seen[failures.count++] = Failure{call, code};
  return false;
}

void write_with_duration(DWORD id, ULONGLONG ms, const char* second) {
  char length[96];
  format_duration(ms, length, sizeof length);
  LPCSTR strings[2] = {length, second};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, id, second != NULL ? 2 : 1, strings);
}

}  // namespace

void watch_events_reset() {
  outage = {};
  failures = {};
  removal = {};
  announced = false;
}

bool record_set_up_failure(const char* call, DWORD code) {
  ULONGLONG now = monitor_clock();
  if (!failures.failing) {
    failures.failing = true;
    failures.since = now;
    failures.checks = 0;
  }
  ++failures.checks;
  if (failure_seen(call, code)) return false;
  if (removal.removed && code == ERROR_SERVICE_DOES_NOT_EXIST) return true;
  char number[16], text[256];
  snprintf(number, sizeof number, "%lu", (unsigned long)code);
  code_text(code, text, sizeof text);
  LPCSTR strings[3] = {call, number, text};
  write_monitor_event(EVENTLOG_ERROR_TYPE, kEventWatchSetUpFailed, 3, strings);
  return true;
}

void record_watch_begins(DWORD state) {
  ULONGLONG now = monitor_clock();
  if (removal.removed) {
    write_with_duration(kEventWatchedBack, now - removal.at, NULL);
  } else if (failures.failing) {
    char checks[16];
    snprintf(checks, sizeof checks, "%lu", (unsigned long)failures.checks);
    write_with_duration(kEventWatchBegins, now - failures.since, checks);
  }
  removal = {};
  failures = {};
  // A healthy watch writes nothing else, so without this one the log could not tell
  // a machine that watches from one where nvxcheck never ran.
  if (announced) return;
  announced = true;
  char name[32];
  LPCSTR strings[2] = {NVX_VERSION, event_state_name(state, name, sizeof name)};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventWatching, 2, strings);
}

void record_released(const char* how) {
  if (removal.removed) return;
  removal = Removal{true, monitor_clock()};
  LPCSTR strings[1] = {how};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventWatchedRemoved, 1, strings);
}

void record_not_running(const SERVICE_STATUS& status) {
  ULONGLONG now = monitor_clock();
  if (outage.under_way) return;
  outage = {};
  outage.under_way = true;
  outage.status_found = status;
  outage.began = now;
}

void record_start_request(DWORD refusal) {
  // The outage's first request: its record says what was found and that a start was
  // asked for.
  if (outage.start_requests == 0) {
    char name[32], detail[720];
    not_running_detail(outage.status_found, detail, sizeof detail);
    if (outage.note[0] != '\0') {
      size_t used = strlen(detail);
      snprintf(detail + used, sizeof detail - used, " %s", outage.note);
    }
    LPCSTR strings[2] = {event_state_name(outage.status_found.dwCurrentState, name, sizeof name),
                         detail};
    // A crash or a service-specific error is what an alert keyed on the level must
    // see; a clean stop or a pending state is not.
    bool failed = outage.status_found.dwCurrentState == SERVICE_STOPPED &&
                  stop_code_is_failure(outage.status_found.dwWin32ExitCode);
    write_monitor_event(failed ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE,
                        kEventNotRunning, 2, strings);
  }
  ++outage.start_requests;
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
  snprintf(outage.note, sizeof outage.note, "%s", note);
}

void record_stuck(DWORD state, ULONGLONG ms) {
  if (!outage.under_way) return;
  outage.stuck_state = outage.stuck_ms == 0 || outage.stuck_state == state ? state : 0;
  outage.stuck_ms += ms;
}

void record_entry_gone() { outage = {}; }

void record_running() {
  ULONGLONG now = monitor_clock();
  if (!outage.under_way) return;
  char requests[16], length[96], stuck[160];
  snprintf(requests, sizeof requests, "%lu", (unsigned long)outage.start_requests);
  format_duration(now - outage.began, length, sizeof length);
  stuck[0] = '\0';
  if (outage.stuck_ms > 0) {
    char name[32], stuck_length[96];
    format_duration(outage.stuck_ms, stuck_length, sizeof stuck_length);
    snprintf(stuck, sizeof stuck, " Of that time it was stuck %s for %s.",
             outage.stuck_state != 0 ? event_state_name(outage.stuck_state, name, sizeof name)
                                     : "in pending states",
             stuck_length);
  }
  outage = {};
  LPCSTR strings[3] = {requests, length, stuck};
  write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventRunningAgain, 3, strings);
}
