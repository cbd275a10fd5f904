// The machine's record of what happened, and the hook that a test runs at each of the
// monitor's calls, so that events can come at any point of its work.
#include <utility>

#include "tests/standin/standin_internal.h"

namespace standin {

// True while this thread runs the test's hook. Calls the hook makes then count as another
// program's: they are not recorded and do not run the hook again, which would otherwise recurse.
thread_local bool tl_in_hook = false;

// Call with the machine's mutex held. Numbers start at 1, so the entry numbered 3 sits at index 2,
// and standin_trace(3) begins with number 4.
void trace(StandinTrace entry) {
  Machine& m = g().m;
  entry.seq = m.trace.size() + 1;
  entry.at = m.now;
  m.trace.push_back(std::move(entry));
}

bool monitor_thread() {
  // Fixed once the thread starts, so read without the lock.
  return !tl_in_hook && tl_thread != nullptr && tl_thread->from_create_thread &&
         tl_thread->in_process;
}

// 0 means the caller is outside the process, as the hook is even on one of the process's own
// threads.
int owner_process() {
  if (tl_in_hook || tl_thread == nullptr || !tl_thread->in_process) return 0;
  return g().m.process_number;
}

namespace {

// Runs the hook, if any, outside the mutex; what it calls is the test's, not the
// monitor's.
void run_hook(std::function<void(const char*, StandinPhase)> hook, Call call,
              StandinPhase phase) {
  // Calling an empty std::function would throw.
  if (!hook) return;
  tl_in_hook = true;
  hook(call_name(call), phase);
  tl_in_hook = false;
}

}  // namespace

void before_call(Call call) {
  if (!monitor_thread()) return;
  std::function<void(const char*, StandinPhase)> hook;
  {
    State& s = g();
    std::lock_guard<std::mutex> lk(s.mu);
    if (over_for_caller()) return;
    StandinTrace entry;
    entry.kind = StandinTraceKind::kCall;
    entry.call = call_name(call);
    trace(entry);
    hook = s.m.call_hook;
  }
  run_hook(std::move(hook), call, StandinPhase::kBefore);
}

void after_call(Call call, const std::string& name, bool ok, DWORD error, DWORD state) {
  if (!monitor_thread()) return;
  std::function<void(const char*, StandinPhase)> hook;
  {
    State& s = g();
    std::lock_guard<std::mutex> lk(s.mu);
    if (over_for_caller()) return;
    StandinTrace entry;
    entry.kind = StandinTraceKind::kCallEnds;
    entry.call = call_name(call);
    entry.name = name;
    entry.ok = ok;
    // A success records 0, whatever error the caller passed.
    entry.error = ok ? 0 : error;
    entry.state = state;
    trace(entry);
    hook = s.m.call_hook;
  }
  // The hook's own calls may change the last error; the monitor must still find the one its call
  // left.
  DWORD kept = tl_last_error;
  run_hook(std::move(hook), call, StandinPhase::kAfter);
  tl_last_error = kept;
}

}  // namespace standin

using namespace standin;

// --- Test side ------------------------------------------------------------------------

std::vector<StandinTrace> standin_trace(size_t from) {
  return read_machine([from](const Machine& m) {
    // With three entries, 2 gives the last alone, and 3 or more gives none.
    if (from >= m.trace.size()) return std::vector<StandinTrace>();
    return std::vector<StandinTrace>(m.trace.begin() + static_cast<std::ptrdiff_t>(from),
                                     m.trace.end());
  });
}

// An empty hook turns hooking off, while calls are still recorded.
void standin_set_call_hook(std::function<void(const char* call, StandinPhase phase)> hook) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.call_hook = std::move(hook);
}

std::vector<StandinHeldHandle> standin_process_service_handles() {
  return read_machine([](const Machine& m) {
    std::vector<StandinHeldHandle> held;
    for (const auto& handle : m.sc_handles) {
      const ScObject& object = handle.second;
      if (object.kind != ScKind::kService || object.process == 0 ||
          object.process != m.process_number) {
        continue;
      }
      StandinHeldHandle view;
      view.service = object.service->name;
      view.marked = object.service->marked_for_delete;
      // A match in either list is enough, so a callback already queued still counts as pending.
      for (const auto& n : m.notifications) view.notice_pending |= n->handle == handle.first;
      for (const auto& n : m.apcs) view.notice_pending |= n->handle == handle.first;
      held.push_back(view);
    }
    return held;
  });
}
