// The test side of the in-memory stand-in: set up the machine the product runs on
// (services, drives, files, the current directory), make any call fail, drive the
// dispatcher and the virtual clock, and read back what the product did.
// Every wait here is bounded by real time; a false result means the bound ran out.
#ifndef NVXCHECK_TESTS_STANDIN_STANDIN_H_
#define NVXCHECK_TESTS_STANDIN_STANDIN_H_

#include <set>
#include <functional>
#include <string>
#include <vector>

#include "tests/standin/standin_win32.h"

// Real-time bound used by every wait below unless a test passes its own.
const int kStandinBoundMs = 10000;

// Ends the previous simulated process (every thread it started exits at its next
// stand-in call and is joined) and starts a fresh machine: an empty service
// database, no failures armed, clock at 0, no records, not started by the SCM,
// window station visible, current directory "C:\nvx", drive C: fixed, an empty
// registry.
void standin_reset();

// --- The process and its dispatcher -------------------------------------------
// When false (the default) StartServiceCtrlDispatcherA fails at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as from a console. When true it runs the
// service main on a thread of its own, delivers controls, and returns TRUE once the
// service has reported SERVICE_STOPPED and the controls queued by then are
// delivered. A service main that returns without that report leaves the dispatcher
// running, as on the platform, until the process ends (ExitProcess, standin_reset);
// one still blocked after it is left to the end of the process.
void standin_set_started_by_scm(bool started_by_scm);
// Runs entry(argc, argv) on a new thread that plays the process's main thread; its
// return ends the process (ExitProcess with its result). The arguments are copied.
void standin_start_main(int (*entry)(int, char**), const std::vector<std::string>& args);
// Waits for the process of the main thread started above (or by StartServiceA) to
// end; stores its exit status. False when the bound ran out or a reset ended it.
bool standin_wait_main_exit(int* exit_status, int bound_ms = kStandinBoundMs);
// Sends a control as ControlService does: the service manager checks it against the
// last status report that got through (start pending before the first), delivers it
// to the registered handler on the dispatcher's thread and waits until the handler
// has returned. False with the caller's last error set when it is refused:
// ERROR_INVALID_PARAMETER for a code no service takes (SERVICE_CONTROL_SHUTDOWN
// among them), ERROR_SERVICE_NOT_ACTIVE when no dispatcher runs or the service
// reported stopped, ERROR_SERVICE_CANNOT_ACCEPT_CTRL while stop is pending or start
// is (but for a stop), ERROR_INVALID_SERVICE_CONTROL when the last report does not
// accept it; ERROR_SERVICE_REQUEST_TIMEOUT when it is not answered within the bound.
bool standin_send_control(DWORD control, int bound_ms = kStandinBoundMs);
// Queues a control as standin_send_control does, checked the same way, without
// waiting for the handler: as the service manager's control reaches a service while
// its threads go on. False with the caller's last error set when it is refused.
bool standin_post_control(DWORD control);
// How long, on the virtual clock, StartServiceA waits for a service's process to
// connect to the service manager, as the platform's does, before it fails with
// ERROR_SERVICE_REQUEST_TIMEOUT.
const unsigned long long kStandinServiceStartTimeoutMs = 30000;
// Makes StartServiceA on the named service start the simulated process with
// entry(args) as its main thread, as the service manager starts a service's program:
// the process's status reports become the service's status. StartServiceA returns
// as soon as the process's dispatcher has started the service main, before any
// status report, leaving the service start pending with no controls accepted,
// checkpoint 0 and a wait hint of 2000 ms, as Microsoft documents (Wine waits for
// the first report). It fails (ending the process) when the process does not
// connect within kStandinServiceStartTimeoutMs, or with ERROR_PROCESS_ABORTED when
// it ends first. A process that ends without reporting stopped leaves the service stopped
// with ERROR_PROCESS_ABORTED. One simulated process at a time.
void standin_set_service_program(const std::string& name, int (*entry)(int, char**),
                                 const std::vector<std::string>& args);
// The service name the dispatcher passed to the service main as argv[0], or "".
std::string standin_dispatched_name();

