#include "monitor/watch_check.h"

#include <stdio.h>

#include "common/names.h"
#include "monitor/delayed_start.h"
#include "monitor/event_bound.h"
#include "monitor/failed_query_report.h"
#include "monitor/installer_wait.h"
#include "monitor/monitor_clock.h"
#include "monitor/start_gate.h"
#include "monitor/state_names.h"
#include "monitor/stop_notice.h"
#include "monitor/stuck_pending.h"
#include "monitor/watch_events.h"
#include "monitor/watch_world.h"
#include "monitor/watch_world_config.h"

namespace {

// The connection to the watched service, opened at a check and again at any check
// after it was lost, released or let go.
struct Connection {
  SC_HANDLE scm = NULL;
  SC_HANDLE service = NULL;
};

// What the watch knows of the entry it watches.
struct Entry {
  // record_watch_begins has been told of the handle now open.
  bool watch_begun = false;
  // The handle was released since the watch last began: a handle opened now may lead
  // to the same entry, still marked, so the watch begins only once something of it
  // other than the deletion mark has answered.
  bool released = false;
};

// When the last start request was made, on the monitor's clock.
struct Spacing {
  bool started_before = false;
  ULONGLONG last_start = 0;
};

Connection connection;
Entry entry;
Spacing spacing;
// The service manager's delayed automatic start after a boot, left to it: the
// entry's, so it goes with the entry.
DelayedStart delayed_start;

const char kToldOfDeletion[] = "the service manager gave notice of its deletion";

void print_line(const char* format, const char* argument) {
  printf(format, argument);
  fflush(stdout);
}

void close_service() {
  if (connection.service == NULL) return;
  stop_notice_forget();
  world_close(connection.service);
  connection.service = NULL;
}

void close_all() {
  close_service();
  world_close(connection.scm);
  connection.scm = NULL;
}

// RPC_S_CALL_FAILED and RPC_S_CALL_FAILED_DNE: a call the service manager did not
// complete.
const DWORD kRpcCallFailed = 1726;
const DWORD kRpcCallFailedDne = 1727;

// Errors after which the handles lead nowhere: the service manager went away (and
// perhaps came back).
bool manager_lost(DWORD code) {
  return code == ERROR_INVALID_HANDLE || code == RPC_S_SERVER_UNAVAILABLE ||
         code == kRpcCallFailed || code == kRpcCallFailedDne;
}

// The entry that the handle led to is gone or going: its outage, its wait for an
// installation and its pending episode end with it, told by nothing more than its
// removal or absence, and whatever entry is found next begins its own. An installer
// that removes "Norvaxis" during a wait and creates it anew much later would
// otherwise meet the old wait run out, and its new entry started mid-install.
void entry_ends() {
  record_entry_gone();
  installer_wait_reset();
  stuck_pending_reset();
  delayed_start = {};
}

// Closes the handle to a watched service marked for deletion, so that the service
// manager can remove it; the next checks look it up by name. Met again before the
// watch has begun anew, the mark is the same entry's, still there while another
// holds a handle to it or while it runs: the outage such a check opened ends, and its
// release is not told of again.
void release(const char* how) {
  close_service();
  if (entry.released) {
    record_entry_gone();
  } else {
    entry_ends();
  }
  entry.released = true;
  record_released(how);
}

void watch_begins(DWORD state) {
  if (entry.watch_begun) return;
  record_watch_begins(state);
  entry.watch_begun = true;
  entry.released = false;
}

// Each failure's line is printed the first time it is met since the watch began.
void failed(const char* call, DWORD code, const char* line) {
  if (record_set_up_failure(call, code)) print_line("%s", line);
}

// Opens what is not open. False when the watched service could not be opened.
bool connect() {
  if (connection.scm == NULL) {
    DWORD code = world_connect(&connection.scm);
    if (code != ERROR_SUCCESS) {
      failed("OpenSCManager", code, "\n Could not connect to Service Manager\n");
      return false;
    }
  }
  if (connection.service == NULL) {
    DWORD code = world_open(connection.scm, kWatchedServiceName, &connection.service);
    if (code != ERROR_SUCCESS) {
      if (manager_lost(code)) close_all();
      if (code == ERROR_SERVICE_DOES_NOT_EXIST) entry_ends();
      failed("OpenService", code, "\n Could not connect to Norvaxis Service \n");
      return false;
    }
    entry.watch_begun = false;
  }
  return true;
}

// The line and the start request of a check that found the service not running.
// False when no start request was made (paused or ending since the check began, or
// the system shutting down) or its answer released the handle.
bool request_start() {
  // Decided with pause and stop under one lock: once either could be seen, no start
  // request begins, and one under way holds their report until it has returned.
  if (!start_gate_begin_start()) return false;
  print_line("%s", "\n\t Norvaxis is NOT currently running.  Starting the Service.\n");
  spacing = Spacing{true, monitor_clock()};
  DWORD refusal = world_start(connection.service);
  start_gate_start_returned();
  if (refusal == ERROR_SHUTDOWN_IN_PROGRESS) {
    // Windows shuts down, and a stop then is no outage and the refusal no fault: it
    // would otherwise be logged at every restart of the machine. But a shutdown with
    // a time-out can still be called off (shutdown /a), and no page says when the
    // service manager stops giving this answer: the next check asks again.
    return false;
  }
  if (refusal == ERROR_SERVICE_MARKED_FOR_DELETE) {
    // Met again on an entry already released, the mark is the old entry's, whose
    // record ended with its release.
    if (!entry.released) record_start_request(refusal);
    release("a start request was answered with error 1072");
    return false;
  }
  record_start_request(refusal);
  return true;
}

// The delayed-start rule's reader, over the seam: a read that fails reads as none.
bool read_start_config(void* service, StartConfig* config) {
  return world_read_start_config(static_cast<SC_HANDLE>(service), config) == ERROR_SUCCESS;
}

// Asks for the next notice. False when the registration met the deletion mark, which
// releases the handle, or a service manager out of reach, which said nothing of the
// entry: neither tells that an entry found since a release is another.
bool ask_notice() {
  Registration registration = stop_notice_register(connection.service);
  if (registration == kRegistrationUnheard) return false;
  if (registration != kRegistrationMarked) return true;
  release(kToldOfDeletion);
  return false;
}

void check() {
  if (!connect()) return;
  SERVICE_STATUS status;
  DWORD code = world_query(connection.service, &status);
  if (code != ERROR_SUCCESS) {
    if (code == ERROR_SERVICE_MARKED_FOR_DELETE) {
      release("a status query was answered with error 1072");
      return;
    }
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) {
      close_service();
      entry_ends();
    } else if (manager_lost(code)) {
      close_all();
    } else {
      SetLastError(code);
      show_last_error();
      return;
    }
    failed("QueryServiceStatus", code, "\n Could not connect to Norvaxis Service \n");
    return;
  }
  // An entry found since a release may be the marked one still, which opens and
  // answers its status query as any other: it is watched once a start request or a
  // registration of it has answered something other than the mark.
  if (!entry.released) watch_begins(status.dwCurrentState);
  stuck_pending_check(status);
  if (status.dwCurrentState == SERVICE_RUNNING) {
    print_line("\n\tNorvaxis: %s\n", service_state_name(SERVICE_RUNNING));
    record_running();
    installer_wait_reset();
  } else {
    // A delayed automatic start after a boot is the service manager's: no outage yet.
    bool left = delayed_start_leaves_alone(&delayed_start, world_ms_since_boot(), status,
                                           read_start_config, connection.service);
    if (!left) {
      record_not_running(status);
      delayed_start_tell(delayed_start);
    }
    // A clean stop during an installation waits for it; the notice asked for below
    // still brings a stop with an error to a check at once. A service never started
    // since boot waits too, even after a start of the monitor's own was refused: a
    // start that fails before the process connects may leave it so, but the watch
    // holds no handle between checks, and an entry that an upgrade deleted and created
    // anew since, unseen, is never started as well; no call tells the two apart by
    // name, and a start during the installation is the worse mistake of the two.
    bool waits = left || installer_wait_holds(connection.scm, status);
    if (!waits && !request_start()) return;
    // Left stopped, an entry found since a release may still be the marked one, held
    // by another program: a registration that goes through says nothing of that.
    if (waits && entry.released) {
      ask_notice();
      return;
    }
  }
  if (ask_notice()) watch_begins(status.dwCurrentState);
}

