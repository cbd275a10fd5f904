// The service process's side of the service manager: the dispatcher that runs the
// service main and delivers controls, the status reports, and the process's main
// thread that a test starts.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tests/standin/standin_internal.h"

using namespace standin;

namespace {

// Storage for an argv that the product may keep pointers into for the thread's life.
struct Args {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  explicit Args(std::vector<std::string> s) : strings(std::move(s)) {
    for (std::string& text : strings) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
  }
};

// Values the product never names but the platform uses.
constexpr DWORD kServiceInteractiveProcess = 0x100;
constexpr DWORD kServiceDriverTypes = 0x0F;
// Every SERVICE_ACCEPT_ flag the platform documents.
constexpr DWORD kDocumentedAccepts = 0x6FFF;
constexpr DWORD kServiceControlShutdown = 5;
constexpr DWORD kServiceControlParamChange = 6;
constexpr DWORD kServiceControlNetBindDisable = 10;
constexpr DWORD kServiceAcceptParamChange = 0x8;
constexpr DWORD kServiceAcceptNetBindChange = 0x10;

// What SetServiceStatus takes: a known state, a Win32 service's type and no accepted
// control the platform does not know. A checkpoint or wait hint outside a pending
// state is only "not valid" to the platform, which does not refuse it.
bool valid_record(const SERVICE_STATUS& status) {
  DWORD process_type = status.dwServiceType & ~kServiceInteractiveProcess;
  return status.dwCurrentState >= SERVICE_STOPPED && status.dwCurrentState <= SERVICE_PAUSED &&
         (process_type & SERVICE_WIN32) != 0 && (process_type & kServiceDriverTypes) == 0 &&
         (status.dwControlsAccepted & ~kDocumentedAccepts) == 0;
}

// The service manager's answer to a control before it reaches the service: 0 to
// deliver it, or the refusal that ControlService gives.
DWORD control_refusal(const Dispatcher& d, DWORD control) {
  bool user_defined = control >= 128 && control <= 255;
  if (!user_defined && (control == 0 || control == kServiceControlShutdown ||
                        control > kServiceControlNetBindDisable)) {
    return ERROR_INVALID_PARAMETER;
  }
  DWORD state = d.scm.dwCurrentState;
  if (!d.active || state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (state == SERVICE_STOP_PENDING ||
      (state == SERVICE_START_PENDING && control != SERVICE_CONTROL_STOP)) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  DWORD needed = 0;
  if (control == SERVICE_CONTROL_STOP) needed = SERVICE_ACCEPT_STOP;
  if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) {
    needed = SERVICE_ACCEPT_PAUSE_CONTINUE;
  }
  if (control == kServiceControlParamChange) needed = kServiceAcceptParamChange;
  if (control > kServiceControlParamChange && control <= kServiceControlNetBindDisable) {
    needed = kServiceAcceptNetBindChange;
  }
  return (d.scm.dwControlsAccepted & needed) != needed ? ERROR_INVALID_SERVICE_CONTROL : 0;
}

// Starts the process's main thread running entry(args); called with the mutex held.
// Its return ends the process with its result as the status, as returning from main
// does.
void spawn_main(int (*entry)(int, char**), const std::vector<std::string>& args) {
  State& s = g();
  auto argv = std::make_shared<Args>(args);
  std::shared_ptr<ThreadRec> rec = spawn(
      "main thread",
      [entry, argv] {
        int status = entry(static_cast<int>(argv->strings.size()), argv->pointers.data());
        State& st = g();
        Lock inner(st.mu);
        end_process(inner, status);
      },
      false);
  if (rec == nullptr) {
    std::fprintf(stderr, "the stand-in could not start a process's main thread\n");
    std::abort();
  }
  s.m.main_thread = rec;
  s.m.process_ended = false;
  ++s.m.process_number;
  StandinTrace starts;
  starts.kind = StandinTraceKind::kProcessStarts;
  trace(starts);
  s.m.service_main_started = false;
}

}  // namespace

