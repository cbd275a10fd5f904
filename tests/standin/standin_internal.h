// What the stand-in's sources share, and nothing else includes: the one simulated
// machine and its lock, the handles, the threads the stand-in starts and how they
// block, and the switch that makes a call fail.
// Everything sits behind one mutex and one condition variable, which is notified on
// every change: the waits are few and short, and one lock keeps the "is every thread
// quiet" question answerable without races. Product code (service mains, control
// handlers, thread routines) is never called with the mutex held.
#ifndef NVXCHECK_TESTS_STANDIN_STANDIN_INTERNAL_H_
#define NVXCHECK_TESTS_STANDIN_STANDIN_INTERNAL_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/standin/standin.h"

namespace standin {

// A hold on State::mu that a wait can release.
using Lock = std::unique_lock<std::mutex>;
// The test's own time, which bounds its waits; the product sees only the virtual clock.
using RealClock = std::chrono::steady_clock;

// The real-time point `bound_ms` from now; a negative bound is now.
RealClock::time_point deadline_after(int bound_ms);

// `text` with its ASCII capitals made small, as names and paths are compared.
std::string lower(const std::string& text);
// How a path names its file: without regard to case, with a run of backslashes after
// the start (where two begin a UNC path) read as one, and below a drive's root "." and
// ".." resolved, as the platform reads it.
std::string file_key(const std::string& path);
// The path as file_key resolves it, its case kept.
std::string normalized_path(const std::string& path);
// The path the platform reaches for `path`: each link on it replaced by its target,
// the last part's too when `follow_last`. False after too many links (a loop).
// Called with the mutex held.
bool resolve_links(const std::string& path, bool follow_last, std::string* resolved);
// A file of standin_add_file, or a folder above one (a file_key). Called with the
// mutex held.
bool path_exists(const std::string& lower_path);
// The security block GetNamedSecurityInfoA and GetSecurityInfo hand out for the
// existing object `key` (a file_key, no trailing backslash, links resolved), with the
// pointers into it. Returns ERROR_SUCCESS or the error a test gave the path. Called
// with the mutex held.
DWORD describe_security(const std::string& key, SECURITY_INFORMATION info, PSID* owner,
                        PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);

// --- The calls ----------------------------------------------------------------------

// One value per row of win32_calls.def, named as the Win32 call.
enum class Call {
#define PLATFORM_CALL(name, ...) name,
#include "platform/win32_calls.def"
#undef PLATFORM_CALL
};

// The number of rows in win32_calls.def.
const size_t kCallCount = 0
#define PLATFORM_CALL(name, ...) +1
#include "platform/win32_calls.def"
#undef PLATFORM_CALL
    ;

// A failure armed by standin_fail: `error` after `skip` more successful calls, for
// `times` calls (-1: for ever).
struct Armed {
  DWORD error;
  int skip;
  int times;
};

// The call's Win32 name.
const char* call_name(Call call);
// Counts a call that cannot fail.
void count_call(Call call);
// Counts the call; true when an armed failure is due or the call is missing, with
// the last error set. The caller then returns its failure value.
bool injected(Call call);

// --- Threads ------------------------------------------------------------------------

// The stand-in call a thread is blocked in.
enum class WaitKind { kSleep, kObject, kDispatcher, kMessageBox, kCriticalSection };

// A thread blocked in a stand-in wait. `wake` is evaluated under the mutex, by the
// waiter and by standin_wait_quiet, which is how a satisfied-but-not-yet-woken wait
// is told apart from a truly blocked one.
struct Waiter {
  WaitKind kind;
  std::function<bool()> wake;
};

// A thread the stand-in started: the process's main thread, a service main, or one
// from CreateThread.
struct ThreadRec {
  std::string label;
  std::function<void()> body;
  pthread_t pthread{};
  bool from_create_thread = false;
  // Started by the simulated process (its main thread, its service main, threads it
  // created) rather than by a test; such a thread ends with the process.
  bool in_process = false;
  bool doomed = false;  // its process has ended: it exits at its next stand-in call
  bool ended = false;
  bool returned = false;  // the process's main thread: its exit status is known
  int exit_status = 0;
  bool join_claimed = false;
  bool joined = false;
  Waiter* waiter = nullptr;
};

// The record of the stand-in thread running the caller, or null on any other thread.
extern thread_local ThreadRec* tl_thread;
// The caller runs a test's hook (standin_set_call_hook).
extern thread_local bool tl_in_hook;
// The calling thread's last error, as GetLastError returns it.
extern thread_local DWORD tl_last_error;

// Blocks until `wake` holds or the caller's process is ending. Called with the mutex
// held.
void block(Lock& lk, WaitKind kind, std::function<bool()> wake);
// Ends the calling stand-in thread when its process is ending (a reset, or the
// simulated process's end; its frames are unwound). Returns true only on a thread
// that cannot or must not be ended that way, which then returns the call's failure
// value; false when the process is not ending.
bool ending_here(Lock& lk);
// Whether the calling thread's process is ending: at a reset every thread's is, and
// when the simulated process ends, that of each thread it started.
bool over_for_caller();
// Ends the calling stand-in thread when its process is ending, as above; any other
// caller, and a thread already unwinding, goes on.
void leave_if_ending(Lock& lk);
// Ends the simulated process with `exit_status`: the main thread's status is known,
// every thread of the process exits at its next stand-in call, the dispatcher is
// gone, and the service it ran is stopped. Called with the mutex held; no-op when the
// process has already ended.
void end_process(Lock& lk, int exit_status);
// Starts a stand-in thread running `body`; called with the mutex held, so the record
// is in place before the thread makes its first call. Null when none could start.
std::shared_ptr<ThreadRec> spawn(std::string label, std::function<void()> body,
                                 bool from_create_thread);
// Waits until the thread's body has ended, then joins it; only one caller joins, the
// others wait for that. False when the deadline passed first.
bool join_thread(Lock& lk, const std::shared_ptr<ThreadRec>& rec,
                 RealClock::time_point deadline);

// --- Asynchronous procedure calls ----------------------------------------------------

// Whether an APC (a notification callback) is queued to `thread`. Called with the
// mutex held; a wait's wake condition names its own thread, since standin_wait_quiet
// evaluates it on another.
bool apc_queued(std::thread::id thread);
// Runs, in the order queued, every APC queued to the calling thread, releasing the
// mutex around each; true if any ran. Called with the mutex held, in an alertable wait.
bool run_queued_apcs(Lock& lk);

// --- Kernel objects -----------------------------------------------------------------

// An event object, shared by every handle opened to it.
struct Event {
  bool manual_reset = false;
  bool signalled = false;
};

enum class KernelKind { kEvent, kThread, kFile, kToken, kMutex };

// What a kernel handle names: an event, a thread (signalled once ended), a file, the
// process's access token, or a named mutex, which the product only opens to see that
// it is there (its `event` keeps the object, and so its name, alive while the handle
// is open).
struct KernelObject {
  KernelKind kind;
  std::shared_ptr<Event> event;
  std::shared_ptr<ThreadRec> thread;
  std::string path = "";  // a file's or folder's, links resolved (but a link opened itself)
};

// --- Critical sections --------------------------------------------------------------

// Called with the mutex held as a stand-in thread ends. The critical sections it
// still holds are freed when its process ends with it, since the product's sections
// outlive the simulated process here; otherwise, as on the platform, they stay owned
// by a thread that no longer runs, and entering one is a fault (standin.h).
void sections_at_thread_end(bool process_gone, const std::string& label);
// Called with the mutex held when the process ends and at a reset: frees the
// sections that threads which ended still held.
void free_abandoned_sections();

// --- The record and the hook ---------------------------------------------------------

// Appends `entry` to the record with the next number and the virtual time. Called
// with the mutex held.
void trace(StandinTrace entry);
// The caller is the monitor, outside a test's hook: a thread the process started with
// CreateThread (its process may have ended since).
bool monitor_thread();
// The number of the running process when the caller is one of its threads outside a
// hook, 0 otherwise. Called with the mutex held.
int owner_process();
// Records the call's beginning and runs the hook before it, on the monitor's thread.
// Called without the mutex.
void before_call(Call call);
// Records a service-manager call's return and runs the hook after it, on the
// monitor's thread. Called without the mutex.
void after_call(Call call, const std::string& name, bool ok, DWORD error, DWORD state);

// Opens a kernel handle to `object`. Called with the mutex held.
HANDLE add_kernel(KernelObject object);

// --- The service manager ------------------------------------------------------------

// The wait hint the service manager holds for a service it has just started, beside
// start pending, no controls accepted and checkpoint 0, until its first report.
constexpr DWORD kStartWaitHintMs = 2000;

// An entry of the service database.
struct Service {
  std::string name;
  DWORD state = SERVICE_STOPPED;
  StandinServiceConfig config{};
  StandinServiceConfig2 config2{};
  int open_handles = 0;
  bool marked_for_delete = false;
  bool removed = false;
  // Set by its process's status reports; a test's standin_set_service_state clears it.
  bool reported = false;
  SERVICE_STATUS status{};
  // What StartServiceA runs as its process, if anything (standin_set_service_program).
  int (*program)(int, char**) = nullptr;
  std::vector<std::string> program_args;
  // What its status gives as the process id while it is not stopped.
  DWORD process_id = 0;
  // The state the last change left, and how many times it has changed: a handle is
  // notified of a state once until the service leaves and enters it again.
  DWORD last_state = 0;
  unsigned long long generation = 0;
  // Started at least once since the reset; until then a stopped service's status
  // carries ERROR_SERVICE_NEVER_STARTED, as the platform's does after a boot.
  bool ever_started = false;
  // An automatic start delayed until the boot has settled.
  bool delayed_auto_start = false;
};

// A registration of NotifyServiceStatusChangeW: pending until its service enters a
// state of its mask (or is marked for deletion, for SERVICE_NOTIFY_DELETE_PENDING),
// then queued as an APC to the thread that registered, with the status of that moment.
struct Notification {
  uintptr_t handle;
  std::shared_ptr<Service> service;
  DWORD mask;
  PSERVICE_NOTIFYW notify;
  std::thread::id thread;
  DWORD triggered = 0;
  SERVICE_STATUS_PROCESS status{};
  // What the callback finds in dwNotificationStatus: ERROR_SUCCESS, unless a test
  // completed the registration with another code.
  DWORD notification_status = ERROR_SUCCESS;
};

enum class ScKind { kManager, kService };

// What a service-manager handle names, with the access it was granted.
struct ScObject {
  ScKind kind;
  DWORD granted;
  std::shared_ptr<Service> service;
  // The service's generation this handle was last notified of (0: none).
  unsigned long long notified_generation = 0;
  // The number of the process that opened it (owner_process), 0 for another program.
  int process = 0;
};

// A control a test sent, queued for the dispatcher to deliver.
struct Control {
  DWORD value;
  bool started = false;
  bool done = false;
};

// The service process's dispatcher while StartServiceCtrlDispatcherA runs.
struct Dispatcher {
  bool active = false;
  std::thread::id thread;
  LPHANDLER_FUNCTION handler = nullptr;
  uintptr_t status_handle = 0;
  bool stopped_reported = false;  // a SetServiceStatus with SERVICE_STOPPED succeeded
  // The status the service manager holds: start pending until the first accepted
  // report, then the last one. Controls are checked against it.
  SERVICE_STATUS scm{};
  std::deque<std::shared_ptr<Control>> queue;
};

// Starts the process of `service` (its program), as the service manager does, and
// waits on the virtual clock until its dispatcher has started the service main.
// False with the last error set when it could not start, ended first, or did not
// connect in time (it is then ended). Called with the mutex held, which the wait
// releases.
bool start_service_process(Lock& lk, const std::shared_ptr<Service>& service);
// Called with the mutex held when the process of `service` has ended: the service is
// stopped, with ERROR_PROCESS_ABORTED unless it had reported stopped itself.
void service_process_ended(const std::shared_ptr<Service>& service);
// Called with the mutex held after anything that may have changed the status of
// `service`: queues the notifications its new state is due.
void service_changed(const std::shared_ptr<Service>& service);
// Called with the mutex held: `service` is now in `state`, with no report of its own
// (its status is made from the state), and its notifications are queued.
void set_service_state(const std::shared_ptr<Service>& service, DWORD state);
// Called with the mutex held: `service` now holds `status`, as reported by its
// process or set by the manager, and its notifications are queued.
void set_service_status(const std::shared_ptr<Service>& service, const SERVICE_STATUS& status);
// Called with the mutex held whenever the virtual clock has moved on from `before`:
// the delayed automatic starts fall due once it passes their moment.
void clock_moved(unsigned long long before);
// Called with the mutex held by a stand-in thread that ends: what it registered or
// had queued is dropped, as the platform's APCs die with their thread.
void drop_thread_notifications(std::thread::id thread);

// --- Files' security ----------------------------------------------------------------

// What GetNamedSecurityInfoA finds for a path a test has set up.
struct FileSecurity {
  DWORD error = ERROR_SUCCESS;  // the query fails with it, unless ERROR_SUCCESS
  bool has_dacl = true;
  std::vector<StandinAce> aces;
  std::string owner;  // a SID; empty: who owns such an object on a fresh installation
};

// The platform's layout of the SID written as `text` ("S-1-5-32-545"); aborts for a
// text that is no SID, so that a test's typing error shows where it is made.
std::vector<unsigned char> sid_bytes(const std::string& text);
// The text of the SID laid out at `sid`, as ConvertSidToStringSidA writes it.
std::string sid_text(const void* sid);

// --- The registry -------------------------------------------------------------------

// A value of a key, its name as written.
struct RegistryValue {
  std::string name;
  DWORD type;
  std::string data;
};

// A key under HKEY_LOCAL_MACHINE, its values by lower-case name.
struct RegistryKey {
  std::map<std::string, RegistryValue> values;
};

// What a registry handle names: a key by its lower-case path ("" for the root), and
// the access it was granted.
struct OpenKey {
  std::string path;
  REGSAM granted;
};

// --- The machine --------------------------------------------------------------------

// Everything a reset returns to its defaults, grouped by the source that keeps it.
struct Machine {
  // standin_dispatcher.cc
  bool started_by_scm = false;
  std::shared_ptr<ThreadRec> main_thread;
  bool process_ended = false;
  bool service_main_started = false;  // the process's dispatcher has started the service main
  std::shared_ptr<Service> process_service;  // the service whose process this is, if any
  Dispatcher dispatcher;
  std::string dispatched_name;
  std::vector<StandinStatusReport> reports;
  std::string handler_name;

