// A watched service that reports a pending state and never moves on: neither running
// nor stopped, it answers every start request with ERROR_SERVICE_ALREADY_RUNNING,
// which is no refusal, so only this record tells of it. The service manager's rule
// is that a pending service reports again within its wait hint, with a higher
// checkpoint or a new state; one that does not may be taken as failed. The monitor
// only tells: it sends no control and ends no process. Monitor thread only.
#ifndef NVXCHECK_MONITOR_STUCK_PENDING_H_
#define NVXCHECK_MONITOR_STUCK_PENDING_H_

#include "platform/win32_api.h"

// Starts afresh: no episode under way. Called by the monitor thread before its first
// check, and whenever the entry watched is gone or going.
void stuck_pending_reset();

// Every check whose status query went through gives its `status`, before the outage
// record hears of it. An episode is one pending state with one checkpoint, from the
// first check that found it; once it has lasted longer than the wait hint (for start
// pending at checkpoint 0, as the service manager shows a process not yet connected,
// whose hint is not the service's, longer than 30 seconds, the watch's own choice) and
// been found by at least two checks, one warning event tells of it. A new state or
// checkpoint ends the episode, and one that was told of adds its length to the
// outage's record. A running service with no episode under way costs nothing.
void stuck_pending_check(const SERVICE_STATUS& status);

#endif  // NVXCHECK_MONITOR_STUCK_PENDING_H_