namespace standin {

bool start_service_process(Lock& lk, const std::shared_ptr<Service>& service) {
  State& s = g();
  // One simulated process at a time: one that has reported stopped is given the
  // moment it needs to end; one still serving is a test that asks too much.
  std::shared_ptr<ThreadRec> previous = s.m.main_thread;
  if (previous != nullptr && !s.m.process_ended) {
    if (s.m.dispatcher.active && !s.m.dispatcher.stopped_reported) {
      std::fprintf(stderr, "StartServiceA: the stand-in runs one service process at a time\n");
      std::abort();
    }
    if (!join_thread(lk, previous, deadline_after(kStandinBoundMs))) {
      std::fprintf(stderr, "StartServiceA: the previous service process did not end\n");
      std::abort();
    }
  }
  s.m.started_by_scm = true;
  s.m.process_service = service;
  // What the manager holds until the service's first report: start pending, no
  // controls accepted, checkpoint 0 and a wait hint of two seconds.
  set_service_status(service, SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0,
                                             0, 0, 0, kStartWaitHintMs});
  spawn_main(service->program, service->program_args);
  std::shared_ptr<ThreadRec> main_thread = s.m.main_thread;
  unsigned long long deadline = s.m.now + kStandinServiceStartTimeoutMs;
  // As documented, the start request does not wait for the service's first status
  // report, only for its dispatcher to start the service main.
  block(lk, WaitKind::kObject, [&] {
    return s.m.main_thread != main_thread || s.m.service_main_started || s.m.process_ended ||
           s.m.now >= deadline;
  });
  if (ending_here(lk) || s.m.main_thread != main_thread) {
    return fail(ERROR_SERVICE_REQUEST_TIMEOUT, false);
  }
  if (s.m.service_main_started) return true;
  if (s.m.process_ended) return fail(ERROR_PROCESS_ABORTED, false);
  // The service manager gives up on a process that never connects, and ends it; the
  // stop is its own, so it is told with the timeout, not as a process that aborted.
  set_service_status(service, SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0,
                                             ERROR_SERVICE_REQUEST_TIMEOUT, 0, 0, 0});
  end_process(lk, ERROR_SERVICE_REQUEST_TIMEOUT);
  return fail(ERROR_SERVICE_REQUEST_TIMEOUT, false);
}

}  // namespace standin

// --- Win32 ----------------------------------------------------------------------------

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (injected(Call::StartServiceCtrlDispatcherA)) return FALSE;
  State& s = g();
  Lock lk(s.mu);
  if (!s.m.started_by_scm) return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
  if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  Dispatcher& d = s.m.dispatcher;
  if (d.active) return fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  d = Dispatcher{};
  d.active = true;
  d.thread = std::this_thread::get_id();
  d.scm.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  d.scm.dwCurrentState = SERVICE_START_PENDING;
  s.m.dispatched_name = table[0].lpServiceName;
  auto args = std::make_shared<Args>(std::vector<std::string>{table[0].lpServiceName});
  LPSERVICE_MAIN_FUNCTIONA service_main = table[0].lpServiceProc;
  std::shared_ptr<ThreadRec> rec = spawn(
      "service main thread", [args, service_main] { service_main(1, args->pointers.data()); },
      false);
  if (rec == nullptr) {
    d.active = false;
    return fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  }
  s.m.service_main_started = true;
  s.cv.notify_all();

  // As on the platform, the dispatcher is done once the service has reported stopped,
  // and whatever was queued before has been delivered. A service main that returns
  // without that report leaves it serving controls for the life of the process; one
  // still blocked after the report is left to the end of the process.
  for (;;) {
    block(lk, WaitKind::kDispatcher, [&d] { return !d.queue.empty() || d.stopped_reported; });
    if (ending_here(lk)) {
      d = Dispatcher{};
      return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
    }
    if (d.queue.empty()) break;
    std::shared_ptr<Control> control = d.queue.front();
    d.queue.pop_front();
    control->started = true;
    LPHANDLER_FUNCTION handler = d.handler;
    lk.unlock();
    handler(control->value);
    lk.lock();
    control->done = true;
    StandinTrace answered;
    answered.kind = StandinTraceKind::kControl;
    answered.state = control->value;
    answered.ok = true;
    trace(answered);
    s.cv.notify_all();
  }
  // The status handle dies with the dispatcher: a report after this point would reach
  // no service controller.
  d.active = false;
  d.handler = nullptr;
  d.status_handle = 0;
  s.cv.notify_all();
  if (rec->ended && !join_thread(lk, rec, deadline_after(kStandinBoundMs))) {
    std::fprintf(stderr, "StartServiceCtrlDispatcherA: the service main thread did not end\n");
    std::abort();
  }
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR name, LPHANDLER_FUNCTION handler) {
  if (injected(Call::RegisterServiceCtrlHandlerA)) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  Dispatcher& d = s.m.dispatcher;
  if (!d.active) return fail(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
  if (name == nullptr) return fail(ERROR_INVALID_NAME, nullptr);
  if (handler == nullptr) return fail(ERROR_INVALID_PARAMETER, nullptr);
  // An own-process service has a single entry, so, as on the platform, the name is
  // not checked against it; it is recorded for tests to compare.
  d.handler = handler;
  if (d.status_handle == 0) d.status_handle = new_handle_value();
  s.m.handler_name = name;
  s.cv.notify_all();
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(d.status_handle);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  if (injected(Call::SetServiceStatus)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  Dispatcher& d = s.m.dispatcher;
  if (handle == nullptr || !d.active || value_of(handle) != d.status_handle) {
    return bad_handle(FALSE);
  }
  if (status == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!valid_record(*status)) return fail(ERROR_INVALID_DATA, FALSE);
  StandinStatusReport report{*status, std::this_thread::get_id() == d.thread};
  report.open_sc_handles = static_cast<int>(s.m.sc_handles.size());
  report.pending_notifications = static_cast<int>(s.m.notifications.size() + s.m.apcs.size());
  report.live_created_threads = s.m.live_created_threads;
  for (const auto& requests : s.m.start_requests) report.start_requests += requests.second;
  s.m.reports.push_back(report);
  StandinTrace entry;
  entry.kind = StandinTraceKind::kReport;
  entry.state = status->dwCurrentState;
  entry.exit_code = status->dwWin32ExitCode;
  entry.checkpoint = status->dwCheckPoint;
  entry.wait_hint = status->dwWaitHint;
  entry.accepted = status->dwControlsAccepted;
  trace(entry);
  d.scm = *status;
  if (status->dwCurrentState == SERVICE_STOPPED) d.stopped_reported = true;
  if (s.m.process_service != nullptr) {
    set_service_status(s.m.process_service, *status);
  }
  s.cv.notify_all();
  return TRUE;
}

// --- Test side ------------------------------------------------------------------------

void standin_set_started_by_scm(bool started_by_scm) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.started_by_scm = started_by_scm;
}

void standin_start_main(int (*entry)(int, char**), const std::vector<std::string>& args) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  spawn_main(entry, args);
}

