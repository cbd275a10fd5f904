// Kernel objects and time: handles, events and the waits on them, threads, the last
// error, and the virtual clock that Sleep and timed waits follow.
#include <utility>

#include "tests/standin/standin_internal.h"

namespace standin {

// Handles are keys into one table, g().m.kernel, whose entries share ownership of an event or a
// thread record, so closing a handle drops one reference and not necessarily the object. Calls
// that touch this state hold s.mu, and those that may change what a waiter sees notify s.cv. Waits
// and sleeps hand block() a predicate over signalled flags and s.m.now; here the clock moves in
// standin_advance alone, so a timed wait ends when a test moves time, not when real time passes.
thread_local DWORD tl_last_error = 0;

namespace {

// Values the product never names but the platform uses.
constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kStackSizeIsReservation = 0x10000;

// Call with s.mu held. The result points into the table, so it must not be used once the lock is
// released or the entry erased.
KernelObject* find_kernel(HANDLE handle) {
  auto& kernel = g().m.kernel;
  auto it = kernel.find(value_of(handle));
  return it == kernel.end() ? nullptr : &it->second;
}

}  // namespace

// Needs s.mu, for the table and the handle counter. Values step by 4: a counter of 5 gives
// 0x10014. The counter lives outside Machine, so a reset does not start it again and an old handle
// does not match a new object.
HANDLE add_kernel(KernelObject object) {
  uintptr_t value = new_handle_value();
  g().m.kernel.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace standin

using namespace standin;

// --- Win32 ----------------------------------------------------------------------------

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR name) {
  (void)attributes;
  if (injected(Call::CreateEventA)) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Event> event;
  if (name != nullptr) {
    // The map holds weak references: lock() gives null for a new name and also for one whose event
    // died with its last handle.
    event = s.m.named_events[name].lock();
    if (event != nullptr) {
      // The platform opens the existing object and says so through the last error.
      tl_last_error = kErrorAlreadyExists;
      // The existing event keeps its own reset mode and state; both arguments are ignored here.
      return add_kernel(KernelObject{KernelKind::kEvent, event, nullptr});
    }
    // Cleared so that a leftover 183 is not read as "already existed".
    tl_last_error = ERROR_SUCCESS;
  }
  event = std::make_shared<Event>();
  event->manual_reset = manual_reset != FALSE;
  event->signalled = initial_state != FALSE;
  if (name != nullptr) s.m.named_events[name] = event;
  s.cv.notify_all();
  return add_kernel(KernelObject{KernelKind::kEvent, event, nullptr});
}

BOOL SetEvent(HANDLE event) {
  if (injected(Call::SetEvent)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  KernelObject* object = find_kernel(event);
  if (object == nullptr || object->kind != KernelKind::kEvent) return bad_handle(FALSE);
  object->event->signalled = true;
  s.cv.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  if (injected(Call::ResetEvent)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  KernelObject* object = find_kernel(event);
  if (object == nullptr || object->kind != KernelKind::kEvent) return bad_handle(FALSE);
  // A waiter that SetEvent notified but that has not yet retaken s.mu tests the flag again, finds
  // it false and goes on waiting.
  object->event->signalled = false;
  s.cv.notify_all();
  return TRUE;
}

HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name) {
  (void)access;
  (void)inherit;
  if (injected(Call::OpenMutexA)) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (name == nullptr) return fail(ERROR_INVALID_PARAMETER, nullptr);
  // A name is found while the test side holds the mutex or a handle to it is still open.
  std::shared_ptr<Event> mutex = s.m.named_mutexes[name].lock();
  if (mutex == nullptr) {
    // One name space holds every named object: an event's name is no mutex.
    if (s.m.named_events[name].lock() != nullptr) return fail(ERROR_INVALID_HANDLE, nullptr);
    return fail(ERROR_FILE_NOT_FOUND, nullptr);
  }
  tl_last_error = ERROR_SUCCESS;
  return add_kernel(KernelObject{KernelKind::kMutex, mutex, nullptr});
}

namespace {

// A wait on `object`; when `alertable`, APCs queued to the caller end it, once they
// have run, with WAIT_IO_COMPLETION.
DWORD wait_for_object(HANDLE object, DWORD milliseconds, bool alertable) {
  State& s = g();
  Lock lk(s.mu);
  if (ending_here(lk)) return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  KernelObject* found = find_kernel(object);
  if (found == nullptr) return bad_handle(WAIT_FAILED);
  // Copies keep the object alive through the wait even if its handle is closed.
  std::shared_ptr<Event> event = found->event;
  std::shared_ptr<ThreadRec> thread = found->thread;
  auto signalled = [&] {
    if (event != nullptr) return event->signalled;
    if (thread != nullptr) return thread->ended;
    return true;  // a file handle is always signalled
  };
  // Queued APCs come before the object: an event already signalled stays so, and is not consumed.
  // The end is tested again because it may have come while the callbacks ran.
  if (alertable && run_queued_apcs(lk)) return ending_here(lk) ? WAIT_FAILED : WAIT_IO_COMPLETION;
  bool forever = milliseconds == INFINITE;
  // With the clock at 1000, a wait of 500 ends at 1500. Zero makes the deadline now, so block()
  // returns at once and the call is a poll.
  unsigned long long deadline = s.m.now + milliseconds;
  // Taken here because other threads evaluate the predicate too, as the quiet check does; asking
  // inside it would name the wrong thread.
  std::thread::id me = std::this_thread::get_id();
  block(lk, WaitKind::kObject, [&, me] {
    return signalled() || (!forever && s.m.now >= deadline) || (alertable && apc_queued(me));
  });
  if (ending_here(lk)) return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  // After blocking, the object wins over an APC, and an APC over the timeout, when several hold at
  // once.
  if (!signalled()) {
    if (alertable && run_queued_apcs(lk)) return ending_here(lk) ? WAIT_FAILED : WAIT_IO_COMPLETION;
    return WAIT_TIMEOUT;
  }
  // Consumed under the same lock that saw it, so one SetEvent releases one waiter of an auto-reset
  // event.
  if (event != nullptr && !event->manual_reset) event->signalled = false;
  // Consuming the event can make other waiters blocked again, which standin_wait_quiet has to
  // notice.
  s.cv.notify_all();
  return WAIT_OBJECT_0;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  if (injected(Call::WaitForSingleObject)) return WAIT_FAILED;
  return wait_for_object(object, milliseconds, false);
}

DWORD WaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL alertable) {
  if (injected(Call::WaitForSingleObjectEx)) return WAIT_FAILED;
  return wait_for_object(object, milliseconds, alertable != FALSE);
}

BOOL CloseHandle(HANDLE object) {
  if (injected(Call::CloseHandle)) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // A thread runs on after its handle is closed, since the machine's thread list also holds its
  // record.
  if (s.m.kernel.erase(value_of(object)) == 0) return bad_handle(FALSE);
  s.cv.notify_all();
  return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD thread_id) {
  (void)attributes;
  if (injected(Call::CreateThread)) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Suspended creation is not modelled; better refused than silently running.
  if (start == nullptr || (flags & ~kStackSizeIsReservation) != 0) {
    return fail(ERROR_INVALID_PARAMETER, nullptr);
  }
  // The size is recorded, not applied: a sanitizer build needs more stack than the
  // product asks of the platform.
  std::shared_ptr<ThreadRec> rec = spawn(
      "thread from CreateThread", [start, parameter] { start(parameter); }, true);
  if (rec == nullptr) return fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  s.m.stack_sizes.push_back(stack_size);
  // s.mu is held from spawn to the return, so the thread cannot be marked ended before its id and
  // handle exist.
  DWORD id = s.m.next_thread_id++;
  if (thread_id != nullptr) *thread_id = id;
  return add_kernel(KernelObject{KernelKind::kThread, nullptr, rec});
}

VOID Sleep(DWORD milliseconds) {
  count_call(Call::Sleep);
  State& s = g();
  Lock lk(s.mu);
  // The end is tested before the zero case, so a loop of Sleep(0) can still be ended by a reset.
  if (ending_here(lk) || milliseconds == 0) return;
  bool forever = milliseconds == INFINITE;
  unsigned long long deadline = s.m.now + milliseconds;
  // An infinite sleep has no waking condition; block() leaves it when the process ends or a reset
  // begins.
  block(lk, WaitKind::kSleep, [&] { return !forever && s.m.now >= deadline; });
  ending_here(lk);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  count_call(Call::SleepEx);
  State& s = g();
  Lock lk(s.mu);
  if (ending_here(lk)) return 0;
  // APCs queued before the wait run at once, whatever its length.
  if (alertable && run_queued_apcs(lk)) return ending_here(lk) ? 0 : WAIT_IO_COMPLETION;
  // Placed after the APC check, so SleepEx(0, TRUE) still runs what is queued.
  if (milliseconds == 0) return 0;
  bool forever = milliseconds == INFINITE;
  unsigned long long deadline = s.m.now + milliseconds;
  std::thread::id me = std::this_thread::get_id();
  block(lk, WaitKind::kSleep,
        [&, me] { return (!forever && s.m.now >= deadline) || (alertable && apc_queued(me)); });
  if (ending_here(lk)) return 0;
  if (alertable && run_queued_apcs(lk)) return ending_here(lk) ? 0 : WAIT_IO_COMPLETION;
  return 0;
}

DWORD GetTickCount(void) {
  count_call(Call::GetTickCount);
  State& s = g();
  Lock lk(s.mu);
  // The cast wraps at 32 bits: origin 0xFFFFFFF0 with the clock at 32 gives 0x10.
  return (DWORD)(s.m.tick_origin + s.m.now);
}

DWORD GetLastError(void) {
  count_call(Call::GetLastError);
  return tl_last_error;
}

VOID SetLastError(DWORD error) {
  count_call(Call::SetLastError);
  tl_last_error = error;
}

// --- Test side ------------------------------------------------------------------------

unsigned long long standin_now() {
  return read_machine([](const Machine& m) { return m.now; });
}

void standin_advance(unsigned long long ms) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  unsigned long long before = s.m.now;
  // Returning does not mean the woken threads have run; call standin_wait_quiet before looking at
  // their results.
  s.m.now += ms;
  clock_moved(before);
  s.cv.notify_all();
}

void standin_set_tick_origin(DWORD tick) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // No waiter is notified, because deadlines follow s.m.now and not the tick count.
  s.m.tick_origin = tick;
}