// --- Status reports --------------------------------------------------------------
struct StandinStatusReport {
  SERVICE_STATUS status;
  bool from_dispatcher_thread;  // sent by the thread that runs the control handler
  // The machine as the report found it: service-manager handles open, notices asked
  // for and not yet delivered, live threads of CreateThread, start requests so far.
  int open_sc_handles = 0;
  int pending_notifications = 0;
  int live_created_threads = 0;
  int start_requests = 0;
};
std::vector<StandinStatusReport> standin_status_reports();
// Waits until at least `count` status reports have been made.
bool standin_wait_reports(size_t count, int bound_ms = kStandinBoundMs);
// Waits until the last report holds `state`.
bool standin_wait_reported_state(DWORD state, int bound_ms = kStandinBoundMs);
// The name the last successful RegisterServiceCtrlHandlerA registered under.
std::string standin_handler_name();

// --- Event log ------------------------------------------------------------------
struct StandinEvent {
  std::string source;
  WORD type;
  WORD category;
  DWORD event_id;
  bool has_user_sid;
  DWORD data_size;
  std::vector<std::string> strings;
};
std::vector<StandinEvent> standin_events();
// How many events have been written, without copying them.
size_t standin_event_count();
bool standin_wait_events(size_t count, int bound_ms = kStandinBoundMs);
// Event sources registered and not yet deregistered.
int standin_open_event_sources();
// The identifiers of every event `source` has written since the program began, across
// every reset: what the cases of one run write, all together.
std::set<DWORD> standin_identifiers_written_in_run(const std::string& source);

// --- Message boxes and the window station ---------------------------------------
struct StandinMessageBox {
  std::string text;
  std::string caption;
  UINT type;
  bool owner_null;
};
std::vector<StandinMessageBox> standin_message_boxes();
// Whether the process's window station is visible (interactive). Default true.
void standin_set_window_station_visible(bool visible);
// When true, MessageBoxA blocks until standin_dismiss_message_box; default false
// (each box is dismissed at once with IDOK).
void standin_set_message_boxes_block(bool block);
bool standin_dismiss_message_box();
// Bytes allocated by FormatMessageA and not yet released with LocalFree.
size_t standin_unreleased_message_buffers();

// --- Service database -----------------------------------------------------------
struct StandinServiceConfig {
  DWORD service_type;
  DWORD start_type;
  DWORD error_control;
  std::string binary_path;
  bool load_order_group_null;
  bool tag_null;
  bool dependencies_null;
  bool account_null;
  bool password_null;
  std::string display_name;
};
// Adds a service (own process, demand start) in the given state, or sets the state of
// the entry there (its exit codes 0). A service not yet started since the reset, the
// stand-in's boot, reads stopped with ERROR_SERVICE_NEVER_STARTED as its exit code, as
// on Windows; any state but stopped, here or later, counts as a start. False, and
// nothing done, while an entry of that
// name is marked for delete, as CreateServiceA then fails with
// ERROR_SERVICE_MARKED_FOR_DELETE; once it is gone, this creates it anew.
bool standin_add_service(const std::string& name, DWORD state);
bool standin_service_exists(const std::string& name);
// Sets the state, with exit codes 0, as the service's own reports would; fires the
// notifications it is due. A marked entry that this leaves stopped and unopened goes.
void standin_set_service_state(const std::string& name, DWORD state);
// The entry reports `state` with this checkpoint and wait hint, its exit codes 0, as
// its process's report would (a pending state that moves on, or one that does not).
// False when there is no such entry.
bool standin_report_status(const std::string& name, DWORD state, DWORD checkpoint,
                           DWORD wait_hint);
// The entry reports stopped with these exit codes, as its process does
// (ERROR_SERVICE_SPECIFIC_ERROR with its own code; 0 for a clean stop) or as the
// service manager marks one whose process ended without a report
// (ERROR_PROCESS_ABORTED). QueryServiceStatus and notifications then carry them, until
// a start clears them. False when there is no such entry.
bool standin_stop_service(const std::string& name, DWORD win32_exit_code,
                          DWORD specific_exit_code = 0);