bool standin_wait_main_exit(int* exit_status, int bound_ms) {
  State& s = g();
  Lock lk(s.mu);
  std::shared_ptr<ThreadRec> rec = s.m.main_thread;
  if (rec == nullptr || !join_thread(lk, rec, deadline_after(bound_ms))) return false;
  if (exit_status != nullptr) *exit_status = rec->exit_status;
  return rec->returned;
}

bool standin_send_control(DWORD control, int bound_ms) {
  State& s = g();
  Lock lk(s.mu);
  Dispatcher& d = s.m.dispatcher;
  // From the dispatcher's own thread the control could never be taken up.
  if (d.active && d.thread == std::this_thread::get_id()) {
    return fail(ERROR_SERVICE_REQUEST_TIMEOUT, false);
  }
  DWORD refusal = control_refusal(d, control);
  if (refusal != 0) return fail(refusal, false);
  auto queued = std::make_shared<Control>(Control{control});
  d.queue.push_back(queued);
  StandinTrace sent;
  sent.kind = StandinTraceKind::kControl;
  sent.state = control;
  trace(sent);
  s.cv.notify_all();
  s.cv.wait_until(lk, deadline_after(bound_ms), [&] { return queued->done || !d.active; });
  if (!queued->done && !queued->started) {
    for (size_t i = 0; i < d.queue.size(); ++i) {
      if (d.queue[i] == queued) {
        d.queue.erase(d.queue.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  if (!queued->done) return fail(ERROR_SERVICE_REQUEST_TIMEOUT, false);
  return true;
}

bool standin_post_control(DWORD control) {
  State& s = g();
  Lock lk(s.mu);
  Dispatcher& d = s.m.dispatcher;
  DWORD refusal = control_refusal(d, control);
  if (refusal != 0) return fail(refusal, false);
  d.queue.push_back(std::make_shared<Control>(Control{control}));
  StandinTrace sent;
  sent.kind = StandinTraceKind::kControl;
  sent.state = control;
  trace(sent);
  s.cv.notify_all();
  return true;
}

void standin_set_service_program(const std::string& name, int (*entry)(int, char**),
                                 const std::vector<std::string>& args) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  for (const auto& service : s.m.services) {
    if (lower(service->name) != lower(name)) continue;
    service->program = entry;
    service->program_args = args;
  }
}

std::string standin_dispatched_name() {
  return read_machine([](const Machine& m) { return m.dispatched_name; });
}

std::vector<StandinStatusReport> standin_status_reports() {
  return read_machine([](const Machine& m) { return m.reports; });
}

bool standin_wait_reports(size_t count, int bound_ms) {
  State& s = g();
  Lock lk(s.mu);
  return s.cv.wait_until(lk, deadline_after(bound_ms), [&] { return s.m.reports.size() >= count; });
}

bool standin_wait_reported_state(DWORD state, int bound_ms) {
  State& s = g();
  Lock lk(s.mu);
  return s.cv.wait_until(lk, deadline_after(bound_ms), [&] {
    return !s.m.reports.empty() && s.m.reports.back().status.dwCurrentState == state;
  });
}

std::string standin_handler_name() {
  return read_machine([](const Machine& m) { return m.handler_name; });
}
