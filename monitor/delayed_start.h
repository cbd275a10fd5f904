// A watched service set to Automatic (Delayed Start) is the service manager's to
// start after a boot: it starts such a service after the other automatic ones, about
// two minutes later, and a start request before then starts it at once instead,
// which undoes the administrator's setting. So a check that finds it stopped, not
// started since the machine started, within kDelayedStartBoundMs of that start,
// leaves it to the service manager; past the bound it is started as any other.
// The rule makes no platform call: the caller gives it the time since the machine
// started and a way to read the entry's configuration. Monitor thread only.
#ifndef NVXCHECK_MONITOR_DELAYED_START_H_
#define NVXCHECK_MONITOR_DELAYED_START_H_

#include "monitor/watch_world_config.h"
#include "platform/win32_api.h"

// How long after the machine's start (GetTickCount) the rule holds. The service
// manager starts a delayed service once the other automatic ones have started, plus
// about two minutes, one service at a time; nothing guarantees the moment. Five
// minutes leave three for a slow boot and for the delayed services queued before it;
// a delayed start that never comes costs at most that long without the service.
// GetTickCount wraps after 49.7 days; a check past the bound ends the rule for the
// entry, so only an entry first found in the minutes after a wrap is left alone, and
// no longer than the bound.
const DWORD kDelayedStartBoundMs = 5 * 60 * 1000;

// Reads the watched entry's configuration into `config`; false when it could not.
// `context` is the caller's, passed on as it was given.
typedef bool (*StartConfigReader)(void* context, StartConfig* config);

// What the rule keeps of one watched entry. Reset by assigning {} when the monitor
// begins and whenever the entry watched is gone or going.
struct DelayedStart {
  // A check came at or past the bound: the rule holds no more, and the configuration
  // is not read again.
  bool past_bound;
  // The last check the rule was asked about left the service alone; the first of
  // those came at `waited_from` after the machine's start.
  bool waiting;
  DWORD waited_from;
  // The last check ended such a wait with the service still not started: at the
  // bound (`ran_out`), or because the entry was found set otherwise or its
  // configuration could not be read.
  bool wait_ended;
  bool ran_out;
};

// A check found the watched service, not running, in `status`, `uptime_ms` after the
// machine's start. True when the check leaves it to the service manager: it is
// stopped with ERROR_SERVICE_NEVER_STARTED (no start since boot: once it has run,
// nothing of the service manager's is to come), the bound has not passed, and `read`
// gives an automatic start with a delay. `read` is called only for such a service
// before the bound. A failed read, like any other answer, gives false: the service
// is started as always.
bool delayed_start_leaves_alone(DelayedStart* rule, DWORD uptime_ms,
                                const SERVICE_STATUS& status, StartConfigReader read,
                                void* context);

// After a check the rule did not leave alone, once the outage it opens is recorded:
// when that check ended a wait, the outage's not-running event says that the service
// was left to the service manager, for how long and why no longer
// (record_outage_note); nothing otherwise.
void delayed_start_tell(const DelayedStart& rule);

#endif  // NVXCHECK_MONITOR_DELAYED_START_H_