// The entry's status accepts `accepted` from now on, its state and codes kept, as its
// process's next report would say: the Windows Installer service accepts
// SERVICE_ACCEPT_SHUTDOWN alone while it runs an installation, and
// SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN while it is idle. A later change of
// state sets its own. False when there is no such entry.
bool standin_set_controls_accepted(const std::string& name, DWORD accepted);
// DeleteService from another process: marks the entry, telling the registrations that
// asked (SERVICE_NOTIFY_DELETE_PENDING); it goes once it is stopped and its last handle
// is closed. False when there is no entry or it is marked already.
bool standin_delete_service(const std::string& name);
bool standin_service_marked_for_delete(const std::string& name);
// NotifyServiceStatusChangeW registrations not yet delivered: pending, or queued to a
// thread that has not yet been in an alertable wait.
int standin_pending_notifications();
// Completes every pending registration on the named service now, as the service
// manager may, with `status` as its dwNotificationStatus and no bit in
// dwNotificationTriggered (for a status other than ERROR_SUCCESS, which a change of
// state gives): queued to the registering thread like any notice. Returns how many.
int standin_complete_notifications(const std::string& name, DWORD status);
// When true, every service-manager call (OpenSCManagerA, OpenServiceA,
// QueryServiceStatus, StartServiceA, CloseServiceHandle, NotifyServiceStatusChangeW,
// ...) runs the APCs queued to its caller before it returns, as the platform's may,
// since they wait alertably for their RPC; a callback may then run inside the very
// call that registered it. Off by default and after a reset.
void standin_set_scm_calls_run_apcs(bool run);
// While true, the system shuts down: StartServiceA refuses every start with
// ERROR_SHUTDOWN_IN_PROGRESS. Off by default and after a reset. True is a shutdown
// past its time-out, which can no longer be called off; false ends any shutdown.
void standin_set_shutting_down(bool shutting_down);
// A shutdown with a time-out begins (shutdown /r /t N): StartServiceA refuses every
// start with ERROR_SHUTDOWN_IN_PROGRESS from now on, and for `timeout_ms` of the
// virtual clock it can be called off.
void standin_begin_shutdown(unsigned long long timeout_ms);
// shutdown /a: within the time-out the shutdown is called off and starts are taken
// again (true); past it, or with none begun, nothing changes (false).
bool standin_call_off_shutdown();
// While lost, every service-manager call but CloseServiceHandle fails with
// RPC_S_SERVER_UNAVAILABLE (NotifyServiceStatusChangeW returns it), whoever makes it;
// back, the calls go through again, on the handles open before.
void standin_set_manager_lost(bool lost);
// Sets the start type of an entry (SERVICE_AUTO_START, SERVICE_DEMAND_START or
// SERVICE_DISABLED, 4) and, for an automatic one, whether its start is delayed, as
// ChangeServiceConfigA and ChangeServiceConfig2A with
// SERVICE_CONFIG_DELAYED_AUTO_START_INFO would. False when there is no such entry.
bool standin_set_start_type(const std::string& name, DWORD start_type, bool delayed = false);
DWORD standin_service_state(const std::string& name);
StandinServiceConfig standin_service_config(const std::string& name);
// What ChangeServiceConfig2A set on an entry; all empty until a call sets a part.
struct StandinServiceConfig2 {
  std::string description;
  DWORD reset_period = 0;  // seconds after which the failure count starts again
  std::string reboot_message;
  std::string command;
  std::vector<SC_ACTION> actions;
  BOOL failure_actions_on_non_crash_failures = FALSE;
  // The required privileges, in the order given, once a call stated them; without a
  // list the service's process keeps every privilege of its account.
  bool privileges_stated = false;
  std::vector<std::string> required_privileges;
  // SERVICE_CONFIG_DELAYED_AUTO_START_INFO: an automatic entry starts after the
  // other automatic ones (standin_set_tick_origin).
  BOOL delayed_auto_start = FALSE;
};
StandinServiceConfig2 standin_service_config2(const std::string& name);
// Sets the entry's start type (SERVICE_AUTO_START, SERVICE_DEMAND_START,
// SERVICE_DISABLED) and its delayed automatic start, as an administrator may at any
// time. False when there is no such entry.
bool standin_set_start_config(const std::string& name, DWORD start_type, BOOL delayed);
// Wine and Windows before Vista have no SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: their
// ChangeServiceConfig2A refuses that level on any open service handle, whatever its
// rights. The other levels are unaffected.
enum class StandinFailureActionsFlag {
  kTaken,               // Windows Vista and later: the default, and after a reset
  kRefusedAsByWine,     // ERROR_INVALID_PARAMETER
  kRefusedBeforeVista,  // ERROR_INVALID_LEVEL
};
void standin_set_failure_actions_flag(StandinFailureActionsFlag support);
// The same platforms have no SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO either, and
// refuse it as they refuse the flag, with the same codes, on any open service handle.
void standin_set_required_privileges_level(StandinFailureActionsFlag support);
// What a successful StartServiceA leaves the service in (default SERVICE_RUNNING;
// SERVICE_STOPPED models a service that stops itself at once, with `exit_code` as its
// dwWin32ExitCode: ERROR_PROCESS_ABORTED for one that crashes). kStandinStartTimesOut
// models one whose process never connects: StartServiceA leaves it in the service
// manager's own status (start pending, no controls, checkpoint 0, a wait hint of
// 2000 ms) for kStandinServiceStartTimeoutMs of the virtual clock, then fails with
// ERROR_SERVICE_REQUEST_TIMEOUT and leaves it stopped with the exit codes it had
// before the start (ERROR_SERVICE_NEVER_STARTED for one never started). Another
// thread's StartServiceA stands for another program's start meanwhile.
const DWORD kStandinStartTimesOut = 0xFFFFFFFFu;
void standin_set_start_outcome(const std::string& name, DWORD state_after_start,
                               DWORD exit_code = 0);
