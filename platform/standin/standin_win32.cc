// The in-memory stand-in for the Win32 subset of standin_win32.h, and the test side
// of standin.h. Everything sits behind one mutex and one condition variable, which is
// notified on every change: the waits are few and short, and one lock keeps the
// "is every thread quiet" question answerable without races. Product code (service
// mains, control handlers, thread routines) is never called with the mutex held.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/standin/standin.h"

namespace {

// Values the product never names but the platform uses.
constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kErrorDatabaseDoesNotExist = 1065;
constexpr DWORD kServiceDisabled = 4;
// The only flag CreateThread accepts; it changes nothing, as the stack size is recorded and not
// applied.
constexpr DWORD kStackSizeIsReservation = 0x10000;
constexpr DWORD kDelete = 0x10000;
constexpr DWORD kStandardRead = 0x20000;
constexpr DWORD kGenericAll = 0x10000000;
constexpr DWORD kScManagerCreateService = 0x0002;
constexpr DWORD kScManagerLock = 0x0008;
constexpr DWORD kScManagerQueryLockStatus = 0x0010;
constexpr DWORD kScManagerModifyBootConfig = 0x0020;
constexpr DWORD kServiceQueryConfig = 0x0001;
constexpr DWORD kServiceChangeConfig = 0x0002;
constexpr DWORD kServiceEnumerateDependents = 0x0008;
constexpr DWORD kServiceStop = 0x0020;
constexpr DWORD kServicePauseContinue = 0x0040;
constexpr DWORD kServiceInterrogate = 0x0080;
// Same number as kServiceInteractiveProcess below, but this one is an access right and the other a
// bit of the service type; the two are never tested against the same value.
constexpr DWORD kServiceUserDefinedControl = 0x0100;
constexpr DWORD kServiceInteractiveProcess = 0x0100;
// FormatMessageA refuses this flag and kFormatFromHmodule, since it takes text from system_message
// and from no other source.
constexpr DWORD kFormatFromString = 0x0400;
constexpr DWORD kFormatFromHmodule = 0x0800;

using Lock = std::unique_lock<std::mutex>;
using RealClock = std::chrono::steady_clock;

// Deadlines made here are in real time and bound how long a test waits; they have nothing to do
// with Machine::now, the simulated clock. A negative bound counts as 0, so the condition is then
// checked without waiting for a change.
RealClock::time_point deadline_after(int bound_ms) {
  return RealClock::now() + std::chrono::milliseconds(bound_ms < 0 ? 0 : bound_ms);
}

// Folds ASCII letters only and ignores the locale. Service names, drive roots and file paths are
// compared in this form, so both the stored key and the looked-up one must go through it.
std::string lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// --- Threads ---------------------------------------------------------------------

enum class WaitKind { kSleep, kObject, kDispatcher, kMessageBox };

// A thread blocked in a stand-in wait. `wake` is evaluated under the mutex, by the
// waiter and by standin_wait_quiet, which is how a satisfied-but-not-yet-woken wait
// is told apart from a truly blocked one.
struct Waiter {
  // Read only by standin_sleeping_threads; when a wait ends depends on `wake` alone.
  WaitKind kind;
  std::function<bool()> wake;
};

// One thread started by spawn. Machine::threads keeps the record until a reset, also after the
// thread has ended, because the thread uses it through a raw pointer and the reset has to join it.
// The fields that change while the thread runs are guarded by the mutex.
struct ThreadRec {
  std::string label;
  std::function<void()> body;
  pthread_t pthread{};
  bool from_create_thread = false;
  // Set by thread_main as its last use of the record. The pthread itself may still be finishing at
  // that moment, which is why join_thread joins it as well.
  bool ended = false;
  bool returned = false;  // the body returned rather than being ended by a reset
  int exit_status = 0;
  // Set before join_thread gives up the mutex, so that a second caller waits for `joined` instead
  // of joining the same pthread twice, which is undefined.
  bool join_claimed = false;
  bool joined = false;
  // Points into the stack frame of block(), so it is valid only while the thread is in there; null
  // means the thread is running or has ended.
  Waiter* waiter = nullptr;
};

// Storage for an argv that the product may keep pointers into for the thread's life.
struct Args {
  // `pointers` points into these strings, so neither the vector nor a string may be resized after
  // construction, and a copied Args would still point into the source. Users share one instance
  // through a shared_ptr instead.
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  // Two strings give three pointers, the last one null as argv requires; argc is therefore taken
  // from `strings`. An empty string is fine, since &text[0] is then its terminator.
  explicit Args(std::vector<std::string> s) : strings(std::move(s)) {
    for (std::string& text : strings) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
  }
};

// --- Kernel objects ----------------------------------------------------------------

struct Event {
  // When false, the wait that succeeds clears the signal again, so one SetEvent lets one waiter
  // through.
  bool manual_reset = false;
  bool signalled = false;
};

enum class KernelKind { kEvent, kThread, kFile };

// An event handle has only `event` set, a thread handle only `thread`, and a file handle neither.
// WaitForSingleObject decides by these pointers, not by `kind`, so a new kind needs a case there
// too.
struct KernelObject {
  KernelKind kind;
  std::shared_ptr<Event> event;
  std::shared_ptr<ThreadRec> thread;
};

// --- Service control manager -----------------------------------------------------

struct Service {
  // Kept as spelt by the creator; find_service compares it without regard to case.
  std::string name;
  DWORD state = SERVICE_STOPPED;
  StandinServiceConfig config{};
  // Raised by open_service_handle and lowered by CloseServiceHandle. A service marked for delete
  // stays listed while this is above 0.
  int open_handles = 0;
  bool marked_for_delete = false;
  // Makes remove_if_deleted do nothing once the entry has left Machine::services.
  bool removed = false;
};

enum class ScKind { kManager, kService };

// What an SC_HANDLE stands for. `service` is null for a manager handle, and CloseServiceHandle
// relies on that to know whether there is a handle count to lower.
struct ScObject {
  ScKind kind;
  // Generic rights are already turned into specific ones here, so each call only tests the single
  // bit it needs.
  DWORD granted;
  std::shared_ptr<Service> service;
};

// One control on its way from standin_send_control to the handler. Both sides hold it by
// shared_ptr, because the sender may time out and return while the handler is still running.
struct Control {
  DWORD value;
  // Set when the dispatcher takes the control off the queue; from then on the sender can no longer
  // withdraw it.
  bool started = false;
  bool done = false;
};

struct Dispatcher {
  bool active = false;
  // Lets SetServiceStatus note whether a report came from the dispatcher's thread, and lets
  // standin_send_control refuse to wait on the very thread that would have to deliver.
  std::thread::id thread;
  LPHANDLER_FUNCTION handler = nullptr;
  // 0 until a handler is registered, and again once the dispatcher is done; SetServiceStatus
  // accepts no other value than the current one.
  uintptr_t status_handle = 0;
  bool stopped_reported = false;  // a SetServiceStatus with SERVICE_STOPPED succeeded
  std::deque<std::shared_ptr<Control>> queue;
};

// A failure armed by standin_fail: `skip` calls pass first, then `times` calls fail, with -1
// meaning no end. With skip 1 and times 2, call 1 passes, calls 2 and 3 fail, and call 4 passes
// again because the entry is gone.
struct Armed {
  DWORD error;
  int skip;
  int times;
};

// Everything a reset returns to its defaults.
struct Machine {
  bool started_by_scm = false;
  // Ended threads stay in the list, as standin_reset goes through it to join whatever is not
  // joined yet.
  std::vector<std::shared_ptr<ThreadRec>> threads;
  std::shared_ptr<ThreadRec> main_thread;
  Dispatcher dispatcher;
  std::string dispatched_name;
  std::vector<StandinStatusReport> reports;
  int handler_registrations = 0;
  std::string handler_name;

  std::map<uintptr_t, std::string> event_sources;
  std::vector<StandinEvent> events;