  // standin_event_log.cc
  std::map<uintptr_t, std::string> event_sources;
  std::vector<StandinEvent> events;

  // standin_user32.cc
  std::vector<StandinMessageBox> boxes;
  bool window_station_visible = true;
  bool boxes_block = false;
  unsigned long long boxes_blocked = 0;  // tickets handed to blocking boxes
  unsigned long long boxes_dismissed = 0;

  // standin_system_text.cc
  std::map<void*, size_t> message_buffers;

  // standin_critical_sections.cc
  // Sections held by a thread that ended while its process lived on, with the
  // thread's label.
  std::map<LPCRITICAL_SECTION, std::string> abandoned_sections;
  int section_faults = 0;

  // standin_scm.cc
  std::vector<std::shared_ptr<Service>> services;  // in the order they were added
  std::map<std::string, DWORD> start_outcomes;     // by lower-case name
  std::map<std::string, DWORD> start_exit_codes;   // by lower-case name
  std::map<std::string, unsigned long long> connect_delays;  // by lower-case name
  std::map<std::string, int> start_requests;       // by lower-case name
  std::map<std::string, StandinServiceCalls> service_calls;  // by lower-case name
  std::map<uintptr_t, ScObject> sc_handles;
  std::vector<std::shared_ptr<Notification>> notifications;  // pending, in registration order
  std::deque<std::shared_ptr<Notification>> apcs;            // queued, in the order queued
  DWORD next_process_id = 5000;
  DWORD last_scm_access = 0;
  DWORD last_service_access = 0;
  // The code ChangeServiceConfig2A refuses SERVICE_CONFIG_FAILURE_ACTIONS_FLAG with on
  // a platform that lacks the level; 0 where it takes it.
  DWORD failure_actions_flag_refusal = 0;
  // The same for SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO.
  DWORD required_privileges_refusal = 0;
  // Service-manager calls run the APCs queued to their caller before they return.
  bool scm_calls_run_apcs = false;
  // The system shuts down: StartServiceA refuses every start. Until
  // `shutdown_call_off_until` on the virtual clock it can be called off.
  bool shutting_down = false;
  unsigned long long shutdown_call_off_until = 0;
  // The service manager cannot be reached (standin_set_manager_lost).
  bool manager_lost = false;

