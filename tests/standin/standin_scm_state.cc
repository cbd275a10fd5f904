// The service manager's side of an entry's life: its process's end, its state and
// status as they change and the notices they queue, the APCs that deliver them; and
// the test side of the service manager, which sets up entries and reads them back.
#include <algorithm>
#include <cstring>

#include "tests/standin/standin_internal.h"
#include "tests/standin/standin_scm_internal.h"

using namespace standin;

namespace standin {

// An entry in any other state gets a stopped status with ERROR_PROCESS_ABORTED, as for a process
// that died without reporting its stop. One that is stopped already keeps the exit codes it has;
// service_changed then only wakes the waiters and looks at the pending registrations once more.
// The removal check comes last because a marked entry may leave only once it is stopped.
void service_process_ended(const std::shared_ptr<Service>& service) {
  if (service->state != SERVICE_STOPPED) {
    set_service_status(service, SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0,
                                               ERROR_PROCESS_ABORTED, 0, 0, 0});
  } else {
    service_changed(service);
  }
  remove_if_deleted(service);
}

namespace {

// Goes through status_of, so the trace shows what a query at this moment would return. Callers
// must store the new state or status first, or the trace would show the old one.
void trace_status(const Service& service) {
  SERVICE_STATUS status = status_of(service);
  StandinTrace entry;
  entry.kind = StandinTraceKind::kStatus;
  entry.name = service.name;
  entry.state = status.dwCurrentState;
  entry.exit_code = status.dwWin32ExitCode;
  entry.accepted = status.dwControlsAccepted;
  entry.checkpoint = status.dwCheckPoint;
  entry.wait_hint = status.dwWaitHint;
  trace(entry);
}

}  // namespace

// Clearing `reported` ends the hold of a status given through set_service_status: accepted
// controls a test had set, for instance, no longer read back. Any state but stopped also marks the
// entry as started, which keeps it out of clock_moved's delayed starts for good.
void set_service_state(const std::shared_ptr<Service>& service, DWORD state) {
  if (state != SERVICE_STOPPED) service->ever_started = true;
  service->state = state;
  service->reported = false;
  trace_status(*service);
  service_changed(service);
}

// The counterpart of set_service_state for a status given in full: its codes, controls, checkpoint
// and wait hint read back as they are. `state` is copied out of it so that code reading only the
// state agrees with a query.
void set_service_status(const std::shared_ptr<Service>& service, const SERVICE_STATUS& status) {
  if (status.dwCurrentState != SERVICE_STOPPED) service->ever_started = true;
  service->reported = true;
  service->status = status;
  service->state = status.dwCurrentState;
  trace_status(*service);
  service_changed(service);
}

// Called after each change, and also when nothing may have changed, so it compares with
// `last_state` to tell whether a state was entered. `generation` numbers these entries into a
// state: a second report of the same state, say with a higher checkpoint, leaves it alone, so a
// handle already told of the state isn't told again.
void service_changed(const std::shared_ptr<Service>& service) {
  State& s = g();
  DWORD state = status_of(*service).dwCurrentState;
  bool entered = state != service->last_state;
  if (entered) {
    service->last_state = state;
    ++service->generation;
  }
  DWORD bit = state_bit(state);
  auto& pending = s.m.notifications;
  // No increment after queuing: queue_notification takes the registration out of `pending`, so the
  // next one is then at the same index. Stepping on would skip it.
  for (size_t i = 0; i < pending.size();) {
    const Notification& n = *pending[i];
    auto handle = s.m.sc_handles.find(n.handle);
    // Entering the state tells every registration waiting for it; one made while the
    // service is in it already is told unless its handle has been told of it.
    if (n.service == service && (n.mask & bit) && handle != s.m.sc_handles.end() &&
        (entered || handle->second.notified_generation != service->generation)) {
      // Marks the handle as told of this stay in the state. With generation 5, a handle at 4 is
      // told and moves to 5; a later registration on it for the same state waits until the state
      // is entered anew, at 6 or above. Two registrations on one handle are both told on entry,
      // since `entered` stays true for the whole loop.
      handle->second.notified_generation = service->generation;
      queue_notification(i, bit);
    } else {
      ++i;
    }
  }
  // Wakes the waiters even if no registration was queued, because some may wait for the state
  // itself.
  s.cv.notify_all();
}

// Drops both the registrations still pending and those queued as APCs, so nothing is left that
// would call back on this thread.
void drop_thread_notifications(std::thread::id thread) {
  drop_notifications_if(
      [thread](const std::shared_ptr<Notification>& n) { return n->thread == thread; });
}

