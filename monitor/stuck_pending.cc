#include "monitor/stuck_pending.h"

#include <stdio.h>

#include "common/event_ids.h"
#include "monitor/monitor_clock.h"
#include "monitor/event_bound.h"
#include "monitor/event_texts.h"
#include "monitor/watch_events.h"

namespace {

// One pending state with one checkpoint, from the first check that found it.
struct Episode {
  bool under_way = false;
  DWORD state = 0;
  DWORD checkpoint = 0;
  ULONGLONG began = 0;
  bool told = false;
};

Episode episode;

// How long a start pending at checkpoint 0 may last before it is told of. Until a
// started process connects and reports, the service manager shows a status of its own
// for it (start pending, checkpoint 0, a wait hint of 2 seconds), whose hint says
// nothing of the service. Microsoft gives no figure for how long the manager waits for
// the process: 30 seconds is the watch's own choice, two cycles, long enough that a
// process slow to connect is not told of as stuck.
const ULONGLONG kManagerStartTimeoutMs = 30000;

// How long an episode in `status` lasts before it is told of. Start pending with no
// checkpoint may be the service manager's placeholder for a process not yet
// connected, whose short hint says nothing of the service: it is told of only once it
// has lasted longer than kManagerStartTimeoutMs. A service that reports checkpoints is
// held to its own hint.
ULONGLONG stuck_after(const SERVICE_STATUS& status) {
  if (status.dwCurrentState == SERVICE_START_PENDING && status.dwCheckPoint == 0 &&
      status.dwWaitHint < kManagerStartTimeoutMs) {
    return kManagerStartTimeoutMs;
  }
  return status.dwWaitHint;
}

bool pending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

void tell(const SERVICE_STATUS& status, ULONGLONG length_ms) {
  char name[32], length[96], checkpoint[16], hint[16];
  format_duration(length_ms, length, sizeof length);
  snprintf(checkpoint, sizeof checkpoint, "%lu", (unsigned long)status.dwCheckPoint);
  snprintf(hint, sizeof hint, "%lu", (unsigned long)status.dwWaitHint);
  LPCSTR strings[4] = {event_state_name(status.dwCurrentState, name, sizeof name), length,
                       checkpoint, hint};
  write_monitor_event(EVENTLOG_WARNING_TYPE, kEventStuckPending, 4, strings);
}

}  // namespace

void stuck_pending_reset() { episode = {}; }

void stuck_pending_check(const SERVICE_STATUS& status) {
  if (!episode.under_way && !pending(status.dwCurrentState)) return;
  ULONGLONG now = monitor_clock();
  if (episode.under_way &&
      (status.dwCurrentState != episode.state || status.dwCheckPoint != episode.checkpoint)) {
    if (episode.told) record_stuck(episode.state, now - episode.began);
    episode = {};
  }
  if (!pending(status.dwCurrentState)) return;
  if (!episode.under_way) {
    episode = Episode{true, status.dwCurrentState, status.dwCheckPoint, now, false};
    return;
  }
  // Found so by the first check, it has lasted no time at all: a second one at the
  // least tells.
  if (!episode.told && now - episode.began > stuck_after(status)) {
    episode.told = true;
    tell(status, now - episode.began);
  }
}