  // standin_trace.cc
  std::vector<StandinTrace> trace;
  std::function<void(const char*, StandinPhase)> call_hook;
  // Numbers the processes started since the reset, from 1.
  int process_number = 0;

  // standin_failures.cc
  std::map<Call, Armed> armed;
  std::set<Call> missing;  // first-use calls that standin_set_call_missing made missing
  std::array<int, kCallCount> calls{};

  // standin_process.cc and standin_kernel.cc
  DWORD session_id = 1;  // of the simulated process
  std::vector<std::shared_ptr<ThreadRec>> threads;
  unsigned long long now = 0;
  DWORD tick_origin = 0;  // what GetTickCount gives at 0 on the clock
  int live_created_threads = 0;
  bool hold_created_threads = false;  // standin_hold_created_threads
  std::vector<SIZE_T> stack_sizes;
  DWORD next_thread_id = 100;
  std::map<uintptr_t, KernelObject> kernel;
  std::map<std::string, std::weak_ptr<Event>> named_events;
  // Named mutexes: those another process holds, and every one still open by name.
  std::map<std::string, std::shared_ptr<Event>> held_mutexes;
  std::map<std::string, std::weak_ptr<Event>> named_mutexes;
  int stale_handle_uses = 0;

  // standin_registry.cc
  std::map<std::string, RegistryKey> registry;  // under HKEY_LOCAL_MACHINE, by lower-case path
  std::map<uintptr_t, OpenKey> registry_handles;