// A handle held with no registration pending for its deletion keeps a deleted entry
// there, marked, unseen: CreateService of the name fails with 1072 meanwhile (an
// installer's 1923). Where notices are not to be had, the handle goes after each check.
void let_go_unless_told() {
  if (!stop_notice_pending()) close_service();
}

}  // namespace

void watch_reset() {
  monitor_clock_begin();
  event_bound_reset();
  watch_events_reset();
  stop_notice_begin();
  installer_wait_reset();
  stuck_pending_reset();
  connection = {};
  entry = {};
  spacing = {};
  delayed_start = {};
}

void watch_check() {
  check();
  let_go_unless_told();
}

bool watch_take_notices() {
  StopNotice notice;
  bool check_early = false;
  while (stop_notice_take(&notice)) {
    switch (notice) {
      case kNoticeMarkedForDelete:
        if (connection.service != NULL) release(kToldOfDeletion);
        break;
      case kNoticeClientLagging:
        // The manager asks for a new connection and a new handle through it; the next
        // check opens both and asks again.
        close_all();
        break;
      case kNoticeStoppedWithError:
        check_early = true;
        break;
      case kNoticeStoppedCleanly:
      case kNoticeNothingSaid:
        // Stopped on purpose, perhaps by an uninstaller that deletes the entry next,
        // or a registration spent on nothing: either way none is pending now, and the
        // handle goes below. The next check looks the service up by name.
        break;
    }
  }
  let_go_unless_told();
  return check_early;
}

bool watch_last_start(ULONGLONG* at) {
  *at = spacing.last_start;
  return spacing.started_before;
}

void watch_close() { close_all(); }