// The service's process takes `ms` of the virtual clock (less than
// kStandinServiceStartTimeoutMs) to connect to the service manager: StartServiceA
// waits that long, the service meanwhile in the manager's own status (as for
// kStandinStartTimesOut), before it goes on as standin_set_start_outcome says. 0, the
// default: at once.
void standin_set_connect_delay(const std::string& name, unsigned long long ms);
// StartServiceA calls made for the service, successful or not.
int standin_start_requests(const std::string& name);
// Calls that reached the named service (compared without regard to case; a failure
// of standin_fail reaches none): OpenServiceA asked for it, found or not;
// QueryServiceStatus and CloseServiceHandle on a handle to it.
struct StandinServiceCalls {
  int opens = 0;
  int queries = 0;
  int closes = 0;
};
StandinServiceCalls standin_service_calls(const std::string& name);
// Open service-manager and service handles, and the access of the last open.
int standin_open_sc_handles();
DWORD standin_last_scm_access();
DWORD standin_last_service_access();

// --- The record, and a hook at the monitor's calls -------------------------------
// What the machine records, in the order it happened, for checks over whole
// sequences of events: what the process's threads of CreateThread (the monitor) call,
// what the process reports and writes, and what happens to the entries and the
// machine around it.
enum class StandinTraceKind {
  kCall,            // the monitor begins `call`; `name`: the service it names, if any
  kCallEnds,        // one of its service-manager calls returns: `ok`, `error`, `state`
                    // (what a status query gave)
  kReport,          // a status report went through: `state`, `checkpoint`, `wait_hint`
  kEvent,           // an event was written: `id`, `type`; `by_monitor`
  kCreated,         // the entry `name` was created (by a test, or CreateServiceA)
  kCreateRefused,   // CreateServiceA of `name` failed with `error`
  kMarked,          // `name` was marked for deletion
  kRemoved,         // `name` left the database
  kStatus,          // `name` holds `state`, `exit_code`, `accepted`, `checkpoint`
  kStartType,       // `name`'s start type is `state`; `ok`: delayed
  kMutex,           // another process holds (`ok`) or lets go of the named mutex `name`
  kShutdown,        // a shutdown begins (`ok`), with `wait_hint` its time-out, or ends
  kManager,         // the service manager is lost (`ok`) or back
  kControl,         // a control `state` was sent; `ok`: its handler has returned
  kProcessStarts,   // a process's main thread starts
  kProcessEnds,     // it ends: `checkpoint` service-manager handles it opened are
                    // still open, `wait_hint` registrations on them still pending
  kCallMissing,     // `name`, a call bound at first use, is missing (`ok`) or back
  kCallFails,       // `name` is made to fail (`ok`, standin_fail) or no longer
  kBufferReused,    // a registration on `name` was handed a buffer that a registration
                    // still pending or queued holds
};
struct StandinTrace {
  unsigned long long seq = 0;
  unsigned long long at = 0;  // the virtual clock
  StandinTraceKind kind = StandinTraceKind::kCall;
  std::string call;
  std::string name;
  bool ok = false;
  DWORD error = 0;
  DWORD state = 0;
  DWORD exit_code = 0;
  DWORD accepted = 0;
  DWORD checkpoint = 0;
  DWORD wait_hint = 0;
  DWORD id = 0;
  WORD type = 0;
  bool by_monitor = false;
};
// The record from its entry `from` (counted from 0) on.
std::vector<StandinTrace> standin_trace(size_t from = 0);
// Where a hook runs: before a call, or after one of the service-manager calls, once
// the notices it ran have run. The point after any other call is the point before
// the next one: nothing changes for the caller between them.
enum class StandinPhase { kBefore, kAfter };
// Runs `hook` (empty: none) on the monitor's thread at each of those points. Calls
// made inside the hook are not the monitor's: they are neither hooked nor recorded as
// its, handles opened there are another program's, and an event written there is not
// the monitor's.
void standin_set_call_hook(std::function<void(const char* call, StandinPhase phase)> hook);
// A service handle that the process now running (or the last one) opened and has not
// closed: the entry it leads to, whether that is marked for deletion, and whether a
// registration on the handle is pending or its callback queued.
struct StandinHeldHandle {
  std::string service;
  bool marked = false;
  bool notice_pending = false;
};
std::vector<StandinHeldHandle> standin_process_service_handles();