  std::vector<StandinMessageBox> boxes;
  bool window_station_visible = true;
  bool boxes_block = false;
  unsigned long long boxes_blocked = 0;  // tickets handed to blocking boxes
  // A box with ticket n returns once this reaches n, so boxes are released in the order they
  // appeared.
  unsigned long long boxes_dismissed = 0;
  // Maps each block FormatMessageA allocated to its size in bytes. LocalFree removes entries;
  // standin_reset frees what remains.
  std::map<void*, size_t> message_buffers;

  std::vector<std::shared_ptr<Service>> services;  // in the order they were added
  // A service without an entry goes to SERVICE_RUNNING when started.
  std::map<std::string, DWORD> start_outcomes;     // by lower-case name
  std::map<std::string, int> start_requests;       // by lower-case name
  std::map<uintptr_t, ScObject> sc_handles;
  // This and last_service_access hold the mask as the caller passed it, before generic rights are
  // mapped.
  DWORD last_scm_access = 0;
  DWORD last_service_access = 0;

  std::map<std::string, Armed> armed;
  std::map<std::string, int> calls;

  // The simulated time in milliseconds. It starts at 0 and moves only when a test calls
  // standin_advance, so timed waits do not depend on how fast the machine is.
  unsigned long long now = 0;
  int live_created_threads = 0;
  std::vector<SIZE_T> stack_sizes;
  DWORD next_thread_id = 100;

  std::map<uintptr_t, KernelObject> kernel;
  // Weak, so a name does not keep its event alive. Once the last handle is closed and no wait
  // holds the event, CreateEventA with that name makes a new one.
  std::map<std::string, std::weak_ptr<Event>> named_events;
  // Counted by bad_handle for every kind of handle and, through LocalFree, for memory blocks that
  // are not outstanding.
  int stale_handle_uses = 0;

  std::string current_directory = "C:\\nvx";
  std::map<std::string, UINT> drives{{"c:\\", DRIVE_FIXED}};  // by lower-case root
  std::set<std::string> files;                                // lower-case paths
  std::vector<std::string> opened_files;
};

// `m` is replaced by a reset; the other members outlive it. State that belongs to the simulated
// process goes into Machine, or it would leak from one test into the next.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  bool ending = false;
  std::vector<Waiter*> waiters;  // every thread in a stand-in wait, stand-in or not
  // Handle values keep growing across resets, so a handle kept from an earlier
  // process or closed a moment ago never names a live object again.
  uintptr_t next_handle = 1;
  // Made once and left alone by resets, so it can be read without the mutex.
  uintptr_t window_station = 0;
  Machine m;
};

// Initialising a local static is thread-safe, so whichever thread comes first may create the
// state. The initialiser computes the handle value itself, because new_handle_value would call g()
// again while it is still being initialised.
State& g() {
  // Never destroyed: stand-in threads a test left running may still touch it at exit.
  static State* state = [] {
    State* s = new State;
    s->window_station = 0x10000 + 4 * s->next_handle++;
    return s;
  }();
  return *state;
}

// Null on a test's own threads, which ending_here therefore never ends.
thread_local ThreadRec* tl_thread = nullptr;  // set on threads the stand-in started
// Set once and not cleared: the thread is unwinding, and a second pthread_exit from a destructor
// must not happen.
thread_local bool tl_exiting = false;
// One per thread, as on the platform, so a failure on one thread does not disturb another's
// GetLastError, and no lock is needed to set it.
thread_local DWORD tl_last_error = 0;

// Needs the mutex held. The first value, 0x10004, goes to the window station, the next is 0x10008,
// and so on in steps of 4; none is null, which callers take as failure.
uintptr_t new_handle_value() {
  State& s = g();
  return 0x10000 + 4 * s.next_handle++;
}

uintptr_t value_of(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// Sets the calling thread's last error and passes the failure value through, so that a failing
// call fits in one return statement. It touches no shared state and works with or without the
// mutex.
template <typename T>
T fail(DWORD error, T result) {
  tl_last_error = error;
  return result;
}

// Called with the mutex held for any handle that names no open object of the kind
// the call needs: closed, never issued, or of another kind.
template <typename T>
T bad_handle(T result) {
  ++g().m.stale_handle_uses;
  return fail(ERROR_INVALID_HANDLE, result);
}

// --- Call counting and failure injection -----------------------------------------

struct CallInfo {
  const char* name;
  // False for the calls that go through count_call instead of injected; standin_fail aborts on
  // those rather than arming something that could not take effect.
  bool can_fail;
};

const CallInfo kCalls[] = {
    {"StartServiceCtrlDispatcherA", true},
    {"RegisterServiceCtrlHandlerA", true},
    {"SetServiceStatus", true},
    {"OpenSCManagerA", true},
    {"OpenServiceA", true},
    {"QueryServiceStatus", true},
    {"StartServiceA", true},
    {"CloseServiceHandle", true},
    {"CreateServiceA", true},
    {"DeleteService", true},
    {"EnumServicesStatusA", true},
    {"RegisterEventSourceA", true},
    {"ReportEventA", true},
    {"DeregisterEventSource", true},
    {"CreateEventA", true},
    {"SetEvent", true},
    {"ResetEvent", true},
    {"WaitForSingleObject", true},
    {"CloseHandle", true},
    {"CreateThread", true},
    {"Sleep", false},
    {"GetTickCount64", false},
    {"InitializeCriticalSection", false},
    {"EnterCriticalSection", false},
    {"LeaveCriticalSection", false},
    {"DeleteCriticalSection", false},
    {"GetLastError", false},
    {"SetLastError", false},
    {"FormatMessageA", true},
    {"LocalFree", true},
    {"GetCurrentDirectoryA", true},
    {"GetDriveTypeA", true},
    {"CreateFileA", true},
    {"MessageBoxA", true},
    {"GetProcessWindowStation", true},
    {"GetUserObjectInformationA", true},
};

const CallInfo* find_call(const std::string& name) {
  for (const CallInfo& call : kCalls) {
    if (name == call.name) return &call;
  }
  return nullptr;
}

// A misspelt name would otherwise arm nothing and let a test pass for the wrong reason.
const CallInfo& known_call(const std::string& name, const char* api) {
  const CallInfo* call = find_call(name);
  if (call == nullptr) {
    std::fprintf(stderr, "%s: \"%s\" is not a call the stand-in implements\n", api, name.c_str());
    std::abort();
  }
  return *call;
}

// Takes the mutex itself, which is not recursive, so it has to run before the caller locks.
void count_call(const char* name) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ++s.m.calls[name];
}

// Counts the call; true when an armed failure is due, with the last error set. The
// caller then returns its failure value.
bool injected(const char* name) {
  State& s = g();
  DWORD error = 0;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    ++s.m.calls[name];
    auto it = s.m.armed.find(name);
    if (it == s.m.armed.end()) return false;
    Armed& armed = it->second;
    if (armed.skip > 0) {
      --armed.skip;
      return false;
    }
    // Copied out first, because the erase on the next line destroys the entry that `armed` refers
    // to.
    error = armed.error;
    // An unlimited failure has times -1 and fails the first test, so it is neither counted down
    // nor erased.
    if (armed.times > 0 && --armed.times == 0) s.m.armed.erase(it);
  }
  tl_last_error = error;
  return true;
}

// --- Blocking and process end ----------------------------------------------------