  // standin_files.cc
  std::string current_directory = "C:\\nvx";
  std::map<std::string, UINT> drives{{"c:\\", DRIVE_FIXED}};  // by lower-case root
  std::set<std::string> files;  // by file_key
  std::map<std::string, std::string> dos_devices;  // by lower-case "c:", set by a test
  std::map<std::string, std::string> links;  // by file_key, the target as given
  std::vector<std::string> opened_files;

  // standin_security.cc
  std::map<std::string, FileSecurity> security;  // by file_key
  std::vector<std::string> security_queries;

  // standin_accounts.cc
  std::string token_user = kStandinInstallingAccount;
  std::map<std::string, StandinAccount> accounts;  // by SID, added by a test
  // The blocks handed out, each owned here until LocalFree releases it.
  std::map<void*, std::vector<unsigned char>> security_descriptors;
};

// The machine with what outlives a reset: the lock, the threads in a wait, and the
// handle values issued so far.
struct State {
  std::mutex mu;
  std::condition_variable cv;
  bool ending = false;
  std::vector<Waiter*> waiters;  // every thread in a stand-in wait, stand-in or not
  // Handle values keep growing across resets, so a handle kept from an earlier
  // process or closed a moment ago never names a live object again.
  uintptr_t next_handle = 1;
  uintptr_t window_station = 0;
  // Every (source, identifier) any process of this run has written, kept across
  // resets, so that a run can tell which events its cases write at all.
  std::set<std::pair<std::string, DWORD>> events_written;
  Machine m;
};

// The one simulated machine; never destroyed.
State& g();

// What `read` gives of the machine, taken under its lock: each of the test side's
// readers is one such call.
template <typename Read>
auto read_machine(Read read) {
  State& s = g();
  std::lock_guard<std::mutex> lk(s.mu);
  return read(s.m);
}

// Turns off what standin_set_stdio_last_error turned on; every reset does.
void reset_stdio();

// --- Handles and failure values -----------------------------------------------------

// A handle value never issued before. Called with the mutex held.
uintptr_t new_handle_value();

// The handle's value, as the maps of open handles are keyed.
inline uintptr_t value_of(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// Sets the last error and gives back the call's failure value.
template <typename T>
T fail(DWORD error, T result) {
  tl_last_error = error;
  return result;
}

// Called with the mutex held for any handle that names no open object of the kind
// the call needs: closed, never issued, or of another kind. Counts the use.
template <typename T>
T bad_handle(T result) {
  ++g().m.stale_handle_uses;
  return fail(ERROR_INVALID_HANDLE, result);
}

}  // namespace standin

#endif  // NVXCHECK_TESTS_STANDIN_STANDIN_INTERNAL_H_
