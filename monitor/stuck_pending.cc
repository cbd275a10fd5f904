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
  if (!told && now - episode_began > status.dwWaitHint) {
    told = true;
    tell(status, now - episode_began);
  }
}