// Blocks until `wake` holds or the process is ending. The waiter stays registered
// across spurious wake-ups, and the condition variable is notified only on entry, so
// that two blocked threads never keep waking each other.
void block(Lock& lk, WaitKind kind, std::function<bool()> wake) {
  State& s = g();
  // A wait that is already satisfied never registers and so never looks blocked to a test. The
  // return does not say why it happened: callers check ending_here afterwards.
  if (s.ending || wake()) return;
  // Lives in this frame while State::waiters and the thread record point to it, so both must drop
  // the pointer before the function returns.
  Waiter waiter{kind, std::move(wake)};
  s.waiters.push_back(&waiter);
  if (tl_thread != nullptr) tl_thread->waiter = &waiter;
  // This thread becoming blocked may be the last thing standin_wait_quiet was waiting for.
  s.cv.notify_all();
  while (!s.ending && !waiter.wake()) s.cv.wait(lk);
  for (size_t i = 0; i < s.waiters.size(); ++i) {
    if (s.waiters[i] == &waiter) {
      s.waiters.erase(s.waiters.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (tl_thread != nullptr) tl_thread->waiter = nullptr;
}

// Ends the calling stand-in thread when the process is ending. pthread_exit unwinds
// the product's frames, so their destructors run; those may call the stand-in again,
// which is why a thread already exiting just gets failure values from then on.
// Returns (true) only on a thread that cannot or must not be ended that way.
bool ending_here(Lock& lk) {
  State& s = g();
  if (!s.ending) return false;
  if (tl_thread != nullptr && !tl_exiting) {
    tl_exiting = true;
    // The product's destructors and EndMark lock the mutex again while the stack unwinds, so it
    // must not be held across pthread_exit.
    lk.unlock();
    pthread_exit(nullptr);
  }
  return true;
}

void* thread_main(void* arg) {
  ThreadRec* rec = static_cast<ThreadRec*>(arg);
  tl_thread = rec;
  // A destructor, so the thread is marked ended also when pthread_exit unwinds it.
  struct EndMark {
    ThreadRec* rec;
    ~EndMark() {
      State& s = g();
      std::lock_guard<std::mutex> lk(s.mu);
      rec->ended = true;
      // The count follows the thread's life, not its handle: closing the handle of a running
      // thread leaves it unchanged.
      if (rec->from_create_thread) --s.m.live_created_threads;
      // Wakes those who wait for this thread's end: join_thread, a WaitForSingleObject on its
      // handle, and the dispatcher if this was the service main.
      s.cv.notify_all();
    }
  } end_mark{rec};
  // Runs without the mutex, as product code must.
  rec->body();
  return nullptr;
}

// Starts a stand-in thread; called with the mutex held, so the record is in place
// before the thread can make its first call.
std::shared_ptr<ThreadRec> spawn(std::string label, std::function<void()> body,
                                 bool from_create_thread) {
  State& s = g();
  auto rec = std::make_shared<ThreadRec>();
  rec->label = std::move(label);
  rec->body = std::move(body);
  rec->from_create_thread = from_create_thread;
  if (pthread_create(&rec->pthread, nullptr, &thread_main, rec.get()) != 0) return nullptr;
  s.m.threads.push_back(rec);
  if (from_create_thread) ++s.m.live_created_threads;
  s.cv.notify_all();
  return rec;
}

// Waits for the thread's body to end, then joins it; only one caller joins.
bool join_thread(Lock& lk, const std::shared_ptr<ThreadRec>& rec, RealClock::time_point deadline) {
  State& s = g();
  // False here means the deadline passed with the thread still running; nothing was claimed, so a
  // later call can try again.
  if (!s.cv.wait_until(lk, deadline, [&] { return rec->ended; })) return false;
  // Someone else is joining or has joined already. In the second case this is true at once, so
  // asking again about a finished thread works.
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

bool all_quiet() {
  State& s = g();
  if (s.ending) return false;
  for (const auto& rec : s.m.threads) {
    if (rec->ended) continue;
    if (rec->waiter == nullptr || rec->waiter->wake()) return false;
  }
  return true;
}

// --- Services ----------------------------------------------------------------------

DWORD map_scm_access(DWORD access) {
  // The mask clears the four generic bits, and the lines below add the specific rights each one
  // stands for. GENERIC_WRITE alone becomes 0x20022: standard read, create service and modify boot
  // config. Such a handle can create services but not enumerate them.
  DWORD granted = access & 0x0FFFFFFFu;
  if (access & GENERIC_READ)
    granted |= kStandardRead | SC_MANAGER_ENUMERATE_SERVICE | kScManagerQueryLockStatus;
  if (access & GENERIC_WRITE)
    granted |= kStandardRead | kScManagerCreateService | kScManagerModifyBootConfig;
  if (access & GENERIC_EXECUTE) granted |= kStandardRead | SC_MANAGER_CONNECT | kScManagerLock;
  if (access & kGenericAll) granted |= SC_MANAGER_ALL_ACCESS;
  return granted;
}

// Works like map_scm_access, with the rights of a service. Note what is absent: execute allows a
// start but not a status query, and none of read, write and execute includes kDelete, which
// DeleteService asks for.
DWORD map_service_access(DWORD access) {
  DWORD granted = access & 0x0FFFFFFFu;
  if (access & GENERIC_READ)
    granted |= kStandardRead | kServiceQueryConfig | SERVICE_QUERY_STATUS | kServiceInterrogate |
               kServiceEnumerateDependents;
  if (access & GENERIC_WRITE) granted |= kStandardRead | kServiceChangeConfig;
  if (access & GENERIC_EXECUTE)
    granted |= kStandardRead | SERVICE_START | kServiceStop | kServicePauseContinue |
               kServiceUserDefinedControl;
  if (access & kGenericAll) granted |= SERVICE_ALL_ACCESS;
  return granted;
}

// Needs the mutex held. A service marked for delete is still found, so callers that care must test
// the flag; null means no such name.
std::shared_ptr<Service> find_service(const std::string& name) {
  std::string key = lower(name);
  for (const auto& service : g().m.services) {
    if (lower(service->name) == key) return service;
  }
  return nullptr;
}

// The platform drops a deleted service's entry once it is stopped and the last handle
// to it is closed; until then it stays listed, marked for delete.
void remove_if_deleted(const std::shared_ptr<Service>& service) {
  // Each of these conditions can be the last to come true, so this is called after a delete, after
  // a handle is closed and after a test sets the state.
  if (!service->marked_for_delete || service->removed || service->state != SERVICE_STOPPED ||
      service->open_handles > 0) {
    return;
  }
  service->removed = true;
  auto& services = g().m.services;
  for (size_t i = 0; i < services.size(); ++i) {
    if (services[i] == service) {
      services.erase(services.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

// Only type, state and accepted controls are filled in; the rest stays 0. Stopped and pending
// states accept no controls.
SERVICE_STATUS status_of(const Service& service) {
  SERVICE_STATUS status{};
  status.dwServiceType = service.config.service_type;
  status.dwCurrentState = service.state;
  if (service.state == SERVICE_RUNNING || service.state == SERVICE_PAUSED) {
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  }
  return status;
}

// A handle of the other kind gives null just like an unknown one, so a service handle passed as a
// manager is an invalid handle. The pointer leads into the map and is good only while the mutex is
// held and the entry exists.
ScObject* find_sc(SC_HANDLE handle, ScKind kind) {
  auto& handles = g().m.sc_handles;
  auto it = handles.find(value_of(handle));
  if (it == handles.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// Needs the mutex held. Each handle counts separately, so opening a service twice takes two closes
// before a pending delete can go through.
SC_HANDLE open_service_handle(const std::shared_ptr<Service>& service, DWORD access) {
  uintptr_t value = new_handle_value();
  g().m.sc_handles[value] = ScObject{ScKind::kService, map_service_access(access), service};
  ++service->open_handles;
  return reinterpret_cast<SC_HANDLE>(value);
}

// Does not check the kind: SetEvent and ResetEvent do that themselves, while a wait accepts each
// kind. Use the pointer only while the mutex is held.
KernelObject* find_kernel(HANDLE handle) {
  auto& kernel = g().m.kernel;
  auto it = kernel.find(value_of(handle));
  return it == kernel.end() ? nullptr : &it->second;
}

// Gives the object a new handle value each time, so several handles can share one Event, as
// happens when a named event is opened again.
HANDLE add_kernel(KernelObject object) {
  uintptr_t value = new_handle_value();
  g().m.kernel.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// --- Messages ------------------------------------------------------------------------

const char* system_message(DWORD code) {
  // The texts are literals that nobody frees and end in CR LF, which is part of the length
  // FormatMessageA returns. A code not listed gives null and becomes ERROR_MR_MID_NOT_FOUND there.
  switch (code) {
    case ERROR_SUCCESS:
      return "The operation completed successfully.\r\n";
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.\r\n";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.\r\n";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.\r\n";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.\r\n";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.\r\n";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.\r\n";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
      return "The service did not respond to the start or control request in a timely "
             "fashion.\r\n";
    case ERROR_SERVICE_ALREADY_RUNNING:
      return "An instance of the service is already running.\r\n";
    case ERROR_SERVICE_DISABLED:
      return "The service cannot be started, either because it is disabled or because it "
             "has no enabled devices associated with it.\r\n";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "The specified service does not exist as an installed service.\r\n";
    case ERROR_SERVICE_NOT_ACTIVE:
      return "The service has not been started.\r\n";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
      return "The service process could not connect to the service controller.\r\n";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return "The specified service has been marked for deletion.\r\n";
    case ERROR_SERVICE_EXISTS:
      return "The specified service already exists.\r\n";
    case RPC_S_SERVER_UNAVAILABLE:
      return "The RPC server is unavailable.\r\n";
    default:
      return nullptr;
  }
}

std::string root_of(const std::string& dir) {
  if (dir.size() >= 2 && dir[1] == ':' &&
      ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'))) {
    return dir.substr(0, 2) + "\\";
  }
  if (dir.compare(0, 2, "\\\\") == 0) {  // \\server\share\ is a UNC path's root
    size_t server_end = dir.find('\\', 2);
    // Both a server and a share are needed: \\srv alone or an empty server name has no root, and
    // neither does the empty share refused below.
    if (server_end == std::string::npos || server_end == 2) return "";
    size_t share_end = dir.find('\\', server_end + 1);
    if (share_end == server_end + 1) return "";
    if (share_end == std::string::npos) return dir + "\\";
    return dir.substr(0, share_end + 1);
  }
  return "";
}

}  // namespace

// =================================== Win32 =====================================

// --- Service control manager -----------------------------------------------------

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (injected("StartServiceCtrlDispatcherA")) return FALSE;
  State& s = g();
  Lock lk(s.mu);
  // The same error the platform gives a program started from a console, which is how a product can
  // tell that it does not run as a service.
  if (!s.m.started_by_scm) return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
  if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  Dispatcher& d = s.m.dispatcher;
  if (d.active) return fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  // Clears the handler, status handle, queue and stopped flag that an earlier dispatcher run in
  // the same process left behind.
  d = Dispatcher{};
  d.active = true;
  d.thread = std::this_thread::get_id();
  s.m.dispatched_name = table[0].lpServiceName;
  // Held by the lambda and so by the thread's record until a reset; the service main may keep its
  // argv pointers that long.
  auto args = std::make_shared<Args>(std::vector<std::string>{table[0].lpServiceName});
  LPSERVICE_MAIN_FUNCTIONA service_main = table[0].lpServiceProc;
  std::shared_ptr<ThreadRec> rec = spawn(
      "service main thread", [args, service_main] { service_main(1, args->pointers.data()); },
      false);
  if (rec == nullptr) {
    // Otherwise the next attempt would be refused as already running.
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
      // Reached only on a thread that ending_here does not end, such as a test's own thread that
      // called the dispatcher, or one that is already unwinding.
      d = Dispatcher{};
      return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
    }
    // The loop stops only with an empty queue, so controls queued before the service stopped are
    // still delivered first.
    if (d.queue.empty()) break;
    std::shared_ptr<Control> control = d.queue.front();
    d.queue.pop_front();
    control->started = true;
    // Not null here: standin_send_control queues nothing without a handler, and registration
    // refuses a null one.
    LPHANDLER_FUNCTION handler = d.handler;
    // The handler will typically call SetServiceStatus, which needs the mutex.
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
  // A sender whose control came too late is waiting for this: it gives up when the dispatcher is
  // no longer active.
  s.cv.notify_all();
  // A service main that has not ended is skipped here and joined by standin_reset.
  if (rec->ended && !join_thread(lk, rec, deadline_after(kStandinBoundMs))) {
    std::fprintf(stderr, "StartServiceCtrlDispatcherA: the service main thread did not end\n");
    std::abort();
  }
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR name, LPHANDLER_FUNCTION handler) {
  if (injected("RegisterServiceCtrlHandlerA")) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  Dispatcher& d = s.m.dispatcher;
  if (!d.active) return fail(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
  if (name == nullptr) return fail(ERROR_INVALID_NAME, nullptr);
  if (handler == nullptr) return fail(ERROR_INVALID_PARAMETER, nullptr);
  // An own-process service has a single entry, so, as on the platform, the name is
  // not checked against it; it is recorded for tests to compare.
  d.handler = handler;
  // Registering again replaces the handler but keeps the status handle, so one the service already
  // stored goes on working.
  if (d.status_handle == 0) d.status_handle = new_handle_value();
  ++s.m.handler_registrations;
  s.m.handler_name = name;
  s.cv.notify_all();
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(d.status_handle);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  if (injected("SetServiceStatus")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  Dispatcher& d = s.m.dispatcher;
  // Once the dispatcher is done its status handle is 0 and `active` is false, so a late report is
  // refused and counted as a stale handle.
  if (handle == nullptr || !d.active || value_of(handle) != d.status_handle) {
    return bad_handle(FALSE);
  }
  if (status == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // The struct is copied, so the service may reuse its own for the next report. The flag is true
  // for reports made on the dispatcher's thread, which is where the handler runs.
  s.m.reports.push_back(StandinStatusReport{*status, std::this_thread::get_id() == d.thread});
  // Stays set for the rest of this dispatcher run, and makes the loop in
  // StartServiceCtrlDispatcherA finish once its queue is empty.
  if (status->dwCurrentState == SERVICE_STOPPED) d.stopped_reported = true;
  s.cv.notify_all();
  return TRUE;
}

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
  if (injected("OpenSCManagerA")) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Recorded before the checks below, so an open refused for its machine or database still shows
  // what was asked.
  s.m.last_scm_access = access;
  // There is no network here: any other machine is out of reach.
  if (machine != nullptr && machine[0] != '\0') return fail(RPC_S_SERVER_UNAVAILABLE, nullptr);
  if (database != nullptr && lower(database) != "servicesactive") {
    return fail(kErrorDatabaseDoesNotExist, nullptr);
  }
  uintptr_t value = new_handle_value();
  // The platform grants connect access to every caller of this function.
  s.m.sc_handles[value] =
      ScObject{ScKind::kManager, map_scm_access(access) | SC_MANAGER_CONNECT, nullptr};
  return reinterpret_cast<SC_HANDLE>(value);
}

SC_HANDLE OpenServiceA(SC_HANDLE scm, LPCSTR name, DWORD access) {
  if (injected("OpenServiceA")) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (find_sc(scm, ScKind::kManager) == nullptr) return bad_handle<SC_HANDLE>(nullptr);
  s.m.last_service_access = access;
  if (name == nullptr) return fail(ERROR_INVALID_NAME, nullptr);
  std::shared_ptr<Service> service = find_service(name);
  if (service == nullptr) return fail(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
  return open_service_handle(service, access);
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  if (injected("QueryServiceStatus")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* object = find_sc(service, ScKind::kService);
  if (object == nullptr) return bad_handle(FALSE);
  if (status == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // The right comes from the access given when the handle was opened: one opened with
  // SERVICE_START alone is refused here.
  if (!(object->granted & SERVICE_QUERY_STATUS)) return fail(ERROR_ACCESS_DENIED, FALSE);
  // A handle to a service deleted since still answers, with the last state it had.
  *status = status_of(*object->service);
  return TRUE;
}

BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
  (void)argc;
  (void)argv;
  // An injected failure still counts as a start request for the service named.
  bool injected_failure = injected("StartServiceA");
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* object = find_sc(service, ScKind::kService);
  // With an injected failure the last error must stay the armed one, which bad_handle would
  // overwrite.
  if (object == nullptr) return injected_failure ? FALSE : bad_handle(FALSE);
  Service& entry = *object->service;
  // Counted before the checks, so a start that is refused is counted as well.
  ++s.m.start_requests[lower(entry.name)];
  s.cv.notify_all();
  if (injected_failure) return FALSE;
  if (!(object->granted & SERVICE_START)) return fail(ERROR_ACCESS_DENIED, FALSE);
  if (entry.marked_for_delete) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  if (entry.config.start_type == kServiceDisabled) return fail(ERROR_SERVICE_DISABLED, FALSE);
  // The checks run in a fixed order, and the first that applies picks the error: a disabled
  // service that is running reports disabled.
  if (entry.state != SERVICE_STOPPED) return fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  auto outcome = s.m.start_outcomes.find(lower(entry.name));
  // The call succeeds whatever state the test chose. With SERVICE_STOPPED as the outcome, the
  // product sees a start that was accepted and a service that is not running.
  entry.state = outcome == s.m.start_outcomes.end() ? SERVICE_RUNNING : outcome->second;
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (injected("CloseServiceHandle")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.m.sc_handles.find(value_of(handle));
  if (it == s.m.sc_handles.end()) return bad_handle(FALSE);
  // Taken before the erase, which destroys the ScObject; it is null for a manager handle.
  std::shared_ptr<Service> service = it->second.service;
  s.m.sc_handles.erase(it);
  if (service != nullptr) {
    --service->open_handles;
    remove_if_deleted(service);
  }
  s.cv.notify_all();
  return TRUE;
}

SC_HANDLE CreateServiceA(SC_HANDLE scm, LPCSTR name, LPCSTR display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control,
                         LPCSTR binary_path, LPCSTR load_order_group, LPDWORD tag_id,
                         LPCSTR dependencies, LPCSTR account, LPCSTR password) {
  if (injected("CreateServiceA")) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* manager = find_sc(scm, ScKind::kManager);
  if (manager == nullptr) return bad_handle<SC_HANDLE>(nullptr);
  if (!(manager->granted & kScManagerCreateService)) return fail(ERROR_ACCESS_DENIED, nullptr);
  // A name has 1 to 256 characters and no slash of either kind.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > 256 ||
      std::strpbrk(name, "/\\") != nullptr) {
    return fail(ERROR_INVALID_NAME, nullptr);
  }
  // The interactive bit may accompany either process type, so it is dropped before comparing:
  // 0x110 is checked as 0x10, an own process.
  DWORD process_type = service_type & ~kServiceInteractiveProcess;
  bool valid =
      binary_path != nullptr &&
      (process_type == SERVICE_WIN32_OWN_PROCESS || process_type == SERVICE_WIN32_SHARE_PROCESS) &&
      // Boot and system start are for drivers only, and so are tags.
      (start_type == SERVICE_AUTO_START || start_type == SERVICE_DEMAND_START ||
       start_type == kServiceDisabled) &&
      error_control <= 3 && tag_id == nullptr;
  if (!valid) return fail(ERROR_INVALID_PARAMETER, nullptr);
  std::shared_ptr<Service> existing = find_service(name);
  // The lookup ignores case, so Foo blocks foo. A service still waiting to be removed also blocks
  // its name, but with its own error, which tells the caller to try again later.
  if (existing != nullptr) {
    return fail(
        existing->marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS,
        nullptr);
  }
  auto service = std::make_shared<Service>();
  service->name = name;
  service->state = SERVICE_STOPPED;
  StandinServiceConfig& config = service->config;
  config.service_type = service_type;
  config.start_type = start_type;
  config.error_control = error_control;
  config.binary_path = binary_path;
  // For the optional arguments only whether they were null is kept; their contents, the password
  // included, are not stored.
  config.load_order_group_null = load_order_group == nullptr;
  config.tag_null = tag_id == nullptr;
  config.dependencies_null = dependencies == nullptr;
  config.account_null = account == nullptr;
  config.password_null = password == nullptr;
  config.display_name = display_name != nullptr ? display_name : name;
  s.m.services.push_back(service);
  s.m.last_service_access = access;
  s.cv.notify_all();
  // This handle counts as open like one from OpenServiceA, so the service cannot finish being
  // deleted before it is closed.
  return open_service_handle(service, access);
}

BOOL DeleteService(SC_HANDLE service) {
  if (injected("DeleteService")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* object = find_sc(service, ScKind::kService);
  if (object == nullptr) return bad_handle(FALSE);
  if (!(object->granted & kDelete)) return fail(ERROR_ACCESS_DENIED, FALSE);
  if (object->service->marked_for_delete) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  object->service->marked_for_delete = true;
  // The handle used for the call is itself still open, so the entry remains at least until that
  // one is closed.
  remove_if_deleted(object->service);
  s.cv.notify_all();
  return TRUE;
}

BOOL EnumServicesStatusA(SC_HANDLE scm, DWORD service_type, DWORD service_state,
                         LPENUM_SERVICE_STATUSA services, DWORD buffer_size, LPDWORD bytes_needed,
                         LPDWORD services_returned, LPDWORD resume_handle) {
  if (injected("EnumServicesStatusA")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  ScObject* manager = find_sc(scm, ScKind::kManager);
  if (manager == nullptr) return bad_handle(FALSE);
  if (!(manager->granted & SC_MANAGER_ENUMERATE_SERVICE)) return fail(ERROR_ACCESS_DENIED, FALSE);
  if (bytes_needed == nullptr || services_returned == nullptr || service_type == 0 ||
      service_state == 0 || (service_state & ~static_cast<DWORD>(SERVICE_STATE_ALL)) != 0) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::vector<std::shared_ptr<Service>> matches;
  // The resume value counts matching services, not places in the whole list: the loop uses it up
  // only on entries that passed the filter.
  size_t skip = resume_handle != nullptr ? *resume_handle : 0;
  for (const auto& service : s.m.services) {
    bool stopped = service->state == SERVICE_STOPPED;
    // Stopped is the only inactive state; paused and pending services count as active.
    bool state_matches = (service_state & (stopped ? SERVICE_INACTIVE : SERVICE_ACTIVE)) != 0;
    if ((service->config.service_type & service_type) == 0 || !state_matches) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    matches.push_back(service);
  }
  const size_t record = sizeof(ENUM_SERVICE_STATUSA);
  size_t needed = matches.size() * record;
  for (const auto& service : matches) {
    // Both strings with their terminators: a service Foo shown as Foo Svc needs 4 + 8 = 12 bytes
    // on top of its record.
    needed += service->name.size() + 1 + service->config.display_name.size() + 1;
  }
  // All or nothing: a buffer too small for the full list gets no records, just the size to come
  // back with, and the resume value stays as it was. Asking with a null buffer is thus the way to
  // learn the size, and a null buffer is fine if nothing matches.
  if (needed > buffer_size || (needed > 0 && services == nullptr)) {
    *bytes_needed = static_cast<DWORD>(needed);
    *services_returned = 0;
    return fail(ERROR_MORE_DATA, FALSE);
  }
  *bytes_needed = 0;
  *services_returned = static_cast<DWORD>(matches.size());
  if (resume_handle != nullptr) *resume_handle = 0;
  // `services` may be null in this case, so it must not be used.
  if (matches.empty()) return TRUE;
  // Records first, then the strings they point at; memcpy, as the caller's buffer
  // need not be aligned for the record type.
  char* base = reinterpret_cast<char*>(services);
  char* text = base + matches.size() * record;
  for (size_t i = 0; i < matches.size(); ++i) {
    ENUM_SERVICE_STATUSA entry{};
    const std::string& name = matches[i]->name;
    const std::string& display = matches[i]->config.display_name;
    // Points into the caller's buffer, so the records are valid only as long as that buffer stays
    // where it is.
    entry.lpServiceName = text;
    std::memcpy(text, name.c_str(), name.size() + 1);
    text += name.size() + 1;
    entry.lpDisplayName = text;
    std::memcpy(text, display.c_str(), display.size() + 1);
    text += display.size() + 1;
    entry.ServiceStatus = status_of(*matches[i]);
    std::memcpy(base + i * record, &entry, record);
  }
  return TRUE;
}

// --- Event log -----------------------------------------------------------------------

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) {
  if (injected("RegisterEventSourceA")) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (server != nullptr && server[0] != '\0') return fail(RPC_S_SERVER_UNAVAILABLE, nullptr);
  if (source == nullptr) return fail(ERROR_INVALID_PARAMETER, nullptr);
  uintptr_t value = new_handle_value();
  s.m.event_sources[value] = source;
  s.cv.notify_all();
  return reinterpret_cast<HANDLE>(value);
}

BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id, PSID user,
                  WORD num_strings, DWORD data_size, LPCSTR* strings, LPVOID data) {
  if (injected("ReportEventA")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.m.event_sources.find(value_of(source));
  if (it == s.m.event_sources.end()) return bad_handle(FALSE);
  if ((num_strings > 0 && strings == nullptr) || (data_size > 0 && data == nullptr)) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // Built aside and added only when complete, so a null string in the middle refuses the call
  // without leaving half an event in the log.
  StandinEvent event{it->second, type, category, event_id, user != nullptr, data_size, {}};
  for (WORD i = 0; i < num_strings; ++i) {
    if (strings[i] == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    event.strings.emplace_back(strings[i]);
  }
  s.m.events.push_back(std::move(event));
  s.cv.notify_all();
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE source) {
  if (injected("DeregisterEventSource")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (s.m.event_sources.erase(value_of(source)) == 0) return bad_handle(FALSE);
  s.cv.notify_all();
  return TRUE;
}

// --- Kernel objects, threads and time --------------------------------------------

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                    LPCSTR name) {
  (void)attributes;
  if (injected("CreateEventA")) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Event> event;
  if (name != nullptr) {
    // For a new name the lookup inserts an empty weak pointer, and for an event that is gone it
    // finds an expired one; both give null and lead to a new event. If the event is alive, the
    // manual-reset and initial-state arguments are ignored.
    event = s.m.named_events[name].lock();
    if (event != nullptr) {
      // The platform opens the existing object and says so through the last error.
      tl_last_error = kErrorAlreadyExists;
      return add_kernel(KernelObject{KernelKind::kEvent, event, nullptr});
    }
    // A caller tells a new named event from an existing one by the last error alone, so an older
    // value must not remain.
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
  if (injected("SetEvent")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  KernelObject* object = find_kernel(event);
  if (object == nullptr || object->kind != KernelKind::kEvent) return bad_handle(FALSE);
  // The signal stays until ResetEvent or, for an auto-reset event, until one wait takes it, so
  // setting the event before anyone waits is not lost.
  object->event->signalled = true;
  s.cv.notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  if (injected("ResetEvent")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  KernelObject* object = find_kernel(event);
  if (object == nullptr || object->kind != KernelKind::kEvent) return bad_handle(FALSE);
  object->event->signalled = false;
  s.cv.notify_all();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  if (injected("WaitForSingleObject")) return WAIT_FAILED;
  State& s = g();
  Lock lk(s.mu);
  if (ending_here(lk)) return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  KernelObject* found = find_kernel(object);
  if (found == nullptr) return bad_handle(WAIT_FAILED);
  // Copies keep the object alive through the wait even if its handle is closed.
  std::shared_ptr<Event> event = found->event;
  std::shared_ptr<ThreadRec> thread = found->thread;
  // Asked by `wake` and again after the wait, under the mutex each time. A thread counts as
  // signalled from its end on, and waiting for it does not change that.
  auto signalled = [&] {
    if (event != nullptr) return event->signalled;
    if (thread != nullptr) return thread->ended;
    return true;  // a file handle is always signalled
  };
  bool forever = milliseconds == INFINITE;
  // In simulated time: at 500 with a timeout of 200 the wait ends when a test has advanced the
  // clock to 700. With a timeout of 0 the deadline is already reached, so block() returns at once
  // and the call is a poll.
  unsigned long long deadline = s.m.now + milliseconds;
  block(lk, WaitKind::kObject, [&] { return signalled() || (!forever && s.m.now >= deadline); });
  if (ending_here(lk)) return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  // The object is looked at before the time, so a wait whose signal and deadline came together
  // succeeds.
  if (!signalled()) return WAIT_TIMEOUT;
  // The mutex has been held since the signal was seen, so of several waiters woken by one SetEvent
  // only the first gets here; the others find the event clear and keep waiting.
  if (event != nullptr && !event->manual_reset) event->signalled = false;
  // Taking the signal can turn another waiter from satisfied back to blocked, which changes the
  // answer standin_wait_quiet is after.
  s.cv.notify_all();
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE object) {
  if (injected("CloseHandle")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Only the handle goes. A running thread keeps running, and an event lives on while another
  // handle or a wait still holds it.
  if (s.m.kernel.erase(value_of(object)) == 0) return bad_handle(FALSE);
  s.cv.notify_all();
  return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD thread_id) {
  (void)attributes;
  if (injected("CreateThread")) return nullptr;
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
  // Ids count up from 100 within one simulated process and start over after a reset.
  DWORD id = s.m.next_thread_id++;
  if (thread_id != nullptr) *thread_id = id;
  // The handle shares the record with Machine::threads, so it can be waited on after the thread
  // has ended.
  return add_kernel(KernelObject{KernelKind::kThread, nullptr, rec});
}

VOID Sleep(DWORD milliseconds) {
  count_call("Sleep");
  State& s = g();
  Lock lk(s.mu);
  // Sleep(0) is counted but does not block or give up the processor.
  if (ending_here(lk) || milliseconds == 0) return;
  bool forever = milliseconds == INFINITE;
  unsigned long long deadline = s.m.now + milliseconds;
  // With INFINITE this never holds, so only a reset ends the sleep.
  block(lk, WaitKind::kSleep, [&] { return !forever && s.m.now >= deadline; });
  ending_here(lk);
}

ULONGLONG GetTickCount64(void) {
  count_call("GetTickCount64");
  State& s = g();
  Lock lk(s.mu);
  return s.m.now;
}

VOID InitializeCriticalSection(LPCRITICAL_SECTION section) {
  count_call("InitializeCriticalSection");
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // A Win32 critical section may be entered again by the thread that owns it; a default pthread
  // mutex gives no such promise.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// Blocks in the pthread mutex and not in block(), so a thread held up here does not count as
// quiet, and a reset cannot end it until it gets the lock.
VOID EnterCriticalSection(LPCRITICAL_SECTION section) {
  count_call("EnterCriticalSection");
  pthread_mutex_lock(&section->mutex);
}

VOID LeaveCriticalSection(LPCRITICAL_SECTION section) {
  count_call("LeaveCriticalSection");
  pthread_mutex_unlock(&section->mutex);
}

VOID DeleteCriticalSection(LPCRITICAL_SECTION section) {
  count_call("DeleteCriticalSection");
  pthread_mutex_destroy(&section->mutex);
}

DWORD GetLastError(void) {
  // Counting leaves tl_last_error alone, so the value read is the one the failed call set.
  count_call("GetLastError");
  return tl_last_error;
}

VOID SetLastError(DWORD error) {
  count_call("SetLastError");
  tl_last_error = error;
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer,
                     DWORD size, va_list* arguments) {
  (void)source;
  (void)language_id;
  (void)arguments;  // no text in the table has inserts
  if (injected("FormatMessageA")) return 0;
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (kFormatFromString | kFormatFromHmodule)) ||
      buffer == nullptr) {
    return fail(ERROR_INVALID_PARAMETER, 0);
  }
  const char* text = system_message(message_id);
  if (text == nullptr) return fail(ERROR_MR_MID_NOT_FOUND, 0);
  size_t length = std::strlen(text);
  if (!(flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)) {
    // The terminator needs room but is not part of the result: "Access is denied." with its CR LF
    // is 19 characters, so a size of 20 is enough and 19 is returned.
    if (size < length + 1) return fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(buffer, text, length + 1);
    return static_cast<DWORD>(length);
  }
  // `size` is then the least number of chars to allocate.
  size_t bytes = length + 1 > size ? length + 1 : size;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really the address of an LPSTR, which
  // receives this block. The caller owns it until LocalFree.
  char* memory = static_cast<char*>(std::malloc(bytes));
  if (memory == nullptr) return fail(ERROR_NOT_ENOUGH_MEMORY, 0);
  std::memcpy(memory, text, length + 1);
  {
    State& s = g();
    std::lock_guard<std::mutex> lk(s.mu);
    s.m.message_buffers[memory] = bytes;
  }
  *reinterpret_cast<LPSTR*>(buffer) = memory;
  return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL memory) {
  // The platform's failure value is the block itself, left allocated.
  if (injected("LocalFree")) return memory;
  // Freeing null succeeds and is not counted as a stale use.
  if (memory == nullptr) return nullptr;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Only blocks FormatMessageA handed out are known; freeing anything else (or a block
  // twice) is refused rather than corrupting the heap, and counted as a stale handle.
  if (s.m.message_buffers.erase(memory) == 0) return bad_handle(memory);
  std::free(memory);
  s.cv.notify_all();
  return nullptr;
}

// --- Files and drives --------------------------------------------------------------

DWORD GetCurrentDirectoryA(DWORD buffer_length, LPSTR buffer) {
  if (injected("GetCurrentDirectoryA")) return 0;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  const std::string& dir = s.m.current_directory;
  // For C:\nvx this is 6. A buffer of 6 stays untouched and the call returns 7; a buffer of 7 is
  // filled and the call returns 6. A result larger than the buffer therefore means it was too
  // small.
  DWORD length = static_cast<DWORD>(dir.size());
  // Too small a buffer gets nothing, and the size it needs counting the terminator.
  if (buffer_length <= length) return length + 1;
  if (buffer == nullptr) return fail(ERROR_INVALID_PARAMETER, 0);
  std::memcpy(buffer, dir.data(), dir.size());
  buffer[length] = '\0';
  return length;
}

UINT GetDriveTypeA(LPCSTR root_path) {
  if (injected("GetDriveTypeA")) return DRIVE_UNKNOWN;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // A null root asks about the drive of the current directory.
  std::string root = root_path != nullptr ? root_path : root_of(s.m.current_directory);
  auto it = s.m.drives.find(lower(root));
  // Apart from case the root must be spelt like the key, closing backslash included, so C: without
  // it is not found.
  return root.empty() || it == s.m.drives.end() ? DRIVE_NO_ROOT_DIR : it->second;
}

HANDLE CreateFileA(LPCSTR file_name, DWORD access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creation_disposition, DWORD flags,
                   HANDLE template_file) {
  (void)access;
  (void)share_mode;
  (void)attributes;
  (void)flags;
  (void)template_file;
  // The path is recorded even when an injected failure answers the request.
  bool injected_failure = injected("CreateFileA");
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (file_name == nullptr) return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  s.m.opened_files.emplace_back(file_name);
  s.cv.notify_all();
  // The last error still holds the armed value, as nothing since has set it.
  if (injected_failure) return INVALID_HANDLE_VALUE;
  // The file set is read-only: only opening an existing file is modelled.
  if (creation_disposition != OPEN_EXISTING)
    return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (s.m.files.count(lower(file_name)) == 0)
    return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  // A file handle has no content behind it: it can be closed, counted and waited on.
  return add_kernel(KernelObject{KernelKind::kFile, nullptr, nullptr});
}

// --- User interface ------------------------------------------------------------------

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (injected("MessageBoxA")) return 0;
  State& s = g();
  Lock lk(s.mu);
  // Recorded before any blocking, so a test can read the text while the box is still up.
  s.m.boxes.push_back(StandinMessageBox{text != nullptr ? text : "",
                                        caption != nullptr ? caption : "", type, owner == nullptr});
  s.cv.notify_all();
  if (!s.m.boxes_block) return IDOK;
  // Two boxes up get tickets 1 and 2; the first dismissal raises boxes_dismissed to 1 and releases
  // only the first.
  unsigned long long ticket = ++s.m.boxes_blocked;
  s.cv.notify_all();
  block(lk, WaitKind::kMessageBox, [&] { return s.m.boxes_dismissed >= ticket; });
  if (ending_here(lk)) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  return IDOK;
}

HWINSTA GetProcessWindowStation(void) {
  if (injected("GetProcessWindowStation")) return nullptr;
  return reinterpret_cast<HWINSTA>(g().window_station);
}

BOOL GetUserObjectInformationA(HANDLE object, int index, PVOID info, DWORD length,
                               LPDWORD length_needed) {
  if (injected("GetUserObjectInformationA")) return FALSE;
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  if (object == nullptr || value_of(object) != s.window_station) return bad_handle(FALSE);
  if (index != UOI_FLAGS) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // Written before the length check, so a call with length 0 fails but tells the caller the size.
  if (length_needed != nullptr) *length_needed = sizeof(USEROBJECTFLAGS);
  if (length < sizeof(USEROBJECTFLAGS)) return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  if (info == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  USEROBJECTFLAGS flags{};
  flags.dwFlags = s.m.window_station_visible ? WSF_VISIBLE : 0;
  std::memcpy(info, &flags, sizeof flags);
  return TRUE;
}

// ================================ Test side =====================================

void standin_reset() {
  // Such a thread would be waiting for its own end in the loop below.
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
    // The search starts over after each join, because join_thread gives up the mutex and a thread
    // may be added to the vector meanwhile, which would invalidate an iterator.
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
                   "MessageBoxA): it loops, or waits outside the stand-in, such as on a "
                   "critical section an ended thread still held\n",
                   next->label.c_str(), kStandinBoundMs);
      std::abort();
    }
  }
  // Threads the stand-in did not start may still be leaving a wait.
  if (!s.cv.wait_until(lk, deadline_after(kStandinBoundMs), [&] { return s.waiters.empty(); })) {
    std::fprintf(stderr, "standin_reset: a thread stayed in a stand-in wait\n");
    std::abort();
  }
  // The process is gone, and with it what it had allocated.
  for (const auto& buffer : s.m.message_buffers) std::free(buffer.first);
  // Only now, with the threads joined and the waits left: until then they still use the
  // dispatcher, the events and their own records in here.
  s.m = Machine();
  s.ending = false;
  s.cv.notify_all();
}

// False after a reset. It has to be set before the product calls StartServiceCtrlDispatcherA,
// which looks at it once on entry.
void standin_set_started_by_scm(bool started_by_scm) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.started_by_scm = started_by_scm;
}

void standin_start_main(int (*entry)(int, char**), const std::vector<std::string>& args) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Shared with the lambda, so the argv strings last until a reset, even after `entry` has
  // returned.
  auto argv = std::make_shared<Args>(args);
  std::shared_ptr<ThreadRec> rec = spawn(
      "main thread",
      [entry, argv] {
        int status = entry(static_cast<int>(argv->strings.size()), argv->pointers.data());
        State& st = g();
        // Runs on the new thread and is no nested lock: the caller holds the mutex only until
        // standin_start_main returns.
        std::lock_guard<std::mutex> inner(st.mu);
        tl_thread->exit_status = status;
        // Not reached when a reset unwinds the thread, which is how standin_wait_main_exit tells a
        // real return from a forced end.
        tl_thread->returned = true;
      },
      false);
  if (rec == nullptr) {
    std::fprintf(stderr, "standin_start_main: could not start a thread\n");
    std::abort();
  }
  s.m.main_thread = rec;
}

// False if no main was started, if it did not end in time, or if it ended without returning. It
// may be called again after a success, with the same answer.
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
  // Ends when the handler has returned, the dispatcher is done or the bound has passed.
  s.cv.wait_until(lk, deadline_after(bound_ms), [&] { return queued->done || !d.active; });
  // Withdrawn, so that the handler does not get a control after the test has given up on it. One
  // that has started cannot be taken back, so a false result may also mean that the handler is
  // still running.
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

// Returns a copy, as do the other lists below, since product threads may add to the original as
// soon as the mutex is released.
std::vector<StandinStatusReport> standin_status_reports() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.reports;
}

// `count` is the total since the last reset, not the number of further reports.
bool standin_wait_reports(size_t count, int bound_ms) {
  State& s = g();
  Lock lk(s.mu);
  return s.cv.wait_until(lk, deadline_after(bound_ms), [&] { return s.m.reports.size() >= count; });
}

// Looks at the latest report only. A state that is quickly followed by another report can go by
// unseen, so this suits states the service stays in.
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

std::vector<StandinEvent> standin_events() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.events;
}

bool standin_wait_events(size_t count, int bound_ms) {
  State& s = g();
  Lock lk(s.mu);
  return s.cv.wait_until(lk, deadline_after(bound_ms), [&] { return s.m.events.size() >= count; });
}

int standin_open_event_sources() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return static_cast<int>(s.m.event_sources.size());
}

std::vector<StandinMessageBox> standin_message_boxes() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.boxes;
}

void standin_set_window_station_visible(bool visible) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.window_station_visible = visible;
}

void standin_set_message_boxes_block(bool block) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Affects boxes shown from now on; those already up are handled by the next step.
  s.m.boxes_block = block;
  // Boxes already up would otherwise wait for a dismissal no test will send.
  if (!block) s.m.boxes_dismissed = s.m.boxes_blocked;
  s.cv.notify_all();
}

// Waits for a blocking box to appear, so a test may call it before the product has got that far.
// Since it needs more boxes blocked than dismissed, a dismissal is never stored up for a later
// box.
bool standin_dismiss_message_box() {
  State& s = g();
  Lock lk(s.mu);
  if (!s.cv.wait_until(lk, deadline_after(kStandinBoundMs),
                       [&] { return s.m.boxes_blocked > s.m.boxes_dismissed; })) {
    return false;
  }
  ++s.m.boxes_dismissed;
  s.cv.notify_all();
  return true;
}

size_t standin_event_count() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.events.size();
}

// In bytes, not blocks, and by allocated size, which is larger than the text if the caller asked
// for a larger minimum.
size_t standin_unreleased_message_buffers() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  size_t bytes = 0;
  for (const auto& buffer : s.m.message_buffers) bytes += buffer.second;
  return bytes;
}

// For a name that exists, in any case, only the state changes and the configuration is kept.
void standin_add_service(const std::string& name, DWORD state) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  std::shared_ptr<Service> service = find_service(name);
  if (service == nullptr) {
    service = std::make_shared<Service>();
    service->name = name;
    // The same values CreateServiceA would record for an own-process, demand-start service whose
    // optional arguments are all null.
    service->config.service_type = SERVICE_WIN32_OWN_PROCESS;
    service->config.start_type = SERVICE_DEMAND_START;
    service->config.error_control = SERVICE_ERROR_NORMAL;
    service->config.load_order_group_null = true;
    service->config.tag_null = true;
    service->config.dependencies_null = true;
    service->config.account_null = true;
    service->config.password_null = true;
    service->config.display_name = name;
    s.m.services.push_back(service);
  }
  service->state = state;
  s.cv.notify_all();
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
  service->state = state;
  // Stopping a service that is marked for delete and has no open handles removes it here.
  remove_if_deleted(service);
  s.cv.notify_all();
}

// 0 is no valid service state, so it marks an unknown name.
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

// The service need not exist yet. The outcome applies to each later start of that name until it is
// set again or a reset clears it.
void standin_set_start_outcome(const std::string& name, DWORD state_after_start) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.start_outcomes[lower(name)] = state_after_start;
}

// Includes starts that were refused or had a failure injected.
int standin_start_requests(const std::string& name) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.m.start_requests.find(lower(name));
  return it == s.m.start_requests.end() ? 0 : it->second;
}

int standin_open_sc_handles() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return static_cast<int>(s.m.sc_handles.size());
}

DWORD standin_last_scm_access() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.last_scm_access;
}

DWORD standin_last_service_access() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.last_service_access;
}

