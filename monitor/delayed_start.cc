#include "monitor/delayed_start.h"

#include <stdio.h>

#include "monitor/event_texts.h"
#include "monitor/watch_events.h"

bool delayed_start_leaves_alone(DelayedStart* rule, DWORD uptime_ms,
                                const SERVICE_STATUS& status, StartConfigReader read,
                                void* context) {
  bool was_waiting = rule->waiting;
  rule->waiting = false;
  rule->wait_ended = false;
  if (rule->past_bound) return false;
  // Started since boot, by the service manager or anyone: nothing more is to come
  // from the delayed start, and a wait could only keep a failed service down.
  bool never_started = status.dwCurrentState == SERVICE_STOPPED &&
                       status.dwWin32ExitCode == ERROR_SERVICE_NEVER_STARTED;
  if (uptime_ms >= kDelayedStartBoundMs) {
    rule->past_bound = true;
    rule->wait_ended = was_waiting && never_started;
    rule->ran_out = true;
    return false;
  }
  if (!never_started) return false;
  StartConfig config;
  if (!read(context, &config) || config.start_type != SERVICE_AUTO_START || !config.delayed) {
    rule->wait_ended = was_waiting;
    rule->ran_out = false;
    return false;
  }
  if (!was_waiting) rule->waited_from = uptime_ms;
  rule->waiting = true;
  return true;
}

void delayed_start_tell(const DelayedStart& rule) {
  if (!rule.wait_ended) return;
  // The length told is the rule's, up to the bound, however late the check after it.
  char length[64], bound[64], note[448];
  if (rule.ran_out) {
    format_duration(kDelayedStartBoundMs - rule.waited_from, length, sizeof length);
    format_duration(kDelayedStartBoundMs, bound, sizeof bound);
    snprintf(note, sizeof note,
             "It is set to start automatically with a delay, which the service manager does "
             "after the other automatic services: Norvaxis Check left its start to the service "
             "manager for %s, until %s after the system started, and it had not been started "
             "by then.",
             length, bound);
  } else {
    snprintf(note, sizeof note, "%s",
             "Norvaxis Check had left its start to the service manager, as it was set to start "
             "automatically with a delay; this check found it set otherwise, or could not read "
             "its setting.");
  }
  record_outage_note(note);
}
