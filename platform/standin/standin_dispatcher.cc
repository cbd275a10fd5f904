// The service process's side of the service manager: the dispatcher that runs the
// service main and delivers controls, the status reports, and the process's main
// thread that a test starts.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/standin/standin_internal.h"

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

}  // namespace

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

  // As on the platform, the dispatcher is done once the service has reported stopped
  // or its service main has returned, and whatever was queued before has been
  // delivered; a service main still blocked then is left to the end of the process.
  for (;;) {
    block(lk, WaitKind::kDispatcher,
          [&d, rec] { return !d.queue.empty() || rec->ended || d.stopped_reported; });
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
  ++s.m.handler_registrations;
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
  s.m.reports.push_back(StandinStatusReport{*status, std::this_thread::get_id() == d.thread});
  if (status->dwCurrentState == SERVICE_STOPPED) d.stopped_reported = true;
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
  auto argv = std::make_shared<Args>(args);
  std::shared_ptr<ThreadRec> rec = spawn(
      "main thread",
      [entry, argv] {
        int status = entry(static_cast<int>(argv->strings.size()), argv->pointers.data());
        State& st = g();
        std::lock_guard<std::mutex> inner(st.mu);
        tl_thread->exit_status = status;
        tl_thread->returned = true;
      },
      false);
  if (rec == nullptr) {
    std::fprintf(stderr, "standin_start_main: could not start a thread\n");
    std::abort();
  }
  s.m.main_thread = rec;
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
  if (!d.active || d.handler == nullptr || d.thread == std::this_thread::get_id()) return false;
  auto queued = std::make_shared<Control>(Control{control});
  d.queue.push_back(queued);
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
  return queued->done;
}

std::string standin_dispatched_name() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.dispatched_name;
}

std::vector<StandinStatusReport> standin_status_reports() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.reports;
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

int standin_handler_registrations() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.handler_registrations;
}

std::string standin_handler_name() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.handler_name;
}