// Arming a call again replaces what was armed before, including what was left of its skip count.
// With skip 2 and times 1, the third call from now fails and the fourth works.
void standin_fail(const std::string& call, DWORD error, int skip, int times) {
  if (!known_call(call, "standin_fail").can_fail) {
    std::fprintf(stderr, "standin_fail: %s cannot fail\n", call.c_str());
    std::abort();
  }
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  // Zero times disarms the call, while a negative number makes it fail until it is disarmed or a
  // reset comes.
  if (times == 0) {
    s.m.armed.erase(call);
    return;
  }
  s.m.armed[call] = Armed{error, skip < 0 ? 0 : skip, times < 0 ? -1 : times};
}

// Counts since the last reset, injected failures included.
int standin_calls(const std::string& call) {
  known_call(call, "standin_calls");
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  auto it = s.m.calls.find(call);
  return it == s.m.calls.end() ? 0 : it->second;
}

unsigned long long standin_now() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.now;
}

// Returns without waiting for the threads it wakes; follow it with standin_wait_quiet to see their
// effect. One big step is one wake-up: a loop on Sleep(1000) begun at 0 runs once after an advance
// of 3000, and its next deadline is 4000.
void standin_advance(unsigned long long ms) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.now += ms;
  s.cv.notify_all();
}