int standin_sleeping_threads() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  int sleeping = 0;
  for (Waiter* waiter : s.waiters) {
    // A sleeper whose deadline is reached but which has not yet run no longer counts.
    if (waiter->kind == WaitKind::kSleep && !s.ending && !waiter->wake()) ++sleeping;
  }
  return sleeping;
}

int standin_live_created_threads() {
  return read_machine([](const Machine& m) { return m.live_created_threads; });
}

std::vector<SIZE_T> standin_thread_stack_sizes() {
  return read_machine([](const Machine& m) { return m.stack_sizes; });
}

// Counts handles, not objects: one named event opened twice adds two.
int standin_open_kernel_handles() {
  return read_machine([](const Machine& m) { return static_cast<int>(m.kernel.size()); });
}

void standin_set_named_mutex(const std::string& name, bool held) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  StandinTrace entry;
  entry.kind = StandinTraceKind::kMutex;
  entry.name = name;
  entry.ok = held;
  trace(entry);
  if (!held) {
    // Drops the test side's reference; an open handle still keeps the name alive.
    s.m.held_mutexes.erase(name);
    return;
  }
  // A mutex kept alive by a handle is taken up again, so old and new handles share one object.
  std::shared_ptr<Event> mutex = s.m.named_mutexes[name].lock();
  if (mutex == nullptr) {
    // Owned by its creator, so never signalled for a waiter here.
    mutex = std::make_shared<Event>();
    s.m.named_mutexes[name] = mutex;
  }
  // This is the owning reference; named_mutexes alone would let the mutex die on return.
  s.m.held_mutexes[name] = mutex;
}

int standin_stale_handle_uses() {
  return read_machine([](const Machine& m) { return m.stale_handle_uses; });
}