// --- Failure injection and call counts ------------------------------------------
// Makes the named call (its Win32 name, such as "SetServiceStatus") fail with
// `error` after `skip` more successful calls, for `times` calls (-1: for ever).
void standin_fail(const std::string& call, DWORD error, int skip = 0, int times = -1);
// How many times the named call was made since the reset, failed or not.
int standin_calls(const std::string& call);
// The Win32 names of the calls standin_fail accepts, in the order of
// win32_calls.def.
std::vector<std::string> standin_failable_calls();
// Makes a call that the Windows build binds at first use (a first_use row of
// win32_calls.def) missing, as where its DLL or export is absent: every call of it
// then fails with ERROR_PROC_NOT_FOUND (the last error set, its failure value
// returned; NotifyServiceStatusChangeW returns ERROR_PROC_NOT_FOUND) and acts on
// nothing; counted all the same. Until reset or called with false. Aborts for an
// imported call.
void standin_set_call_missing(const std::string& call, bool missing = true);
// The Win32 names of the calls bound at first use, in the order of win32_calls.def.
std::vector<std::string> standin_first_use_calls();

// --- The process's session ------------------------------------------------------
// What ProcessIdToSessionId gives for the process (GetCurrentProcessId). Default 1, an
// interactive session; every service runs in session 0 since Windows Vista.
void standin_set_session_id(DWORD session_id);

// --- Standard streams -----------------------------------------------------------
// When `sets` is true, every write to or flush of a C standard stream (printf,
// fprintf, vfprintf, puts, fputs, putchar, fwrite, fflush) sets the caller's last
// error to `code` afterwards, as writing to a redirected or closed stream can on the
// platform. Off by default and after a reset. The native link wraps those calls.
void standin_set_stdio_last_error(bool sets, DWORD code = 0);