// The bound is real time. True describes this moment: the threads are blocked or ended and stay so
// until a test or an outside thread changes something.
bool standin_wait_quiet(int bound_ms) {
  State& s = g();
  Lock lk(s.mu);
  return s.cv.wait_until(lk, deadline_after(bound_ms), all_quiet);
}

int standin_sleeping_threads() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  int sleeping = 0;
  for (Waiter* waiter : s.waiters) {
    if (waiter->kind == WaitKind::kSleep && !s.ending && !waiter->wake()) ++sleeping;
  }
  return sleeping;
}

int standin_live_created_threads() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.live_created_threads;
}

// In order of creation, one entry for each CreateThread that succeeded, with the size as the
// product passed it.
std::vector<SIZE_T> standin_thread_stack_sizes() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.stack_sizes;
}

// Counts handles, not objects: an event opened twice by name counts as 2.
int standin_open_kernel_handles() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return static_cast<int>(s.m.kernel.size());
}

int standin_stale_handle_uses() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.stale_handle_uses;
}

void standin_set_current_directory(const std::string& dir) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.current_directory = dir;
}

// Stored under the lower-case root and otherwise as spelt, so include the closing backslash that
// GetDriveTypeA callers pass.
void standin_set_drive_type(const std::string& root, UINT type) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.drives[lower(root)] = type;
}

// CreateFileA compares the whole text apart from case. A relative path is not resolved against the
// current directory, so add the file in the form the product will use.
void standin_add_file(const std::string& path) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  s.m.files.insert(lower(path));
}

// Paths as the product spelt them, with failed attempts included, in the order of the calls.
std::vector<std::string> standin_opened_files() {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.m.opened_files;
}