bool apc_queued(std::thread::id thread) {
  for (const auto& apc : g().m.apcs) {
    if (apc->thread == thread) return true;
  }
  return false;
}

// Must be entered with the lock held and returns with it held, but releases it around each
// callback. Runs only the calling thread's APCs, in the order they were queued, and returns
// whether at least one ran.
bool run_queued_apcs(Lock& lk) {
  State& s = g();
  std::thread::id me = std::this_thread::get_id();
  bool ran = false;
  for (;;) {
    // Searches from the front on every round: the list may have changed while the lock was
    // released, so no iterator can be kept. An APC queued for this thread during a callback is
    // therefore run in this same call.
    auto it = std::find_if(s.m.apcs.begin(), s.m.apcs.end(),
                           [me](const std::shared_ptr<Notification>& n) { return n->thread == me; });
    if (it == s.m.apcs.end()) break;
    // This copy of the pointer keeps the registration alive after the erase. Erasing before the
    // callback also means that it can't be delivered a second time.
    std::shared_ptr<Notification> apc = *it;
    s.m.apcs.erase(it);
    // Written on the registering thread, just before its callback, as the platform's
    // APC fills the caller's record on that thread.
    PSERVICE_NOTIFYW notify = apc->notify;
    notify->dwNotificationStatus = apc->notification_status;
    notify->ServiceStatus = apc->status;
    notify->dwNotificationTriggered = apc->triggered;
    // Names go only with the notices of created and deleted services; these concern the state of
    // one service.
    notify->pszServiceNames = nullptr;
    // Read while the record is still known to be filled in for this notice; from the unlock on,
    // the callback may reuse the record for a new registration.
    PFN_SC_NOTIFY_CALLBACK callback = notify->pfnNotifyCallback;
    s.cv.notify_all();
    lk.unlock();
    callback(notify);
    lk.lock();
    ran = true;
  }
  return ran;
}

namespace {

// The service manager's delayed automatic start of `service`, with the outcome a
// StartServiceA of it would have (standin_set_start_outcome); one whose process
// would never connect is left as the failed start leaves it.
void start_delayed(const std::shared_ptr<Service>& service) {
  Machine& m = g().m;
  std::string key = lower(service->name);
  auto outcome = m.start_outcomes.find(key);
  if (outcome == m.start_outcomes.end()) {
    set_service_state(service, SERVICE_RUNNING);
    return;
  }
  // The entry stays stopped and unmarked as started, so a query still gives what it gave before
  // the attempt.
  if (outcome->second == kStandinStartTimesOut) return;
  DWORD exit_code = m.start_exit_codes[key];
  if (outcome->second == SERVICE_STOPPED && exit_code != ERROR_SUCCESS) {
    // Passing through start pending marks the entry as started and makes the stop that follows a
    // newly entered state. Going from stopped straight to stopped would leave `generation` as it
    // was, and a handle already told of the earlier stop would hear nothing of this one.
    set_service_state(service, SERVICE_START_PENDING);
    set_service_status(service, SERVICE_STATUS{service->config.service_type, SERVICE_STOPPED, 0,
                                               exit_code, 0, 0, 0});
    return;
  }
  set_service_state(service, outcome->second);
}

}  // namespace

// `before` is the clock's value ahead of the move, `m.now` the one after it. The starts are made
// by the one move that crosses the due time, however large the move is.
void clock_moved(unsigned long long before) {
  Machine& m = g().m;
  // On the virtual clock, which began tick_origin after the machine's start.
  long long due = static_cast<long long>(kStandinDelayedAutoStartMs) -
                  static_cast<long long>(m.tick_origin);
  // Due lies in the half-open range from `before`, excluded, to `now`, included. With a delay of
  // 120000 and an origin of 30000 it is 90000: a move from 89999 to 90000 makes the starts, the
  // next one doesn't. The arithmetic is signed because an origin beyond the delay gives a negative
  // due time, which counts as long past.
  if (due <= static_cast<long long>(before) || due > static_cast<long long>(m.now)) return;
  // A copy: a start may end a marked entry's life and change the list.
  std::vector<std::shared_ptr<Service>> services = m.services;
  for (const auto& service : services) {
    // Judged at the moment the time comes, so a change of start type before then counts.
    // `ever_started` excludes an entry that ran earlier and was stopped again.
    if (service->config.start_type != SERVICE_AUTO_START || !service->config2.delayed_auto_start ||
        service->state != SERVICE_STOPPED || service->marked_for_delete || service->ever_started ||
        service->program != nullptr) {
      continue;
    }
    start_delayed(service);
  }
}

}  // namespace standin

// --- Test side ------------------------------------------------------------------------

