#include "monitor/stuck_pending.h"

#include <stdio.h>

#include "common/event_ids.h"
#include "monitor/monitor_clock.h"
#include "monitor/watch_events.h"

namespace {

bool in_episode = false;
DWORD episode_state = 0;
DWORD episode_checkpoint = 0;
ULONGLONG episode_began = 0;
bool told = false;

// How long the service manager waits by default for a started process to connect
// and report: until then it shows a status of its own for it (start pending,
// checkpoint 0, a wait hint of 2 seconds), and it gives up on its own once the time
// has passed.
const ULONGLONG kManagerStartTimeoutMs = 30000;

// How long an episode in `status` lasts before it is told of. Start pending with no
// checkpoint may be the service manager's placeholder for a process not yet
// connected, whose short hint says nothing of the service: it is told of only once it
// has lasted longer than the manager waits before it ends such a start itself. A
// service that reports checkpoints is held to its own hint.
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

void stuck_pending_begin() { in_episode = false; }

void stuck_pending_check(const SERVICE_STATUS& status) {
  if (!in_episode && !pending(status.dwCurrentState)) return;
  ULONGLONG now = monitor_clock();
  if (in_episode &&
      (status.dwCurrentState != episode_state || status.dwCheckPoint != episode_checkpoint)) {
    in_episode = false;
    if (told) record_stuck(episode_state, now - episode_began);
  }
  if (!pending(status.dwCurrentState)) return;
  if (!in_episode) {
    in_episode = true;
    episode_state = status.dwCurrentState;
    episode_checkpoint = status.dwCheckPoint;
    episode_began = now;
    told = false;
    return;
  }
  // Found so by the first check, it has lasted no time at all: a second one at the
  // least tells.
  if (!told && now - episode_began > stuck_after(status)) {
    told = true;
    tell(status, now - episode_began);
  }
}
