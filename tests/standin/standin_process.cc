// The simulated process: the one machine it runs on, the threads the stand-in starts
// for it, how they block in a stand-in call, and how a reset ends them all.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "tests/standin/standin_internal.h"

namespace standin {

thread_local ThreadRec* tl_thread = nullptr;

namespace {

thread_local bool tl_exiting = false;

// What GetCurrentProcessId gives: the simulated process's id.
const DWORD kProcessId = 4100;

void* thread_main(void* arg) {
  ThreadRec* rec = static_cast<ThreadRec*>(arg);
  tl_thread = rec;
  // A destructor, so the thread is marked ended also when pthread_exit unwinds it.
  struct EndMark {
    ThreadRec* rec;
    ~EndMark() {
      State& s = g();
      std::lock_guard<std::mutex> lk(s.mu);
      sections_at_thread_end(over_for_caller(), rec->label);
      rec->ended = true;
      if (rec->from_create_thread) --s.m.live_created_threads;
      drop_thread_notifications(std::this_thread::get_id());
      s.cv.notify_all();
    }
  } end_mark{rec};
  rec->body();
  return nullptr;
}

// Every thread but `but` (null: none) is blocked in a stand-in wait or has ended.
bool all_quiet_but(const ThreadRec* but) {
  State& s = g();
  if (s.ending) return false;
  for (const auto& rec : s.m.threads) {
    if (rec->ended || rec.get() == but) continue;
    if (rec->doomed || rec->waiter == nullptr || rec->waiter->wake()) return false;
  }
  return true;
}

bool all_quiet() { return all_quiet_but(nullptr); }

}  // namespace

State& g() {
  // Never destroyed: stand-in threads a test left running may still touch it at exit.
  static State* state = [] {
    State* s = new State;
    s->window_station = 0x10000 + 4 * s->next_handle++;
    return s;
  }();
  return *state;
}

RealClock::time_point deadline_after(int bound_ms) {
  return RealClock::now() + std::chrono::milliseconds(bound_ms < 0 ? 0 : bound_ms);
}

std::string lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

uintptr_t new_handle_value() {
  State& s = g();
  return 0x10000 + 4 * s.next_handle++;
}

// The waiter stays registered across spurious wake-ups, and the condition variable is
// notified only on entry, so that two blocked threads never keep waking each other.
void block(Lock& lk, WaitKind kind, std::function<bool()> wake) {
  State& s = g();
  if (over_for_caller() || wake()) return;
  Waiter waiter{kind, std::move(wake)};
  s.waiters.push_back(&waiter);
  if (tl_thread != nullptr) tl_thread->waiter = &waiter;
  s.cv.notify_all();
  while (!over_for_caller() && !waiter.wake()) s.cv.wait(lk);
  for (size_t i = 0; i < s.waiters.size(); ++i) {
    if (s.waiters[i] == &waiter) {
      s.waiters.erase(s.waiters.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (tl_thread != nullptr) tl_thread->waiter = nullptr;
}

bool over_for_caller() {
  const State& s = g();
  return s.ending || (tl_thread != nullptr && tl_thread->doomed);
}

// pthread_exit unwinds the product's frames, so their destructors run; those may call
// the stand-in again, which is why a thread already exiting just gets failure values
// from then on.
bool ending_here(Lock& lk) {
  if (!over_for_caller()) return false;
  leave_if_ending(lk);
  return true;
}

void leave_if_ending(Lock& lk) {
  if (tl_thread == nullptr || tl_exiting || !over_for_caller()) return;
  tl_exiting = true;
  lk.unlock();
  pthread_exit(nullptr);
}

std::shared_ptr<ThreadRec> spawn(std::string label, std::function<void()> body,
                                 bool from_create_thread) {
  State& s = g();
  auto rec = std::make_shared<ThreadRec>();
  rec->label = std::move(label);
  rec->body = std::move(body);
  rec->from_create_thread = from_create_thread;
  // The main thread and the service main belong to the process; a thread from
  // CreateThread to whoever called it.
  rec->in_process = !from_create_thread || (tl_thread != nullptr && tl_thread->in_process);
  if (pthread_create(&rec->pthread, nullptr, &thread_main, rec.get()) != 0) return nullptr;
  s.m.threads.push_back(rec);
  if (from_create_thread) ++s.m.live_created_threads;
  s.cv.notify_all();
  return rec;
}

bool join_thread(Lock& lk, const std::shared_ptr<ThreadRec>& rec, RealClock::time_point deadline) {
  State& s = g();
  if (!s.cv.wait_until(lk, deadline, [&] { return rec->ended; })) return false;
  if (rec->join_claimed) return s.cv.wait_until(lk, deadline, [&] { return rec->joined; });
  rec->join_claimed = true;
  pthread_t pthread = rec->pthread;
  lk.unlock();
  pthread_join(pthread, nullptr);
  lk.lock();
  rec->joined = true;
  s.cv.notify_all();
  return true;
}

void end_process(Lock& lk, int exit_status) {
  (void)lk;
  State& s = g();
  if (s.m.process_ended) return;
  s.m.process_ended = true;
  // What the process leaves behind of the service manager's: its handles and the
  // registrations on them.
  StandinTrace ends;
  ends.kind = StandinTraceKind::kProcessEnds;
  for (const auto& handle : s.m.sc_handles) {
    if (handle.second.process != s.m.process_number) continue;
    ++ends.checkpoint;
    for (const auto& n : s.m.notifications) ends.wait_hint += n->handle == handle.first;
    for (const auto& n : s.m.apcs) ends.wait_hint += n->handle == handle.first;
  }
  trace(ends);
  if (s.m.main_thread != nullptr) {
    s.m.main_thread->exit_status = exit_status;
    s.m.main_thread->returned = true;
  }
  for (const auto& rec : s.m.threads) {
    if (rec->in_process && !rec->ended) rec->doomed = true;
  }
  // The status handle dies with the process; a control still queued is never answered.
  Dispatcher& d = s.m.dispatcher;
  d.active = false;
  d.handler = nullptr;
  d.status_handle = 0;
  if (s.m.process_service != nullptr) service_process_ended(s.m.process_service);
  free_abandoned_sections();
  s.cv.notify_all();
}

}  // namespace standin

using namespace standin;

// --- Win32 ----------------------------------------------------------------------------

VOID ExitProcess(UINT exit_code) {
  count_call(Call::ExitProcess);
  State& s = g();
  Lock lk(s.mu);
  if (tl_thread == nullptr || !tl_thread->in_process) {
    std::fprintf(stderr, "ExitProcess: called outside the simulated process\n");
    std::abort();
  }
  end_process(lk, static_cast<int>(exit_code));
  ending_here(lk);
  // Already unwinding, from a destructor: the thread ends all the same.
  lk.unlock();
  pthread_exit(nullptr);
}

DWORD GetCurrentProcessId(void) {
  count_call(Call::GetCurrentProcessId);
  return kProcessId;
}

BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id) {
  if (injected(Call::ProcessIdToSessionId)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // The simulated process is the only one there is.
  if (process_id != kProcessId || session_id == nullptr) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  *session_id = s.m.session_id;
  return TRUE;
}

// --- Test side ------------------------------------------------------------------------

void standin_set_session_id(DWORD session_id) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.session_id = session_id;
}

void standin_reset() {
  if (tl_thread != nullptr) {
    std::fprintf(stderr, "standin_reset: called from a thread of the simulated process\n");
    std::abort();
  }
  State& s = g();
  Lock lk(s.mu);
  s.ending = true;
  s.cv.notify_all();
  // Threads may start others while they unwind, so look again until none is left.
  for (;;) {
    std::shared_ptr<ThreadRec> next;
    for (const auto& rec : s.m.threads) {
      if (!rec->joined) {
        next = rec;
        break;
      }
    }
    if (next == nullptr) break;
    if (!join_thread(lk, next, deadline_after(kStandinBoundMs))) {
      std::fprintf(stderr,
                   "standin_reset: the %s did not end within %d ms; it never reached a "
                   "stand-in blocking call (Sleep, WaitForSingleObject, the dispatcher, "
                   "MessageBoxA, EnterCriticalSection): it loops, or waits outside the "
                   "stand-in\n",
                   next->label.c_str(), kStandinBoundMs);
      std::abort();
    }
  }
  // Threads the stand-in did not start may still be leaving a wait.
  if (!s.cv.wait_until(lk, deadline_after(kStandinBoundMs), [&] { return s.waiters.empty(); })) {
    std::fprintf(stderr, "standin_reset: a thread stayed in a stand-in wait\n");
    std::abort();
  }
  // The process is gone, and with it what it had allocated and held.
  for (const auto& buffer : s.m.message_buffers) std::free(buffer.first);
  free_abandoned_sections();
  s.m = Machine();
  reset_stdio();
  s.ending = false;
  s.cv.notify_all();
}

bool standin_wait_quiet(int bound_ms) {
  State& s = g();
  Lock lk(s.mu);
  return s.cv.wait_until(lk, deadline_after(bound_ms), all_quiet);
}

bool standin_wait_others_quiet(int bound_ms) {
  State& s = g();
  Lock lk(s.mu);
  const ThreadRec* me = tl_thread;
  return s.cv.wait_until(lk, deadline_after(bound_ms), [me] { return all_quiet_but(me); });
}
