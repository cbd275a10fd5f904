// The promises, checked over the stand-in's record of one run, entry by entry. Each
// rule here is a sentence of the README or docs/operating.md (or a platform rule the
// record holds the process to), read from what the machine saw: the reports, the
// monitor's calls, the events, the entries' states. Nothing here knows how the watch
// decides.
#include "tests/explorer/explorer_check.h"

#include <algorithm>
#include <deque>

#include "common/names.h"

namespace explorer {

namespace {

// The numbers the guides give.
const unsigned long long kCycleMs = 15000;                   // "every 15 seconds"
const unsigned long long kInstallationBoundMs = 10 * 60000;  // "10 minutes at most"
const unsigned long long kHourMs = 3600000;
const size_t kEventsPerHour = 12;  // "at most 12 events an hour from its watch"
// A delayed automatic start comes about two minutes after the automatic ones; a
// stopped "Norvaxis" so set is not owed a start this soon after the machine's start.
const unsigned long long kDelayedWindowMs = 5 * 60000;

const DWORD kDisabledStart = 4;
const char kInstallerService[] = "msiserver";
const char kInstallerMutex[] = "Global\\_MSIExecute";

bool clean(DWORD exit_code) { return exit_code == 0 || exit_code == ERROR_SERVICE_NEVER_STARTED; }

bool watched(const std::string& name) { return name == kWatchedServiceName; }

}  // namespace

Checker::Checker(unsigned options, Verdict* verdict) : options_(options), verdict_(verdict) {
  notices_ = (options & kNoNotices) == 0;
}

void Checker::find(const std::string& promise, unsigned long long at, const std::string& detail) {
  for (const Finding& f : verdict_->findings) {
    if (f.promise == promise) return;
  }
  verdict_->findings.push_back({promise, at, detail});
}

void Checker::reach(const std::string& precondition) {
  verdict_->reached.insert("pre:" + precondition);
}

bool Checker::installing() const { return mutex_held_ && installer_busy_; }

// The stopped "Norvaxis" may run, but for the bounds that end with time.
bool Checker::may_run_but_bounds() const {
  return alive_ && host_state_ == SERVICE_RUNNING && !stopping_ && exists_ && !marked_ &&
         state_ == SERVICE_STOPPED && start_type_ != kDisabledStart && !shutting_ && !lost_ &&
         !start_under_way_;
}

// Until when a bound keeps it stopped (0: none).
unsigned long long Checker::bounds_end() const {
  unsigned long long end = 0;
  if (delayed_ && (options_ & kJustBooted)) end = std::max(end, kDelayedWindowMs);
  if (installing() && clean(exit_code_)) {
    end = std::max(end, std::max(stopped_at_, installation_began_) + kInstallationBoundMs + kCycleMs);
  }
  return end;
}

void Checker::tick(unsigned long long now) {
  if (!installing()) installation_seen_ = false;
  if (owed_ && now > owed_since_ + kCycleMs) {
    find("a stopped Norvaxis that may run is asked to start within a cycle", now,
         "stopped and free to run since " + std::to_string(owed_since_) + " ms, no start request by " +
             std::to_string(now) + " ms");
    owed_ = false;
  }
  if (at_once_ && now > at_once_by_) {
    find("one that stopped with an error is started at once where the spacing allows", now,
         "it stopped with an error at " + std::to_string(failed_at_) + " ms; the spacing allowed a start at " +
             std::to_string(at_once_by_) + " ms");
    at_once_ = false;
  }
  if (report_pending_ && alive_ && now > report_at_ + report_hint_) {
    find("stop pending is reported again within its wait hint", now,
         "a pending report at " + std::to_string(report_at_) + " ms with a hint of " +
             std::to_string(report_hint_) + " ms, and nothing since");
    report_pending_ = false;
  }
  // What was owed, and since when: the later of the last change that freed it and the
  // end of any bound that held it.
  bool free_now = may_run_but_bounds() && now >= bounds_end();
  if (free_now && !owed_) {
    owed_ = true;
    owed_since_ = std::max(freed_at_, bounds_end());
  } else if (!free_now) {
    owed_ = false;
    at_once_ = false;
  }
  if (may_run_but_bounds() && installing() && clean(exit_code_)) {
    reach("a clean stop during an installation");
    if (now >= bounds_end()) reach("an installation longer than its bound");
  }
}

void Checker::changed(unsigned long long at) {
  freed_at_ = at;
  owed_ = false;
}

void Checker::start_request(const StandinTrace& e) {
  // "While it is paused or stopped it does nothing." A stop is told once its handler
  // has returned, a pause once it is reported; either could be seen once the monitor
  // has gone on from a call since: begun one that reads or changes anything, or had
  // one return. A start it decided on before, and only read the clock since, was
  // decided before.
  if (stop_seen_) {
    find("no start request begins after stop could be seen", e.at,
         "StartServiceA began at " + std::to_string(e.at) + " ms, after the stop's handler returned");
  }
  if (pause_seen_ && paused_ && !waits_fail_) {
    find("no start request begins after pause could be seen", e.at,
         "StartServiceA began at " + std::to_string(e.at) + " ms, while nvxcheck was paused");
  }
  // "Start requests are at least 15 seconds apart."
  if (started_ && e.at < last_start_ + kCycleMs) {
    find("start requests at least 15 s apart", e.at,
         "StartServiceA at " + std::to_string(last_start_) + " and " + std::to_string(e.at) + " ms");
  }
  if (at_once_ && at_once_by_ > failed_at_) reach("a failure within a cycle of a start request");
  // "It leaves alone a Norvaxis stopped cleanly while Windows Installer runs an
  // installation (10 minutes at most)"; not one whose own start was refused.
  if (installing() && installation_seen_ && exists_ && state_ == SERVICE_STOPPED &&
      clean(exit_code_) &&
      !start_refused_ && e.at < std::max(stopped_at_, installation_began_) + kInstallationBoundMs) {
    find("a clean stop during an installation waits for it, 10 minutes at most", e.at,
         "StartServiceA at " + std::to_string(e.at) + " ms; stopped cleanly at " +
             std::to_string(stopped_at_) + " ms, an installation running since " +
             std::to_string(installation_began_) + " ms");
  }
  started_ = true;
  last_start_ = e.at;
  start_under_way_ = true;
  owed_ = false;
  at_once_ = false;
}

void Checker::event(const StandinTrace& e) {
  if (!e.by_monitor) return;
  // "at most 12 events an hour from its watch"
  event_times_.push_back(e.at);
  while (!event_times_.empty() && event_times_.front() + kHourMs <= e.at) event_times_.pop_front();
  if (event_times_.size() >= kEventsPerHour || e.id == 5) reach("the hourly bound reached");
  if (event_times_.size() > kEventsPerHour) {
    find("no event beyond the hourly bound", e.at,
         std::to_string(event_times_.size()) + " events of the watch within the hour up to " +
             std::to_string(e.at) + " ms");
  }
  switch (e.id) {
    case 2:
      // An outage runs from the check that finds it not running to the next that finds
      // it running, or to its entry's removal or absence.
      if (outage_told_) {
        find("no outage told twice", e.at,
             "event 2 at " + std::to_string(e.at) + " ms, and at " + std::to_string(outage_at_) +
                 " ms, with no running, removal or new entry between");
      }
      if (outages_++ > 0) reach("a second outage");
      outage_told_ = true;
      outage_at_ = e.at;
      break;
    case 4:
      outage_told_ = false;
      break;
    case 7:
      // "IDs 7 and 8 once per deletion and return."
      outage_told_ = false;
      reach("a deletion told");
      if (marks_told_ >= marks_.size()) {
        find("IDs 7 and 8 once per deletion", e.at,
             "event 7 at " + std::to_string(e.at) + " ms for a deletion already told");
      } else {
        told_mark_ = marks_told_++;
        removal_told_ = true;
      }
      break;
    case 8:
      if (!removal_told_) {
        find("IDs 7 and 8 once per deletion", e.at,
             "event 8 at " + std::to_string(e.at) + " ms with no event 7 before it");
      } else if (creations_.empty() || creations_.back() < marks_[told_mark_]) {
        find("IDs 7 and 8 once per deletion", e.at,
             "event 8 at " + std::to_string(e.at) + " ms, and no new entry since the deletion at " +
                 std::to_string(marks_[told_mark_]) + " ms");
      }
      removal_told_ = false;
      break;
    default:
      break;
  }
}

void Checker::entry(const StandinTrace& e) {
  tick(e.at);
  switch (e.kind) {
    case StandinTraceKind::kCall:
      if (waits_back_ && e.call == "WaitForSingleObjectEx") waits_fail_ = waits_back_ = false;
      if (e.call == "StartServiceA" && alive_) {
        start_request(e);
      } else if (e.call != "GetTickCount" && e.call != "GetLastError" && e.call != "SetLastError") {
        stop_seen_ = stop_seen_ || stop_told_;
        pause_seen_ = pause_seen_ || paused_;
        installation_seen_ = installation_seen_ || installing();
      }
      break;
    case StandinTraceKind::kCallEnds:
      stop_seen_ = stop_seen_ || stop_told_;
      pause_seen_ = pause_seen_ || paused_;
      if (e.call == "StartServiceA" && watched(e.name)) {
        start_under_way_ = false;
        start_refused_ = !e.ok && e.error != ERROR_SERVICE_ALREADY_RUNNING;
        changed(e.at);
      }
      if (e.call == "NotifyServiceStatusChangeW" && watched(e.name) && e.ok) {
        unregistered_since_loss_ = false;
      }
      if (e.call == "QueryServiceStatus" && watched(e.name) && e.ok && e.state == SERVICE_RUNNING) {
        outage_told_ = false;
      }
      if (e.call == "OpenServiceA" && watched(e.name) && !e.ok &&
          e.error == ERROR_SERVICE_DOES_NOT_EXIST) {
        outage_told_ = false;
      }
      break;
    case StandinTraceKind::kReport:
      if (report_pending_ && (e.state != report_state_ || e.checkpoint > report_checkpoint_)) {
        report_pending_ = false;
      }
      if (e.state == SERVICE_STOP_PENDING) {
        if (!stopping_) {
          reach("nvxcheck stopped while it watches");
          if (state_ == SERVICE_STOPPED) reach("a stop while Norvaxis is stopped");
          if (start_under_way_) reach("a stop while a start request is under way");
        }
        stopping_ = true;
        report_pending_ = true;
        report_at_ = e.at;
        report_hint_ = e.wait_hint;
        report_state_ = e.state;
        report_checkpoint_ = e.checkpoint;
      }
      if (e.state == SERVICE_PAUSED) {
        reach("nvxcheck paused");
        if (state_ == SERVICE_STOPPED) reach("a pause while Norvaxis is stopped");
        if (!paused_) pause_seen_ = false;
        paused_ = true;
      }
      if (e.state == SERVICE_RUNNING) {
        if (paused_ || host_state_ != SERVICE_RUNNING) changed(e.at);
        paused_ = false;
      }
      if (e.state == SERVICE_STOPPED) {
        report_pending_ = false;
        // "stopped is reported only once a start request under way has returned"
        if (start_under_way_) {
          find("stopped is reported only once a start request under way has returned", e.at,
               "stopped reported at " + std::to_string(e.at) +
                   " ms while the monitor's StartServiceA had not returned");
        }
      }
      host_state_ = e.state;
      break;
    case StandinTraceKind::kEvent:
      event(e);
      break;
    case StandinTraceKind::kCreated:
      if (watched(e.name)) {
        exists_ = true;
        marked_ = false;
        state_ = SERVICE_STOPPED;
        exit_code_ = ERROR_SERVICE_NEVER_STARTED;
        stopped_at_ = e.at;
        start_refused_ = false;
        outage_told_ = false;
        creations_.push_back(e.at);
        changed(e.at);
      }
      break;
    case StandinTraceKind::kMarked:
      if (watched(e.name)) {
        marked_ = true;
        marks_.push_back(e.at);
        changed(e.at);
      }
      break;
    case StandinTraceKind::kRemoved:
      if (watched(e.name)) {
        exists_ = false;
        changed(e.at);
      }
      break;
    case StandinTraceKind::kStatus:
      if (watched(e.name)) {
        bool was_running = state_ == SERVICE_RUNNING;
        if (e.state == SERVICE_RUNNING) start_refused_ = false;
        if (e.state == SERVICE_STOPPED && state_ != SERVICE_STOPPED) stopped_at_ = e.at;
        if (e.state != state_ || e.exit_code != exit_code_) changed(e.at);
        state_ = e.state;
        exit_code_ = e.exit_code;
        tick(e.at);
        // "A Norvaxis that stops with an error is started again at once where Windows
        // tells of stops, ... Start requests are at least 15 seconds apart."
        // A notice runs only in an alertable wait, which the platform may refuse, and
        // comes only of a registration made since the service manager was last lost.
        if (was_running && e.state == SERVICE_STOPPED && !clean(e.exit_code) && notices_ && owed_ &&
            !waits_fail_ && !unregistered_since_loss_) {
          reach("a failure while watched");
          at_once_ = true;
          failed_at_ = e.at;
          at_once_by_ = std::max(e.at, started_ ? last_start_ + kCycleMs : e.at);
        }
      } else if (e.name == kInstallerService) {
        bool busy = e.state == SERVICE_RUNNING && e.accepted == SERVICE_ACCEPT_SHUTDOWN;
        if (busy && !installer_busy_) installation_began_ = e.at;
        if (busy != installer_busy_) changed(e.at);
        installer_busy_ = busy;
      }
      break;
    case StandinTraceKind::kStartType:
      if (watched(e.name)) {
        start_type_ = e.state;
        delayed_ = e.ok;
        changed(e.at);
      }
      break;
    case StandinTraceKind::kMutex:
      if (e.name == kInstallerMutex) {
        if (e.ok && !mutex_held_) installation_began_ = std::max(installation_began_, e.at);
        mutex_held_ = e.ok;
        changed(e.at);
      }
      break;
    case StandinTraceKind::kShutdown:
      if (!e.ok && shutting_) reach("a shutdown called off");
      shutting_ = e.ok;
      changed(e.at);
      break;
    case StandinTraceKind::kManager:
      if (!e.ok && lost_) reach("the service manager back");
      lost_ = e.ok;
      unregistered_since_loss_ = unregistered_since_loss_ || e.ok;
      changed(e.at);
      break;
    case StandinTraceKind::kProcessStarts:
      alive_ = true;
      host_state_ = 0;
      stopping_ = paused_ = stop_told_ = stop_seen_ = pause_seen_ = false;
      started_ = false;
      start_under_way_ = false;
      report_pending_ = false;
      event_times_.clear();
      outage_told_ = false;
      outages_ = 0;
      removal_told_ = false;
      // A deletion still standing is the new process's to tell.
      marks_told_ = marks_.size() - (marked_ ? 1 : 0);
      changed(e.at);
      break;
    case StandinTraceKind::kProcessEnds:
      reach("nvxcheck ended");
      // "no notice or handle outlives the monitor"
      if (e.checkpoint > 0 || e.wait_hint > 0) {
        find("no notice or handle outlives the monitor", e.at,
             "the process ended at " + std::to_string(e.at) + " ms holding " +
                 std::to_string(e.checkpoint) + " service-manager handles and " +
                 std::to_string(e.wait_hint) + " registrations");
      }
      alive_ = false;
      start_under_way_ = false;
      changed(e.at);
      break;
    case StandinTraceKind::kCallMissing:
      if (e.name == "NotifyServiceStatusChangeW") notices_ = !e.ok;
      break;
    case StandinTraceKind::kBufferReused:
      find("a registration's buffer is its own until its callback has run", e.at,
           "NotifyServiceStatusChangeW at " + std::to_string(e.at) +
               " ms was given a buffer that a registration still pending or queued holds");
      break;
    case StandinTraceKind::kCallFails:
      if (e.name == "WaitForSingleObjectEx") {
        waits_back_ = !e.ok && waits_fail_;
        waits_fail_ = e.ok || waits_back_;
      }
      break;
    case StandinTraceKind::kControl:
      // A continue on its way lets the monitor go on before its report is made.
      if (e.state == SERVICE_CONTROL_CONTINUE && !e.ok) paused_ = false;
      if (e.state == SERVICE_CONTROL_STOP && e.ok && alive_) stop_told_ = true;
      break;
    case StandinTraceKind::kCreateRefused:
      break;
  }
  tick(e.at);
}

void Checker::end(unsigned long long now) { tick(now); }

}  // namespace explorer