// --- Virtual clock --------------------------------------------------------------
// Milliseconds since the reset. Sleep blocks until the clock reaches its end.
unsigned long long standin_now();
void standin_advance(unsigned long long ms);
// What GetTickCount gives at 0 on the clock (default 0): the machine started that
// long before it, and the tick counts on from there, wrapping at 2^32 ms, as the
// system's does after 49.7 days. The machine's start is also when the service
// manager started its automatic entries, which a test sets up as they then were; its
// delayed automatic starts come kStandinDelayedAutoStartMs after that.
void standin_set_tick_origin(DWORD tick);
// A delayed automatic entry is started after the other automatic ones, "about two
// minutes" later by MS-SCMR, the protocol's document (../shared/windows-facts.md, part
// four, section 18): once the clock reaches this long after the machine's start
// (standin_set_tick_origin), the service manager starts, as StartServiceA would
// (standin_set_start_outcome), every entry that is then automatic with a delayed
// start, stopped, not marked for deletion and not started since the machine's
// start; a demand start before then starts it at once instead, and it is not started
// again. Not a StartServiceA call: standin_start_requests does not count it. The
// entries are taken as configured then (Windows takes a change at the next boot), and
// those with a program of standin_set_service_program are not started so.
const unsigned long long kStandinDelayedAutoStartMs = 120000;
// Waits until every live thread the stand-in started (the main thread, the
// service main, CreateThread threads) is blocked in a stand-in wait or has ended.
bool standin_wait_quiet(int bound_ms = kStandinBoundMs);
// The same for every such thread but the caller's: from a hook, what the other
// threads do about an event comes before the caller goes on.
bool standin_wait_others_quiet(int bound_ms = kStandinBoundMs);
// Number of threads currently blocked in Sleep.
int standin_sleeping_threads();
// While `hold` is true, every thread started with CreateThread stops at its next
// stand-in call (a stand-in wait) until it is false again: a step of such a thread
// comes as late as a test needs. Off by default and after a reset.
void standin_hold_created_threads(bool hold);
// Live threads started with CreateThread, and the stack size each one asked for.
int standin_live_created_threads();
std::vector<SIZE_T> standin_thread_stack_sizes();

// --- Kernel objects -------------------------------------------------------------
// Kernel handles (events, threads, files, mutexes) created and not yet closed.
int standin_open_kernel_handles();
// Another process creates the named mutex `name` and holds a handle to it (`held`),
// or closes that handle; the name is then gone once no handle to it is open.
void standin_set_named_mutex(const std::string& name, bool held);
// Calls made on a handle that is not open: closed already (SetEvent after
// CloseHandle, ...), never issued, or of the wrong kind.
int standin_stale_handle_uses();

// --- Critical sections ----------------------------------------------------------
// As on the platform, a critical section stays owned by a thread that ends holding
// it, until its process ends: whoever enters it next would wait for ever. The
// stand-in says so on standard error and counts it here; the waiting thread stays
// blocked (a stand-in wait) until the process ends, or, on a thread the stand-in
// did not start, which it cannot end, the test program aborts. Also counted: an
// entry into a section never initialised (or deleted), and a leave by a thread
// that does not hold the section.
int standin_section_faults();

// --- Files and drives -----------------------------------------------------------
// The text GetCurrentDirectoryA returns (any bytes, any length).
void standin_set_current_directory(const std::string& dir);
// Drive type for a root such as "C:\\"; unknown roots give DRIVE_NO_ROOT_DIR.
void standin_set_drive_type(const std::string& root, UINT type);
// What QueryDosDeviceA gives for a drive letter ("S:"): `target` alone, as for a
// letter made with subst ("\\??\\C:\\dir") in the caller's logon session. A drive of
// standin_set_drive_type that is given none stands for a volume
// ("\\Device\\HarddiskVolume1"); any other letter is not defined.
void standin_set_dos_device(const std::string& device, const std::string& target);
// Files that CreateFileA with OPEN_EXISTING can open (compared without regard to case).
void standin_add_file(const std::string& path);
// Makes `path` a junction or symbolic link to `target` (a full path): every call
// that follows links (CreateFileA, GetNamedSecurityInfoA, and the folders of a path
// through it) reaches the target instead; GetFileAttributesA and CreateFileA with
// FILE_FLAG_OPEN_REPARSE_POINT of `path` itself reach the link, whose own security
// standin_set_dacl and standin_set_owner of `path` set.
void standin_add_link(const std::string& path, const std::string& target);
// Paths CreateFileA was asked to open, in order.
std::vector<std::string> standin_opened_files();