namespace {

// The code a platform that lacks a level of ChangeServiceConfig2A refuses it with.
DWORD refusal_of(StandinFailureActionsFlag support) {
  // Zero stands for a level the platform takes; any other value is the error the call is refused
  // with.
  DWORD refusal = 0;
  switch (support) {
    case StandinFailureActionsFlag::kTaken:
      refusal = 0;
      break;
    case StandinFailureActionsFlag::kRefusedAsByWine:
      refusal = ERROR_INVALID_PARAMETER;
      break;
    case StandinFailureActionsFlag::kRefusedBeforeVista:
      refusal = ERROR_INVALID_LEVEL;
      break;
  }
  return refusal;
}

}  // namespace

void standin_set_failure_actions_flag(StandinFailureActionsFlag support) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.failure_actions_flag_refusal = refusal_of(support);
}

void standin_set_required_privileges_level(StandinFailureActionsFlag support) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.required_privileges_refusal = refusal_of(support);
}

// For a name already present only the state changes: its configuration is kept and no creation is
// traced. An entry marked for deletion is left alone and the call returns false.
bool standin_add_service(const std::string& name, DWORD state) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  if (service != nullptr && service->marked_for_delete) return false;
  if (service == nullptr) {
    service = new_service(name);
    service->config.service_type = SERVICE_WIN32_OWN_PROCESS;
    service->config.start_type = SERVICE_DEMAND_START;
    service->config.error_control = SERVICE_ERROR_NORMAL;
    // The parts a creation would have been given as null pointers are recorded as null, so a test
    // can tell them from parts stated but empty.
    service->config.load_order_group_null = true;
    service->config.tag_null = true;
    service->config.dependencies_null = true;
    service->config.account_null = true;
    service->config.password_null = true;
    service->config.display_name = name;
    s.m.services.push_back(service);
    // Before the state is set, so that the trace shows the creation ahead of the entry's first
    // status.
    traced_creation(*service);
  }
  set_service_state(service, state);
  return true;
}

bool standin_service_exists(const std::string& name) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return find_service(name) != nullptr;
}

void standin_set_service_state(const std::string& name, DWORD state) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  if (service == nullptr) return;
  set_service_state(service, state);
  // A marked entry that this call stops may leave the list here; the local pointer keeps it valid
  // until the function returns.
  remove_if_deleted(service);
}

bool standin_report_status(const std::string& name, DWORD state, DWORD checkpoint,
                           DWORD wait_hint) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  if (service == nullptr) return false;
  // Running and paused accept stop and pause/continue, 1 | 2 = 3; the pending states and stopped
  // accept nothing.
  DWORD accepted = state == SERVICE_RUNNING || state == SERVICE_PAUSED
                       ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE
                       : 0;
  set_service_status(service, SERVICE_STATUS{service->config.service_type, state, accepted, 0,
                                             0, checkpoint, wait_hint});
  remove_if_deleted(service);
  return true;
}

bool standin_set_controls_accepted(const std::string& name, DWORD accepted) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  if (service == nullptr) return false;
  // Starts from the status as now queried and changes one field, so state and codes stay. The
  // result counts as reported and holds until the next change through set_service_state.
  SERVICE_STATUS status = status_of(*service);
  status.dwControlsAccepted = accepted;
  set_service_status(service, status);
  return true;
}

bool standin_stop_service(const std::string& name, DWORD win32_exit_code,
                          DWORD specific_exit_code) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  if (service == nullptr) return false;
  set_service_status(service, SERVICE_STATUS{service->config.service_type, SERVICE_STOPPED, 0,
                                             win32_exit_code, specific_exit_code, 0, 0});
  remove_if_deleted(service);
  return true;
}

bool standin_delete_service(const std::string& name) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  if (service == nullptr || service->marked_for_delete) return false;
  mark_for_delete(service);
  return true;
}

bool standin_service_marked_for_delete(const std::string& name) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  return service != nullptr && service->marked_for_delete;
}

// A registration is in one of the two lists at a time, so queuing it leaves the sum unchanged; it
// drops out just before its callback runs, or when it is cancelled.
int standin_pending_notifications() {
  return read_machine([](const Machine& m) {
    return static_cast<int>(m.notifications.size() + m.apcs.size());
  });
}

// 0 is no SERVICE_* state, so it tells a missing entry from a stopped one.
DWORD standin_service_state(const std::string& name) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  return service != nullptr ? service->state : 0;
}

StandinServiceConfig standin_service_config(const std::string& name) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  return service != nullptr ? service->config : StandinServiceConfig{};
}

StandinServiceConfig2 standin_service_config2(const std::string& name) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  return service != nullptr ? service->config2 : StandinServiceConfig2{};
}