// --- Who may do what to a file -------------------------------------------------
// One entry of a DACL: its type (ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE, ...),
// flags, rights and SID, written as "S-1-5-32-545".
struct StandinAce {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::string sid;
};
// The DACL GetNamedSecurityInfoA gives for `path` (compared without regard to case),
// as it stands: nothing inherited is added to it, and what it hands down reaches the
// paths below. An existing path given none (a file of standin_add_file, a folder above
// one, a drive's root) has what a Windows installation gives it: a drive's root
// Administrators and SYSTEM full control and Users read and execute for everything,
// Authenticated Users the right to make folders in the root and "Modify" on what is
// made below it; C:\Program Files and C:\Program Files (x86) their own, where Users
// alone of the broad groups get read and execute; anything else what its folder hands
// down, as Windows hands it down (an administrator's token default where it hands
// down nothing). Any other path gives ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND
// when the folder that would hold it is missing too.
void standin_set_dacl(const std::string& path, const std::vector<StandinAce>& aces);
// Who owns `path` (a SID): an existing path given none has what a Windows
// installation gives it, TrustedInstaller for a drive's root and Program Files,
// Administrators (the default owner of an administrator's token) for anything else.
void standin_set_owner(const std::string& path, const std::string& sid);
// `path` has no DACL at all, which grants everyone full control.
void standin_set_no_dacl(const std::string& path);
// Reading the security of `path` fails with `error`.
void standin_set_security_error(const std::string& path, DWORD error);
// Paths GetNamedSecurityInfoA was asked about, in order.
std::vector<std::string> standin_security_queries();
// Descriptors GetNamedSecurityInfoA handed out and LocalFree has not yet released.
size_t standin_unreleased_security_descriptors();

// --- Accounts -------------------------------------------------------------------
// The account the process runs as: the user of its access token (TokenUser). By
// default an administrator's, kStandinInstallingAccount.
const char kStandinInstallingAccount[] = "S-1-5-21-1004336348-1177238915-682003330-1001";
void standin_set_token_user(const std::string& sid);
// What LookupAccountSidA gives for a SID: its domain (empty for a well-known group of
// no domain) and name. Known without a test adding them: the installing account
// (DESKTOP\admin), the well-known groups (Everyone, LOCAL, CREATOR OWNER, ...; NT
// AUTHORITY's and BUILTIN's). Any other SID gives ERROR_NONE_MAPPED.
struct StandinAccount {
  std::string domain;
  std::string name;
  SID_NAME_USE use;
};
void standin_add_account(const std::string& sid, const StandinAccount& account);

// --- Registry -------------------------------------------------------------------
// Only HKEY_LOCAL_MACHINE is modelled. Keys are named by their paths under it
// ("SYSTEM\CurrentControlSet\Services"); names of keys and values are compared without
// regard to case.
struct StandinRegistryValue {
  std::string name;  // as written
  DWORD type;
  std::string data;  // the bytes as written, a text's terminator included
};
// Whether `key` exists.
bool standin_registry_key_exists(const std::string& key);
// The value `name` of `key`; false when the key or the value does not exist.
bool standin_registry_value(const std::string& key, const std::string& name,
                            StandinRegistryValue* value);
// Every value of `key`, in the order of their lower-case names; none when it is missing.
std::vector<StandinRegistryValue> standin_registry_values(const std::string& key);
// Creates `key` and its parents, as an earlier run may have left them.
void standin_registry_add_key(const std::string& key);
// Creates `key` and its parents and sets the value `name`.
void standin_registry_set_value(const std::string& key, const std::string& name, DWORD type,
                                const std::string& data);
// Registry handles opened and not yet closed.
int standin_open_registry_keys();

#endif  // NVXCHECK_TESTS_STANDIN_STANDIN_H_