bool standin_set_start_config(const std::string& name, DWORD start_type, BOOL delayed) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  if (service == nullptr) return false;
  service->config.start_type = start_type;
  service->config2.delayed_auto_start = delayed;
  return true;
}

// Kept by lower-case name rather than in the entry, so it may be set before the entry exists. Both
// maps are written together: a later call without an exit code of its own must not leave an
// earlier one in force.
void standin_set_start_outcome(const std::string& name, DWORD state_after_start,
                               DWORD exit_code) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.start_outcomes[lower(name)] = state_after_start;
  s.m.start_exit_codes[lower(name)] = exit_code;
}

void standin_set_connect_delay(const std::string& name, unsigned long long ms) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.connect_delays[lower(name)] = ms;
}

int standin_complete_notifications(const std::string& name, DWORD status) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  int completed = 0;
  auto& pending = s.m.notifications;
  for (size_t i = 0; i < pending.size();) {
    if (pending[i]->service != service) {
      ++i;
      continue;
    }
    // Set before queuing, which takes the registration out of `pending`. The 0 passed as triggered
    // says that no state caused the notice, and the handle isn't marked as told of the current
    // state.
    pending[i]->notification_status = status;
    queue_notification(i, 0);
    ++completed;
  }
  return completed;
}

void standin_set_scm_calls_run_apcs(bool run) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.scm_calls_run_apcs = run;
}

namespace {

void trace_shutdown(bool begins, unsigned long long timeout_ms) {
  StandinTrace entry;
  entry.kind = StandinTraceKind::kShutdown;
  entry.ok = begins;
  entry.wait_hint = static_cast<DWORD>(timeout_ms);
  trace(entry);
}

}  // namespace

void standin_set_shutting_down(bool shutting_down) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.shutting_down = shutting_down;
  // A deadline of 0 has passed at any clock value, so a shutdown set this way can't be called off.
  s.m.shutdown_call_off_until = 0;
  trace_shutdown(shutting_down, 0);
}

// A shutdown with a time-out (shutdown /t) can be called off (shutdown /a) until the
// time-out has passed. Whether the service manager answers start requests with
// ERROR_SHUTDOWN_IN_PROGRESS during that period is not documented
// (../shared/windows-facts.md, section 19: "`shutdown /a` calls off a shutdown only
// during its time-out period"); the stand-in answers so from the shutdown's
// beginning, the harder case for a watch, which must then take starts up again once
// the shutdown is called off.
void standin_begin_shutdown(unsigned long long timeout_ms) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.shutting_down = true;
  // With the clock at 1000 and a time-out of 30000 the deadline is 31000: calling off works at
  // 30999 and is refused at 31000.
  s.m.shutdown_call_off_until = s.m.now + timeout_ms;
  trace_shutdown(true, timeout_ms);
}

bool standin_call_off_shutdown() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (!s.m.shutting_down || s.m.now >= s.m.shutdown_call_off_until) return false;
  s.m.shutting_down = false;
  s.m.shutdown_call_off_until = 0;
  trace_shutdown(false, 0);
  return true;
}

void standin_set_manager_lost(bool lost) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.manager_lost = lost;
  StandinTrace entry;
  entry.kind = StandinTraceKind::kManager;
  entry.ok = lost;
  trace(entry);
}

bool standin_set_start_type(const std::string& name, DWORD start_type, bool delayed) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  if (service == nullptr) return false;
  service->config.start_type = start_type;
  // Delay has a meaning only for automatic starts, so asking for it with SERVICE_DEMAND_START
  // records false; the trace carries the value recorded, not the one asked for.
  service->delayed_auto_start = delayed && start_type == SERVICE_AUTO_START;
  StandinTrace entry;
  entry.kind = StandinTraceKind::kStartType;
  entry.name = service->name;
  entry.state = start_type;
  entry.ok = service->delayed_auto_start;
  trace(entry);
  return true;
}

int standin_start_requests(const std::string& name) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Looks up with find because operator[] would add a zero entry for each name merely asked about.
  auto it = s.m.start_requests.find(lower(name));
  return it == s.m.start_requests.end() ? 0 : it->second;
}

StandinServiceCalls standin_service_calls(const std::string& name) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.m.service_calls.find(lower(name));
  return it == s.m.service_calls.end() ? StandinServiceCalls{} : it->second;
}

int standin_open_sc_handles() {
  return read_machine([](const Machine& m) { return static_cast<int>(m.sc_handles.size()); });
}

DWORD standin_last_scm_access() {
  return read_machine([](const Machine& m) { return m.last_scm_access; });
}

DWORD standin_last_service_access() {
  return read_machine([](const Machine& m) { return m.last_service_access; });
}
