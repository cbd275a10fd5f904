// The watch through the life of the watched service, on the virtual clock: removed
// and installed again while watched, missing or out of reach at set-up and there
// later, a handle that leads nowhere, stopped while an installation runs, stuck in a
// pending state. Each case scripts what happens before each check and expects the
// console, the whole event record and the start requests.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/names.h"
#include "tests/expected_events.h"
#include "monitor/installer_wait.h"
#include "monitor/monitor.h"
#include "tests/monitor_fixture.h"
#include "tests/expected_texts.h"

namespace {

using namespace expected_events;

const char kNoSuchService[] = "The specified service does not exist as an installed service.";

// What an uninstaller does: stops the service, cleanly, and deletes its entry, which
// stays, marked, for as long as anyone holds a handle to it.
void uninstall() {
  standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
  EXPECT_TRUE(standin_delete_service(kWatchedServiceName));
}

SC_HANDLE create_watched(SC_HANDLE scm) {
  return CreateServiceA(scm, kWatchedServiceName, kWatchedServiceName, SERVICE_ALL_ACCESS,
                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                        "C:\\norvaxis\\norvaxis.exe", NULL, NULL, NULL, NULL, NULL);
}

// What an installer does next: creates the entry, which must succeed.
void install() {
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = create_watched(scm);
  EXPECT_NE(service, (SC_HANDLE)NULL) << GetLastError();
  if (service != NULL) CloseServiceHandle(service);
  CloseServiceHandle(scm);
}

// An install while the monitor still holds the marked entry: refused.
void install_refused() {
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  EXPECT_EQ(create_watched(scm), (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  CloseServiceHandle(scm);
}

// The monitor holds nothing of the watched service: only its manager connection.
void nothing_held() {
  EXPECT_FALSE(standin_service_exists(kWatchedServiceName));
  EXPECT_EQ(standin_open_sc_handles(), 1);
}

// Another program (a management console, a monitoring agent) holds a handle to the
// watched service, which keeps a deleted entry there, marked, until it lets go.
SC_HANDLE held_by_another = NULL;
void another_holds_it() {
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  held_by_another = OpenServiceA(scm, kWatchedServiceName, SERVICE_QUERY_STATUS);
  EXPECT_NE(held_by_another, (SC_HANDLE)NULL);
  CloseServiceHandle(scm);
}
void another_lets_go() {
  CloseServiceHandle(held_by_another);
  held_by_another = NULL;
}

using Action = std::function<void()>;

Action fail(const char* call, DWORD code, int times = 1) {
  return [=] { standin_fail(call, code, 0, times); };
}
Action both(Action first, Action second) {
  return [=] {
    first();
    second();
  };
}
Action stop(DWORD exit_code, DWORD specific = 0) {
  return [=] { EXPECT_TRUE(standin_stop_service(kWatchedServiceName, exit_code, specific)); };
}
Action calls(const char* call, int count) {
  return [=] { EXPECT_EQ(standin_calls(call), count) << call; };
}
Action handles(int count) {
  return [=] { EXPECT_EQ(standin_open_sc_handles(), count); };
}
// The service manager completes the registration on the watched service with
// `status` as its dwNotificationStatus.
Action notice_status(DWORD status) {
  return [=] { EXPECT_EQ(standin_complete_notifications(kWatchedServiceName, status), 1); };
}
// Its deletion, told as the status of the registration rather than as its trigger.
void deleted_as_status() {
  notice_status(ERROR_SERVICE_MARKED_FOR_DELETE)();
  EXPECT_TRUE(standin_delete_service(kWatchedServiceName));
}
// Windows shuts down: every start is refused with ERROR_SHUTDOWN_IN_PROGRESS.
void shutdown() { standin_set_shutting_down(true); }
// Each start request is followed by the process's end, with an error, before the
// monitor has asked for the next notice.
void crashes_at_start() {
  standin_set_scm_calls_run_apcs(true);
  standin_set_start_outcome(kWatchedServiceName, SERVICE_STOPPED, ERROR_PROCESS_ABORTED);
}
void starts_and_runs() { standin_set_start_outcome(kWatchedServiceName, SERVICE_RUNNING); }
Action events(size_t count) {
  return [=] { EXPECT_EQ(standin_event_count(), count) << describe(standin_events()); };
}
// The Windows Installer service.
const char kInstallerService[] = "msiserver";
const DWORD kBusy = SERVICE_ACCEPT_SHUTDOWN;
const DWORD kIdle = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
// It runs, accepting `accepted`: only shutdown while it runs an installation, stop as
// well while it is idle.
Action installer_service(DWORD accepted) {
  return [=] {
    if (!standin_service_exists(kInstallerService)) {
      standin_add_service(kInstallerService, SERVICE_RUNNING);
    }
    EXPECT_TRUE(standin_set_controls_accepted(kInstallerService, accepted));
  };
}
// It is in `state`, as its own report leaves it, with no controls accepted.
Action installer_service_in(DWORD state) {
  return [=] {
    standin_add_service(kInstallerService, state);
    EXPECT_TRUE(standin_report_status(kInstallerService, state, 0, 0));
    EXPECT_TRUE(standin_set_controls_accepted(kInstallerService, 0));
  };
}
// The installer's mutex exists (another process holds a handle to it), or is gone.
Action mutex_open(bool open) {
  return [=] { standin_set_named_mutex(kInstallerMutexName, open); };
}
// Windows Installer runs an installation's changes: it holds its mutex, and its
// service accepts only shutdown. At the end both let go.
Action installing(bool held) {
  return both(mutex_open(held), installer_service(held ? kBusy : kIdle));
}
// How often the installer service was looked up, queried and closed (by default as
// often as it was looked up).
Action installer_service_calls(int opens, int queries = -1, int closes = -1) {
  return [=] {
    StandinServiceCalls calls = standin_service_calls(kInstallerService);
    EXPECT_EQ(calls.opens, opens);
    EXPECT_EQ(calls.queries, queries < 0 ? opens : queries);
    EXPECT_EQ(calls.closes, closes < 0 ? opens : closes);
  };
}
Action report(DWORD state, DWORD checkpoint, DWORD wait_hint) {
  return [=] {
    EXPECT_TRUE(standin_report_status(kWatchedServiceName, state, checkpoint, wait_hint));
  };
}
void runs() { standin_set_service_state(kWatchedServiceName, SERVICE_RUNNING); }
void none() {}
void pause() { EXPECT_TRUE(monitor_pause()); }
void resume() { EXPECT_TRUE(monitor_resume()); }
// Where the platform gives no notices (before Windows Vista; under Wine, no notice of a
// deletion), the monitor polls.
void no_notices() { standin_set_call_missing("NotifyServiceStatusChangeW"); }

// A process that never connects: the start request is held for the service manager's
// whole wait, then refused.
void never_connects() { standin_set_start_outcome(kWatchedServiceName, kStandinStartTimesOut); }

const unsigned long long T = kCheckCycleMs;
// A second before the check that comes `n` cycles after the first.
unsigned long long before(int n) { return n * T - 1000; }

// The installer wait's bound in cycles. A wait begins at the first check of an outage
// and has run out at the check kWaitCycles later; the rows below count from it.
constexpr int kWaitCycles = static_cast<int>(kInstallerWaitMs / kCheckCycleMs);
static_assert(kInstallerWaitMs % kCheckCycleMs == 0,
              "the installer wait's rows count its bound in whole cycles");
static_assert(kWaitCycles > 3, "the installer wait's rows need a bound of several cycles");

// Something that happens at a moment of the virtual clock, and how many start requests
// there have been once the monitor has answered it (-1: not checked).
struct Step {
  unsigned long long at;
  Action action;
  int starts_after = -1;
};

// A watched service that crashes within a second of every start, for an hour.
std::vector<Step> crash_loop() {
  std::vector<Step> steps;
  for (unsigned long long t = 1000; t <= 3600 * 1000; t += 1000) {
    steps.push_back({t, [] {
                       if (standin_service_state(kWatchedServiceName) == SERVICE_RUNNING) {
                         standin_stop_service(kWatchedServiceName, ERROR_PROCESS_ABORTED);
                       }
                     }});
  }
  return steps;
}

const char kUnchecked[] = "(not checked)";

struct Lifecycle {
  const char* name;
  DWORD initial;  // the watched service's state at start; 0: not installed
  // In order of time; a step at 0 comes before the monitor starts.
  std::vector<Step> steps;
  unsigned long long until;
  std::string console;  // kUnchecked: not checked
  std::vector<Expected> events;
  int start_requests;
};
// A row names itself in a failure and in the test's listed name.
void PrintTo(const Lifecycle& c, std::ostream* os) { *os << c.name; }

class LifecycleTest : public MonitorTest, public ::testing::WithParamInterface<Lifecycle> {
 protected:
  // Moves the clock a second at a time, so that every wait ends at its moment, and
  // notes when each start request was made.
  void run_to(unsigned long long at) {
    while (now_ < at) {
      advance(1000);
      now_ += 1000;
      note_starts();
    }
  }
  void note_starts() {
    int starts = standin_start_requests(kWatchedServiceName);
    for (; starts_ < starts; ++starts_) start_times_.push_back(now_);
  }
  // Runs the case's steps and checks what it expects.
  void watch_through();
  unsigned long long now_ = 0;
  int starts_ = 0;
  std::vector<unsigned long long> start_times_;
};

// Every case, with the service manager's calls either running the notices queued to
// their caller, as Windows may, or leaving them to the monitor's own waits.
TEST_P(LifecycleTest, WatchesThroughIt) { watch_through(); }

TEST_P(LifecycleTest, WatchesThroughItWhenCallsRunTheNotices) {
  standin_set_scm_calls_run_apcs(true);
  watch_through();
}

void LifecycleTest::watch_through() {
  const Lifecycle& c = GetParam();
  if (c.initial != 0) standin_add_service(kWatchedServiceName, c.initial);
  size_t next = 0;
  if (next < c.steps.size() && c.steps[next].at == 0) c.steps[next++].action();
  start();
  note_starts();
  for (; next < c.steps.size(); ++next) {
    const Step& step = c.steps[next];
    run_to(step.at);
    step.action();
    ASSERT_TRUE(standin_wait_quiet());
    note_starts();
    if (step.starts_after >= 0) {
      EXPECT_EQ(standin_start_requests(kWatchedServiceName), step.starts_after)
          << "at " << step.at << " ms";
    }
  }
  run_to(c.until);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), c.start_requests);
  // Never two start requests within a cycle.
  for (size_t i = 1; i < start_times_.size(); ++i) {
    EXPECT_GE(start_times_[i] - start_times_[i - 1], T) << "start " << i;
  }
  EXPECT_TRUE(standin_message_boxes().empty());
  EXPECT_EQ(standin_live_created_threads(), 1);
  if (c.console != kUnchecked) {
    // The console first: a failure reported while it is captured would land in it.
    const std::string console = output();
    expect_events(c.events);
    EXPECT_EQ(console, c.console);
  }
}

const std::string R = kRunning, N = kNotRunning, NM = kNoManager, NN = kNoNorvaxis;

// A stop with an error is a warning, for alerts keyed on the level.
Expected stopped_with(const char* detail) {
  return {EVENTLOG_WARNING_TYPE, kEventNotRunning, {"stopped", detail}};
}
const char k1066[] =
    "It stopped with error 1066 and its own error code 42: The service has returned a "
    "service-specific error code.";
const char k1067[] = "It stopped with error 1067: The process terminated unexpectedly.";
// What the not-running event adds when a wait for an installation ends.
std::string waited(const char* detail, const std::string& length) {
  return std::string(detail) + " It was left stopped for " + length +
         " while an installation was in progress, which has ended.";
}
std::string waited_out(const char* detail, const std::string& length) {
  return std::string(detail) + " It was left stopped for " + length +
         " while an installation was in progress, which is as long as Norvaxis Check waits; "
         "the installation had not ended.";
}
// Found stopped with no error, so information, and waited for an installation.
Expected stopped_and_waited(const std::string& detail) {
  return {EVENTLOG_INFORMATION_TYPE, kEventNotRunning, {"stopped", detail}};
}
// `line` printed `count` times.
std::string times(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line;
  return text;
}
const char kRequestTimeout[] =
    "The service did not respond to the start or control request in a timely fashion.";

INSTANTIATE_TEST_SUITE_P(
    Cases, LifecycleTest,
    ::testing::Values(
        // Deleted while it runs: the notice of the deletion releases the handle at
        // once, the entry goes when it stops, and the new one is watched from the next
        // check.
        Lifecycle{"DeletedThenStopped", SERVICE_RUNNING,
                  {{5000, [] { EXPECT_TRUE(standin_delete_service(kWatchedServiceName)); }},
                   {6000, stop(ERROR_SUCCESS)},
                   {7000, both(nothing_held, install), 0}},
                  2 * T,
                  R + N + R,
                  {watching("running"), removed("the service manager gave notice of its deletion"),
                   never_started(), back("10 seconds"), running_again(1, spoken(T))},
                  1},
        // After a return the service is watched as any other: when it goes missing and
        // is installed again, the record says that the watch begins before it says
        // what the first check found, as the first time.
        Lifecycle{"GoneAgainAfterAReturn", SERVICE_RUNNING,
                  {{5000, [] { EXPECT_TRUE(standin_delete_service(kWatchedServiceName)); }},
                   {6000, stop(ERROR_SUCCESS)},
                   {7000, install},
                   {35000, uninstall},
                   {50000, install}},
                  75000,
                  R + N + R + NN + N + R,
                  {watching("running"), removed("the service manager gave notice of its deletion"),
                   never_started(), back("10 seconds"), running_again(1, spoken(T)),
                   set_up_failed("OpenService", ERROR_SERVICE_DOES_NOT_EXIST, kNoSuchService),
                   watch_begins(spoken(T), 1), never_started(),
                   running_again(1, spoken(T))},
                  2},
        // Stopped, then deleted: the notice of the clean stop lets the handle go at
        // once, so the deletion completes at once too, and the new entry is watched
        // from the next check.
        Lifecycle{"StoppedThenDeleted", SERVICE_RUNNING,
                  {{5000, uninstall}, {6000, both(nothing_held, install), 0}},
                  2 * T,
                  R + N + R,
                  {watching("running"), never_started(), running_again(1, spoken(T))},
                  1},
        // Without notices the handle goes after each check, so an uninstall completes
        // at once and the installer's new entry is made; the next check finds it.
        Lifecycle{"WithoutNoticesAnUninstallCompletesAtOnce", SERVICE_RUNNING,
                  {{0, no_notices}, {5000, uninstall}, {6000, both(nothing_held, install)}},
                  2 * T,
                  R + N + R,
                  {watching("running"), never_started(), running_again(1, spoken(T))},
                  1},
        // Without notices, the check that meets the mark (kept by another program's
        // handle) releases the handle. The old entry's outage ends with it; the new
        // entry's is its own, from the first check that finds it, never started.
        Lifecycle{"RemovedAndInstalledAgainWithoutNotice", SERVICE_RUNNING,
                  {{0, no_notices}, {5000, both(another_holds_it, uninstall)},
                   {6000, install_refused},
                   {T + 1000, both(another_lets_go, both(nothing_held, install))}},
                  3 * T,
                  R + N + N + R,
                  {watching("running"), not_running("stopped"),
                   removed("a start request was answered with error 1072"), never_started(),
                   back(spoken(T)), running_again(1, spoken(T))},
                  2},
        // Gone for a check: the record of the removal says so, and no failure is
        // recorded for the look-up that does not find it.
        Lifecycle{"RemovedAndInstalledACheckLater", SERVICE_RUNNING,
                  {{0, no_notices}, {5000, both(another_holds_it, uninstall)},
                   {T + 1000, both(another_lets_go, nothing_held)},
                   {2 * T + 1000, install}},
                  4 * T,
                  R + N + NN + N + R,
                  {watching("running"), not_running("stopped"),
                   removed("a start request was answered with error 1072"), never_started(),
                   back(spoken(2 * T)), running_again(1, spoken(T))},
                  2},
        Lifecycle{"MissingAtSetUpThenInstalled", 0,
                  {{before(2), install}},
                  3 * T,
                  NN + N + R,
                  {set_up_failed("OpenService", ERROR_SERVICE_DOES_NOT_EXIST, kNoSuchService),
                   watch_begins(spoken(2 * T), 2), watching("stopped"), never_started(),
                   running_again(1, spoken(T))},
                  1},
        Lifecycle{"ManagerUnreachableThenReachable", SERVICE_RUNNING,
                  {{0, fail("OpenSCManagerA", RPC_S_SERVER_UNAVAILABLE, 2)}},
                  2 * T,
                  NM + R,
                  {set_up_failed("OpenSCManager", RPC_S_SERVER_UNAVAILABLE,
                                 "The RPC server is unavailable."),
                   watch_begins(spoken(2 * T), 2), watching("running")},
                  0},
        Lifecycle{"AccessDeniedThenGranted", SERVICE_STOPPED,
                  {{0, fail("OpenServiceA", ERROR_ACCESS_DENIED, 3)}},
                  3 * T,
                  NN + N,
                  {set_up_failed("OpenService", ERROR_ACCESS_DENIED, "Access is denied."),
                   watch_begins(spoken(3 * T), 3), watching("stopped"), never_started()},
                  1},
        // Each distinct failure is printed and recorded once, however often it recurs.
        Lifecycle{"EachDistinctFailureOnce", SERVICE_RUNNING,
                  {{0, fail("OpenSCManagerA", RPC_S_SERVER_UNAVAILABLE)},
                   {before(1), fail("OpenServiceA", ERROR_ACCESS_DENIED)},
                   {before(2), fail("OpenServiceA", ERROR_ACCESS_DENIED)},
                   {before(3), fail("OpenServiceA", ERROR_SERVICE_DOES_NOT_EXIST)},
                   {before(4), fail("OpenServiceA", ERROR_ACCESS_DENIED)}},
                  5 * T,
                  NM + NN + NN + R,
                  {set_up_failed("OpenSCManager", RPC_S_SERVER_UNAVAILABLE,
                                 "The RPC server is unavailable."),
                   set_up_failed("OpenService", ERROR_ACCESS_DENIED, "Access is denied."),
                   set_up_failed("OpenService", ERROR_SERVICE_DOES_NOT_EXIST, kNoSuchService),
                   watch_begins(spoken(5 * T), 5), watching("running")},
                  0},
        // A query whose handles lead nowhere opens them again, with no box.
        Lifecycle{"HandleLeadsNowhere", SERVICE_RUNNING,
                  {{before(1), fail("QueryServiceStatus", ERROR_INVALID_HANDLE)},
                   {2 * T + 1000, calls("OpenSCManagerA", 2)}},
                  2 * T + 1000,
                  R + NN + R,
                  {watching("running"), set_up_failed("QueryServiceStatus", ERROR_INVALID_HANDLE,
                                 "The handle is invalid."),
                   watch_begins(spoken(T), 1)},
                  0},
        Lifecycle{"QueryMeetsTheDeletionMark", SERVICE_RUNNING,
                  {{before(1), fail("QueryServiceStatus", ERROR_SERVICE_MARKED_FOR_DELETE)}},
                  2 * T,
                  R + R,
                  {watching("running"), removed("a status query was answered with error 1072"), back(spoken(T))},
                  0},
        // A stop with an error is answered at once, and its record names the codes.
        Lifecycle{"StopWith1066", SERVICE_RUNNING,
                  {{5000, stop(ERROR_SERVICE_SPECIFIC_ERROR, 42), 1}},
                  5000 + T,
                  R + N + R,
                  {watching("running"), stopped_with(k1066), running_again(1, spoken(T))},
                  1},
        Lifecycle{"StopWith1067", SERVICE_RUNNING,
                  {{5000, stop(ERROR_PROCESS_ABORTED), 1}},
                  5000 + T,
                  R + N + R,
                  {watching("running"), stopped_with(k1067), running_again(1, spoken(T))},
                  1},
        // Not started since boot is no failure: the record is information, as for a
        // clean stop.
        Lifecycle{"NeverStartedSinceBoot", SERVICE_STOPPED,
                  {{0, stop(1077)}},
                  T,
                  N + R,
                  {watching("stopped"), never_started(), running_again(1, spoken(T))},
                  1},
        // A clean stop (an administrator's, an uninstaller's) waits for the next check.
        Lifecycle{"CleanStopWaitsForTheCheck", SERVICE_RUNNING,
                  {{5000, stop(ERROR_SUCCESS), 0}, {before(1), none, 0}},
                  2 * T,
                  R + N + R,
                  {watching("running"), not_running("stopped"), running_again(1, spoken(T))},
                  1},
        // A service that stops with an error within a second of every start gets no more
        // start requests than a check every cycle would make.
        Lifecycle{"CrashLoopForAnHour", SERVICE_RUNNING, crash_loop(), 3600 * 1000,
                  kUnchecked, {}, 240},
        // While paused: no check, no start; the notice is acted on once continued.
        Lifecycle{"NoticeWhilePaused", SERVICE_RUNNING,
                  {{5000, pause}, {6000, stop(ERROR_PROCESS_ABORTED), 0},
                   {before(3), none, 0}, {3 * T, resume, 1}},
                  4 * T,
                  R + N + R,
                  {watching("running"), stopped_with(k1067), running_again(1, spoken(T))},
                  1},
        // Without notices, a failure while paused waits for the check after continue.
        Lifecycle{"FailureWhilePausedWithoutNotices", SERVICE_RUNNING,
                  {{0, no_notices}, {5000, pause}, {6000, stop(ERROR_PROCESS_ABORTED), 0},
                   {10000, resume, 0}, {before(1), none, 0}},
                  2 * T,
                  R + N + R,
                  {watching("running"), stopped_with(k1067), running_again(1, spoken(T))},
                  1},
        // A refused registration leaves that cycle to polling; the next check asks again.
        Lifecycle{"RegistrationRefused", SERVICE_RUNNING,
                  {{0, fail("NotifyServiceStatusChangeW", ERROR_ACCESS_DENIED)},
                   {5000, stop(ERROR_PROCESS_ABORTED), 0},
                   {before(1), none, 0},
                   {2 * T + 1000, stop(ERROR_PROCESS_ABORTED), 2}},
                  3 * T + 1000,
                  R + N + R + N + R,
                  {watching("running"), stopped_with(k1067), running_again(1, spoken(T)), stopped_with(k1067),
                   running_again(1, spoken(T))},
                  2},
        // A lagging client opens its connection and its handle again at the next check.
        Lifecycle{"ClientLagging", SERVICE_RUNNING,
                  {{0, fail("NotifyServiceStatusChangeW", ERROR_SERVICE_NOTIFY_CLIENT_LAGGING)},
                   {5000, stop(ERROR_PROCESS_ABORTED), 0},
                   {before(1), calls("OpenServiceA", 1), 0},
                   {T + 1000, both(calls("OpenServiceA", 2), calls("OpenSCManagerA", 2)), 1},
                   {2 * T + 1000, stop(ERROR_PROCESS_ABORTED), 2}},
                  3 * T + 1000,
                  R + N + R + N + R,
                  {watching("running"), stopped_with(k1067), running_again(1, spoken(T)), stopped_with(k1067),
                   running_again(1, spoken(T))},
                  2},
        // The same told as a notice's status: both handles let go at once, and opened
        // again at the next check.
        Lifecycle{"ClientLaggingAsANoticesStatus", SERVICE_RUNNING,
                  {{5000, notice_status(ERROR_SERVICE_NOTIFY_CLIENT_LAGGING)},
                   {6000, both(handles(0), stop(ERROR_PROCESS_ABORTED)), 0},
                   {T + 1000,
                    both(both(calls("OpenServiceA", 2), calls("OpenSCManagerA", 2)), handles(2)),
                    1},
                   {2 * T + 1000, stop(ERROR_PROCESS_ABORTED), 2}},
                  3 * T + 1000,
                  R + N + R + N + R,
                  {watching("running"), stopped_with(k1067), running_again(1, spoken(T)), stopped_with(k1067),
                   running_again(1, spoken(T))},
                  2},
        // A deletion told as a notice's status: the handle is let go at once, the entry
        // goes when it stops, and the new one is watched from the next check.
        Lifecycle{"DeletionAsANoticesStatus", SERVICE_RUNNING,
                  {{5000, deleted_as_status},
                   {6000, stop(ERROR_SUCCESS)},
                   {7000, both(nothing_held, install), 0}},
                  2 * T,
                  R + N + R,
                  {watching("running"), removed("the service manager gave notice of its deletion"),
                   never_started(), back("10 seconds"), running_again(1, spoken(T))},
                  1},
        // And after a plain uninstall, no failure is recorded for the entry it removed.
        Lifecycle{"DeletionAsANoticesStatusThenGone", SERVICE_RUNNING,
                  {{5000, deleted_as_status}, {6000, stop(ERROR_SUCCESS)}},
                  3 * T,
                  R + NN,
                  {watching("running"), removed("the service manager gave notice of its deletion")},
                  0},
        // A status that says nothing of the service: no registration is left, so the
        // handle goes at once (an entry deleted meanwhile can go); that cycle is left to
        // polling, and the next check opens the service again and asks again.
        Lifecycle{"AnotherNoticeStatus", SERVICE_RUNNING,
                  {{5000, notice_status(ERROR_NOT_ENOUGH_MEMORY)},
                   {6000, both(handles(1), stop(ERROR_PROCESS_ABORTED)), 0},
                   {before(1), none, 0},
                   {T + 1000, both(calls("OpenServiceA", 2), calls("OpenSCManagerA", 1)), 1},
                   {2 * T + 1000, stop(ERROR_PROCESS_ABORTED), 2}},
                  3 * T + 1000,
                  R + N + R + N + R,
                  {watching("running"), stopped_with(k1067), running_again(1, spoken(T)), stopped_with(k1067),
                   running_again(1, spoken(T))},
                  2},
        // A service that ends before the notice is asked for has its callback run inside
        // the registration; the notice is asked for again at the next check all the
        // same, so that a later failure is answered at once.
        Lifecycle{"StopsBeforeTheNoticeIsAskedFor", SERVICE_STOPPED,
                  {{0, crashes_at_start},
                   {5000, starts_and_runs, 1},
                   {T + 20000, stop(ERROR_PROCESS_ABORTED), 3}},
                  T + 35000,
                  N + N + R + N + R,
                  {watching("stopped"), never_started(), running_again(2, spoken(2 * T)), stopped_with(k1067),
                   running_again(1, spoken(T))},
                  3},
        // So that an uninstaller's stop and deletion are heard of at once too: the entry
        // goes, and the installer's new one can be made.
        Lifecycle{"StopsBeforeTheNoticeIsAskedForThenUninstalled", SERVICE_STOPPED,
                  {{0, crashes_at_start},
                   {5000, starts_and_runs, 1},
                   {T + 5000, uninstall, 2},
                   {T + 6000, both(nothing_held, install), 2}},
                  3 * T,
                  N + N + N + R,
                  {watching("stopped"), never_started(), running_again(3, spoken(3 * T))},
                  3},
        // A start refused because Windows shuts down is no refusal: nothing is written.
        // But a shutdown can be called off (shutdown /a), so every check asks again, and
        // once it is called off the start goes through and the outage is told of.
        Lifecycle{"ShutdownRefusesTheStart", SERVICE_RUNNING,
                  {{5000, both(shutdown, stop(ERROR_PROCESS_ABORTED)), 1},
                   {before(3), both(calls("QueryServiceStatus", 4), events(1)), 3},
                   {3 * T + 1000, [] { standin_set_shutting_down(false); }, 3}},
                  4 * T + 5000,
                  R + N + N + N + N + R,
                  {watching("running"), stopped_with(k1067), running_again(1, spoken(4 * T))},
                  4},
        // Without the call (before Windows Vista) the monitor polls, and asks no more.
        Lifecycle{"CallMissing", SERVICE_RUNNING,
                  {{0, no_notices}, {5000, stop(ERROR_PROCESS_ABORTED), 0},
                   {before(1), none, 0}, {before(3), calls("NotifyServiceStatusChangeW", 1)}},
                  3 * T,
                  R + N + R + R,
                  {watching("running"), stopped_with(k1067), running_again(1, spoken(T))},
                  1}),
    [](const ::testing::TestParamInfo<Lifecycle>& info) { return info.param.name; });

// No handle to the watched service is held while no notice of its deletion is asked
// for: a "Norvaxis" deleted then, and created again, is created at once, as an
// administrator reinstalls a crash-looping service, or a package while nvxcheck is
// paused for maintenance. Each case leaves the monitor with no registration pending
// on its way, deletes the service and creates it again, which must succeed.
INSTANTIATE_TEST_SUITE_P(
    HandlesLetGo, LifecycleTest,
    ::testing::Values(
        // Fails twice in a row: the second stop with an error waits out the spacing of
        // start requests, its registration spent.
        Lifecycle{"AfterTwoFailuresInARow", SERVICE_RUNNING,
                  {{5000, stop(ERROR_PROCESS_ABORTED), 1},
                   {6000, stop(ERROR_PROCESS_ABORTED), 1},
                   {7000, both(uninstall, both(nothing_held, install)), 1}},
                  3 * T,
                  kUnchecked, {},
                  2},
        Lifecycle{"WhilePausedAfterAFailure", SERVICE_RUNNING,
                  {{5000, pause},
                   {6000, stop(ERROR_PROCESS_ABORTED), 0},
                   {7000, both(uninstall, both(nothing_held, install)), 0},
                   {3 * T, resume, 1}},
                  4 * T,
                  kUnchecked, {},
                  1},
        Lifecycle{"AfterAShutdownRefusal", SERVICE_STOPPED,
                  {{0, shutdown},
                   {5000, both(uninstall, both(nothing_held, install)), 1}},
                  T,
                  kUnchecked, {},
                  2},
        // Shown by an event, since no one sees the service's window station.
        Lifecycle{"AfterAFailedQuery", SERVICE_RUNNING,
                  {{0, both(fail("QueryServiceStatus", ERROR_NOT_ENOUGH_MEMORY),
                            [] { standin_set_window_station_visible(false); })},
                   {5000, both(uninstall, both(nothing_held, install)), 0}},
                  T,
                  kUnchecked, {},
                  1},
        Lifecycle{"AfterARefusedRegistration", SERVICE_RUNNING,
                  {{0, fail("NotifyServiceStatusChangeW", ERROR_ACCESS_DENIED)},
                   {5000, both(uninstall, both(nothing_held, install)), 0}},
                  T,
                  kUnchecked, {},
                  1}),
    [](const ::testing::TestParamInfo<Lifecycle>& info) { return info.param.name; });

// Deleted while it runs, by an uninstaller that does not stop it: the entry stays,
// marked, until the service stops, and every check meanwhile opens it by name and
// finds it running. Its removal is told of once, and its return only when an entry
// answers something other than the mark: here the new one, after the old has stopped
// and gone.
INSTANTIATE_TEST_SUITE_P(
    DeletedRunning, LifecycleTest,
    ::testing::Values(
        Lifecycle{"ToldGoneAndBackOnce", SERVICE_RUNNING,
                  {{5000, [] { EXPECT_TRUE(standin_delete_service(kWatchedServiceName)); }},
                   {5 * T + 1000, both(stop(ERROR_SUCCESS), both(nothing_held, install))}},
                  7 * T,
                  times(R, 6) + N + R,
                  {watching("running"), removed("the service manager gave notice of its deletion"),
                   never_started(), back("1 minute 25 seconds"), running_again(1, spoken(T))},
                  1},
        // Without notices the release comes with the stop's start request, and the
        // same holds.
        Lifecycle{"ToldGoneAndBackOnceWithoutNotices", SERVICE_RUNNING,
                  {{0, no_notices},
                   {5000, [] { EXPECT_TRUE(standin_delete_service(kWatchedServiceName)); }},
                   {5 * T + 1000, both(another_holds_it, stop(ERROR_SUCCESS))},
                   {6 * T + 1000, both(another_lets_go, both(nothing_held, install))}},
                  8 * T,
                  kUnchecked, {},
                  2}),
    [](const ::testing::TestParamInfo<Lifecycle>& info) { return info.param.name; });

// The cycles at which the rows below install "Norvaxis" again and begin the second
// upgrade, each more than the bound after the wait it must not take up: a wait begins
// at the first check after the stop (cycle 1), and these moments fall more than
// kWaitCycles later, so the new entry and the second outage wait afresh only if the
// monitor starts their waits anew.
constexpr int kInstalledAgain = kWaitCycles + 8;
constexpr int kSecondUpgrade = kWaitCycles + 5;
static_assert((kInstalledAgain - 1) * kCheckCycleMs > kInstallerWaitMs,
              "RemovedDuringAWaitAndInstalledAgainLater installs again after the old wait's bound");
static_assert((kSecondUpgrade - 1) * kCheckCycleMs > kInstallerWaitMs,
              "EachOutageWaitsAfresh begins the second upgrade after the first wait's bound");

// An installation in progress: a clean stop waits for its end, within a bound; a
// stop with an error does not wait. The mutex is looked for once at each check that
// finds the service stopped, and at no other.
INSTANTIATE_TEST_SUITE_P(
    Installations, LifecycleTest,
    ::testing::Values(
        Lifecycle{"NoInstallationNoWait", SERVICE_RUNNING,
                  {{5000, stop(ERROR_SUCCESS), 0}, {T + 1000, calls("OpenMutexA", 1), 1},
                   {2 * T + 1000, calls("OpenMutexA", 1)}},
                  2 * T,
                  R + N + R,
                  {watching("running"), not_running("stopped"), running_again(1, spoken(T))},
                  1},
        Lifecycle{"CleanStopWaitsForTheInstallationsEnd", SERVICE_RUNNING,
                  {{0, installing(true)},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {before(5), both(calls("OpenMutexA", 4), installing(false)), 0},
                   {5 * T + 1000, calls("OpenMutexA", 5), 1}},
                  6 * T,
                  R + N + R,
                  {watching("running"), installation_wait(), stopped_and_waited(waited(kCleanStop, spoken(4 * T))),
                   running_again(1, spoken(5 * T))},
                  1},
        // StartServices of the installer starts it; the outage ends with no request.
        Lifecycle{"TheInstallerStartsItAgain", SERVICE_RUNNING,
                  {{0, installing(true)},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {before(3), both(runs, installing(false)), 0}},
                  4 * T,
                  R + R + R,
                  {watching("running"), installation_wait(), running_again(0, spoken(2 * T))},
                  0},
        Lifecycle{"StoppedAtTheFirstCheckWaitsToo", SERVICE_STOPPED,
                  {{0, installing(true)},
                   {T + 1000, installing(false), 0},
                   {2 * T + 1000, calls("OpenMutexA", 3), 1}},
                  3 * T,
                  N + R,
                  {watching("stopped"), installation_wait(), stopped_and_waited(waited(kNeverStarted, spoken(2 * T))),
                   running_again(1, spoken(3 * T))},
                  1},
        // Ten minutes from the first check that waited, it is started all the same;
        // the installation's end later changes nothing.
        Lifecycle{"AnInstallationLongerThanTheBound", SERVICE_RUNNING,
                  {{0, installing(true)},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {before(kWaitCycles + 1), calls("OpenMutexA", kWaitCycles), 0},
                   {(kWaitCycles + 1) * T + 1000,
                    both(calls("OpenMutexA", kWaitCycles + 1), installing(false)), 1}},
                  (kWaitCycles + 3) * T,
                  R + N + R + R,
                  {watching("running"), installation_wait(),
                   stopped_and_waited(waited_out(kCleanStop, spoken(kInstallerWaitMs))),
                   running_again(1, spoken(kInstallerWaitMs + T))},
                  1},
        // Once the wait has run out, the outage waits no more: stopped again, cleanly,
        // it is started at the next check, with no look for the mutex.
        Lifecycle{"ARunOutWaitIsNotTakenUpAgain", SERVICE_RUNNING,
                  {{0, installing(true)},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {(kWaitCycles + 1) * T + 1000, both(calls("OpenMutexA", kWaitCycles + 1),
                                                       stop(ERROR_SERVICE_SPECIFIC_ERROR, 42)), 1},
                   {(kWaitCycles + 2) * T + 1000, stop(ERROR_SUCCESS), 2},
                   {(kWaitCycles + 3) * T + 1000, calls("OpenMutexA", kWaitCycles + 1), 3}},
                  (kWaitCycles + 4) * T,
                  kUnchecked, {},
                  3},
        // A crash is no installer's stop: checked and started at once.
        Lifecycle{"AStopWithAnErrorDoesNotWait", SERVICE_RUNNING,
                  {{0, installing(true)},
                   {5000, stop(ERROR_PROCESS_ABORTED), 1},
                   {T + 1000, calls("OpenMutexA", 0)}},
                  2 * T,
                  R + N + R,
                  {watching("running"), stopped_with(k1067), running_again(1, spoken(T))},
                  1},
        // Just created by an installation, the service was never started: no failure.
        Lifecycle{"NeverStartedWaitsToo", SERVICE_RUNNING,
                  {{0, installing(true)},
                   {5000, stop(ERROR_SERVICE_NEVER_STARTED), 0},
                   {T + 6000, both(calls("OpenMutexA", 1), installing(false)), 0},
                   {2 * T + 6000, calls("OpenMutexA", 2), 1}},
                  3 * T + 5000,
                  R + N + R,
                  {watching("running"), installation_wait(), stopped_and_waited(waited(kNeverStarted, spoken(T))),
                   running_again(1, spoken(2 * T))},
                  1},
        // Removed during a wait and installed again, still within an installation, more
        // than the bound after the old wait began: the new entry waits afresh, from its
        // own first check, and its record is its own, never started.
        Lifecycle{"RemovedDuringAWaitAndInstalledAgainLater", SERVICE_RUNNING,
                  {{0, installing(true)},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {T + 5000, uninstall, 0},
                   {T + 6000, nothing_held},
                   {kInstalledAgain * T + 5000, install, 0},
                   {(kInstalledAgain + 2) * T + 5000, installing(false), 0}},
                  (kInstalledAgain + 4) * T,
                  R + NN + N + R,
                  {watching("running"), installation_wait(),
                   set_up_failed("OpenService", ERROR_SERVICE_DOES_NOT_EXIST, kNoSuchService),
                   watch_begins(spoken((kInstalledAgain - 1) * T), kInstalledAgain - 1),
                   installation_wait(),
                   stopped_and_waited(waited(kNeverStarted, spoken(2 * T))),
                   running_again(1, spoken(3 * T))},
                  1},
        // The same where the entry is released for its deletion: without notices the
        // handle keeps the marked entry until the wait runs out and the start request
        // meets the mark. The new entry waits afresh all the same.
        Lifecycle{"ReleasedDuringAWaitAndInstalledAgainLater", SERVICE_RUNNING,
                  {{0, both(no_notices, installing(true))},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {T + 5000, both(another_holds_it, uninstall), 0},
                   {T + 6000, install_refused},
                   {(kWaitCycles + 1) * T + 5000, both(another_lets_go, both(nothing_held, install)), 1},
                   {(kWaitCycles + 3) * T + 5000, installing(false), 1}},
                  (kWaitCycles + 5) * T,
                  R + N + N + R,
                  {watching("running"), installation_wait(),
                   stopped_and_waited(waited_out(kCleanStop, spoken(kInstallerWaitMs))),
                   removed("a start request was answered with error 1072"), installation_wait(),
                   stopped_and_waited(waited(kNeverStarted, spoken(2 * T))), back(spoken(3 * T)),
                   running_again(1, spoken(3 * T))},
                  2},
        // Deleted during an installation while another program holds the entry: each
        // check finds it marked and lets go again. It is not watched as back, and its
        // wait is taken up afresh only at the first check after the release.
        Lifecycle{"MarkedAndHeldByAnotherDuringAnInstallation", SERVICE_RUNNING,
                  {{0, installing(true)},
                   {5000, both(another_holds_it, uninstall), 0},
                   {6 * T + 5000, another_lets_go, 0},
                   {7 * T + 5000, nothing_held}},
                  8 * T,
                  R + NN,
                  {watching("running"), installation_wait(),
                   removed("the service manager gave notice of its deletion"),
                   installation_wait()},
                  0},
        // Two upgrades in one run of the monitor, more than the bound apart: each outage
        // waits from its own first check and is told of, and neither is started.
        Lifecycle{"EachOutageWaitsAfresh", SERVICE_RUNNING,
                  {{0, installing(true)},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {before(3), both(runs, installing(false)), 0},
                   {kSecondUpgrade * T + 5000, both(installing(true), stop(ERROR_SUCCESS)), 0},
                   {before(kSecondUpgrade + 3), both(runs, installing(false)), 0}},
                  (kSecondUpgrade + 3) * T,
                  times(R, kSecondUpgrade),
                  {watching("running"), installation_wait(), running_again(0, spoken(2 * T)),
                   installation_wait(), running_again(0, spoken(2 * T))},
                  0},
        // A start request of its own that failed leaves the service stopped, perhaps
        // still "never started since boot", as an entry that an upgrade deletes and
        // creates anew between two checks is, unseen: found so during an installation,
        // it waits for it, as the new entry must.
        Lifecycle{"AFailedStartOfItsOwnWaitsForAnInstallation", SERVICE_STOPPED,
                  {{0, fail("StartServiceA", ERROR_FILE_NOT_FOUND)},
                   {5000, installing(true), 1},
                   {T + 1000, installing(false), 1},
                   {2 * T + 1000, none, 2}},
                  3 * T,
                  N + N + R,
                  {watching("stopped"), never_started(),
                   refused(ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."),
                   installation_wait(), running_again(2, spoken(3 * T))},
                  2},
        // An accepted start of its own says nothing of the entry that an upgrade
        // deletes and creates anew before the next check, unseen: the new one, never
        // started, waits for the installation. (Its record cannot tell the two entries
        // apart, and is not what this case holds.)
        Lifecycle{"ANewEntryAfterAStartOfItsOwnWaits", SERVICE_STOPPED,
                  {{4000, installing(true), 1},
                   {5000, uninstall, 1},
                   {6000, install, 1},
                   {before(3), installing(false), 1}},
                  4 * T,
                  kUnchecked, {},
                  2},
        // Nor does a refused one, once the service has run since.
        Lifecycle{"ANewEntryAfterAFailedStartAndARunWaits", SERVICE_STOPPED,
                  {{0, fail("StartServiceA", ERROR_FILE_NOT_FOUND)},
                   {5000, both(runs, installing(true)), 1},
                   {20000, uninstall, 1},
                   {21000, install, 1},
                   {before(4), installing(false), 1}},
                  5 * T,
                  N + R + N + R,
                  {watching("stopped"), never_started(),
                   refused(ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."),
                   running_again(1, spoken(T)), installation_wait(),
                   stopped_and_waited(waited(kNeverStarted, spoken(2 * T))),
                   running_again(1, spoken(3 * T))},
                  2},
        Lifecycle{"AStartOfItsOwnThatTimedOutWaitsForAnInstallation", SERVICE_STOPPED,
                  {{0, never_connects},
                   {35000, both(installing(true), starts_and_runs), 1},
                   {3 * T + 1000, installing(false), 1},
                   {4 * T + 1000, none, 2}},
                  5 * T,
                  N + N + R,
                  {watching("stopped"), never_started(),
                   refused(ERROR_SERVICE_REQUEST_TIMEOUT, kRequestTimeout),
                   installation_wait(), running_again(2, spoken(5 * T))},
                  2},
        // A pending service is never waited for, whatever runs.
        Lifecycle{"APendingStateDoesNotWait", SERVICE_STOP_PENDING,
                  {{0, installing(true)}, {1000, calls("OpenMutexA", 0), 1}},
                  T,
                  N + N,
                  {watching("stop pending"), not_running("stop pending"),
                   stuck_pending("stop pending", spoken(T), 0, 0)},
                  2}),
    [](const ::testing::TestParamInfo<Lifecycle>& info) { return info.param.name; });

// The mutex only tells that an installation may run: the idle installer service may
// keep it open after one. An installation runs while its service accepts only
// shutdown; where the service gives no clear answer, the mutex's existence stands.
// The service is asked only at a check that finds the mutex.
INSTANTIATE_TEST_SUITE_P(
    InstallerService, LifecycleTest,
    ::testing::Values(
        // After an installation the idle service keeps the mutex open: a clean stop is
        // undone at the next check, with no wait and no event of one.
        Lifecycle{"TheMutexOpenAndTheServiceIdleDoesNotWait", SERVICE_RUNNING,
                  {{0, both(mutex_open(true), installer_service(kIdle))},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {T + 1000, both(calls("OpenMutexA", 1), installer_service_calls(1)), 1}},
                  2 * T,
                  R + N + R,
                  {watching("running"), not_running("stopped"), running_again(1, spoken(T))},
                  1},
        // The installation ends, its service goes idle, the mutex stays: the wait ends.
        Lifecycle{"TheWaitEndsWhenTheServiceGoesIdle", SERVICE_RUNNING,
                  {{0, installing(true)},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {before(3), both(installer_service_calls(2), installer_service(kIdle)), 0},
                   {3 * T + 1000, both(calls("OpenMutexA", 3), installer_service_calls(3)), 1}},
                  4 * T,
                  R + N + R,
                  {watching("running"), installation_wait(),
                   stopped_and_waited(waited(kCleanStop, spoken(2 * T))),
                   running_again(1, spoken(3 * T))},
                  1},
        // A stopped installer service runs no installation.
        Lifecycle{"TheServiceStoppedDoesNotWait", SERVICE_RUNNING,
                  {{0, both(mutex_open(true), installer_service_in(SERVICE_STOPPED))},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {T + 1000, installer_service_calls(1), 1}},
                  2 * T,
                  R + N + R,
                  {watching("running"), not_running("stopped"), running_again(1, spoken(T))},
                  1},
        // Without the mutex the service is not asked, whatever it says.
        Lifecycle{"NoMutexNoQuestion", SERVICE_RUNNING,
                  {{0, installer_service(kBusy)},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {T + 1000, both(calls("OpenMutexA", 1), installer_service_calls(0)), 1}},
                  2 * T,
                  R + N + R,
                  {watching("running"), not_running("stopped"), running_again(1, spoken(T))},
                  1},
        // No clear answer: the mutex's existence keeps the service stopped, until it
        // is gone. Each check asks again.
        Lifecycle{"NoInstallerServiceLeavesTheMutexsWord", SERVICE_RUNNING,
                  {{0, mutex_open(true)},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {before(2), both(installer_service_calls(1, 0, 0), mutex_open(false)), 0},
                   {2 * T + 1000, none, 1}},
                  3 * T,
                  R + N + R,
                  {watching("running"), installation_wait(),
                   stopped_and_waited(waited(kCleanStop, spoken(T))),
                   running_again(1, spoken(2 * T))},
                  1},
        Lifecycle{"TheServiceStartingLeavesTheMutexsWord", SERVICE_RUNNING,
                  {{0, both(mutex_open(true), installer_service_in(SERVICE_START_PENDING))},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {before(2), both(installer_service_calls(1), mutex_open(false)), 0},
                   {2 * T + 1000, none, 1}},
                  3 * T,
                  R + N + R,
                  {watching("running"), installation_wait(),
                   stopped_and_waited(waited(kCleanStop, spoken(T))),
                   running_again(1, spoken(2 * T))},
                  1},
        // The open after the watched service's own (its handle was let go at the stop).
        Lifecycle{"TheServiceNotOpenedLeavesTheMutexsWord", SERVICE_RUNNING,
                  {{0, both(mutex_open(true), installer_service(kIdle))},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {before(1), [] { standin_fail("OpenServiceA", ERROR_ACCESS_DENIED, 1, 1); }},
                   {T + 1000, both(calls("OpenServiceA", 3), installer_service_calls(0)), 0},
                   {2 * T + 1000, installer_service_calls(1), 1}},
                  3 * T,
                  R + N + R,
                  {watching("running"), installation_wait(),
                   stopped_and_waited(waited(kCleanStop, spoken(T))),
                   running_again(1, spoken(2 * T))},
                  1},
        Lifecycle{"TheServiceNotQueriedLeavesTheMutexsWord", SERVICE_RUNNING,
                  {{0, both(mutex_open(true), installer_service(kIdle))},
                   {5000, stop(ERROR_SUCCESS), 0},
                   {before(1),
                    [] { standin_fail("QueryServiceStatus", ERROR_ACCESS_DENIED, 1, 1); }},
                   {T + 1000, installer_service_calls(1, 0, 1), 0},
                   {2 * T + 1000, installer_service_calls(2, 1, 2), 1}},
                  3 * T,
                  R + N + R,
                  {watching("running"), installation_wait(),
                   stopped_and_waited(waited(kCleanStop, spoken(T))),
                   running_again(1, spoken(2 * T))},
                  1}),
    [](const ::testing::TestParamInfo<Lifecycle>& info) { return info.param.name; });

// A pending state whose checkpoint does not move for longer than its wait hint, and
// for at least two checks, is told of once; its length is in the outage's end. A
// moving checkpoint is no such state. Start requests go on every cycle.
INSTANTIATE_TEST_SUITE_P(
    Pending, LifecycleTest,
    ::testing::Values(
        Lifecycle{"AStillCheckpointIsToldOfOnce", SERVICE_START_PENDING,
                  {{0, report(SERVICE_START_PENDING, 3, 2000)},
                   {1000, events(2), 1},
                   {T + 1000, events(3), 2},
                   {3 * T + 1000, both(events(3), runs), 4}},
                  4 * T,
                  N + N + N + N + R,
                  {watching("start pending"), not_running("start pending"),
                   stuck_pending("start pending", spoken(T), 3, 2000),
                   running_again(4, spoken(4 * T), stuck_for("start pending", spoken(4 * T)))},
                  4},
        Lifecycle{"AMovingCheckpointIsNotStuck", SERVICE_START_PENDING,
                  {{0, report(SERVICE_START_PENDING, 1, 2000)},
                   {5000, report(SERVICE_START_PENDING, 2, 2000)},
                   {T + 5000, report(SERVICE_START_PENDING, 3, 2000)},
                   {2 * T + 5000, report(SERVICE_START_PENDING, 4, 2000)},
                   {3 * T + 5000, runs}},
                  4 * T,
                  N + N + N + N + R,
                  {watching("start pending"), not_running("start pending"), running_again(4, spoken(4 * T))},
                  4},
        // A wait hint longer than the cycle: told of once it has passed, not before.
        Lifecycle{"AWaitHintLongerThanTheCycle", SERVICE_START_PENDING,
                  {{0, report(SERVICE_START_PENDING, 1, 60000)},
                   {before(5), events(2)},
                   {5 * T + 1000, both(events(3), runs), 6}},
                  6 * T,
                  N + N + N + N + N + N + R,
                  {watching("start pending"), not_running("start pending"),
                   stuck_pending("start pending", spoken(5 * T), 1, 60000),
                   running_again(6, spoken(6 * T),
                                 stuck_for("start pending", spoken(6 * T)))},
                  6},
        // Start pending at checkpoint 0 with the short hint, as the service manager
        // shows a process not yet connected: told of only once 30 seconds, the watch's
        // own bound for it, have passed.
        Lifecycle{"NoCheckpointIsHeldToThirtySeconds", SERVICE_START_PENDING,
                  {{0, report(SERVICE_START_PENDING, 0, 2000)},
                   {before(3), events(2), 3},
                   {3 * T + 1000, both(events(3), runs), 4}},
                  4 * T,
                  N + N + N + N + R,
                  {watching("start pending"), not_running("start pending"),
                   stuck_pending("start pending", spoken(3 * T), 0, 2000),
                   running_again(4, spoken(4 * T), stuck_for("start pending", spoken(4 * T)))},
                  4},
        // Stuck stopping, then stopped: started, and the end says how long it was stuck.
        Lifecycle{"StuckStoppingThenStopped", SERVICE_STOP_PENDING,
                  {{0, report(SERVICE_STOP_PENDING, 1, 3000)},
                   {2 * T + 1000, stop(ERROR_SUCCESS), 3},
                   {3 * T + 1000, none, 4}},
                  4 * T,
                  N + N + N + N + R,
                  {watching("stop pending"), not_running("stop pending"),
                   stuck_pending("stop pending", spoken(T), 1, 3000),
                   running_again(4, spoken(4 * T), stuck_for("stop pending", spoken(3 * T)))},
                  4},
        // Stuck again after it moved on: a new episode, told of anew; the end gives
        // both episodes' length.
        Lifecycle{"EachEpisodeIsToldOf", SERVICE_START_PENDING,
                  {{0, report(SERVICE_START_PENDING, 1, 2000)},
                   {T + 1000, report(SERVICE_START_PENDING, 2, 2000)},
                   {3 * T + 1000, runs}},
                  4 * T,
                  N + N + N + N + R,
                  {watching("start pending"), not_running("start pending"),
                   stuck_pending("start pending", spoken(T), 1, 2000),
                   stuck_pending("start pending", spoken(T), 2, 2000),
                   running_again(4, spoken(4 * T), stuck_for("start pending", spoken(4 * T)))},
                  4}),
    [](const ::testing::TestParamInfo<Lifecycle>& info) { return info.param.name; });

struct OtherStart {
  BOOL result = TRUE;
  DWORD error = 0;
};

// Another program's start request (an administrator's, the system's at boot).
DWORD WINAPI start_as_another(LPVOID parameter) {
  OtherStart* start = static_cast<OtherStart*>(parameter);
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(scm, kWatchedServiceName, SERVICE_START);
  start->result = StartServiceA(service, 0, NULL);
  start->error = GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  return 0;
}

// Another program starts the watched service, whose process never connects: checks
// meanwhile find the service manager's own status for it, until the manager gives up
// on it 30 seconds on. That is no stuck start of the service's, and is not told of.
TEST_F(MonitorTest, TheManagersStatusForAProcessNotYetConnectedIsNotStuck) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  start();
  advance(5000);
  ASSERT_TRUE(standin_stop_service(kWatchedServiceName, ERROR_SUCCESS));
  never_connects();
  OtherStart other;
  HANDLE thread = CreateThread(NULL, 0, start_as_another, &other, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  // Checks at 15 and 30 seconds; the manager gives up at 35.
  advance(10000);
  advance(15000);
  advance(5000);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(other.result);
  EXPECT_EQ(other.error, (DWORD)ERROR_SERVICE_REQUEST_TIMEOUT);
  CloseHandle(thread);
  starts_and_runs();
  advance(10000);
  advance(15000);
  expect_events({watching("running"), not_running("start pending"),
                 running_again(3, spoken(3 * T))});
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 4);
}

// While the watched service is missing, a check is one look-up by name and nothing
// else.
TEST_F(MonitorTest, AMissingServiceCostsOneLookUpPerCheck) {
  start();
  int opens = standin_calls("OpenServiceA");
  cycles(10);
  EXPECT_EQ(standin_calls("OpenServiceA") - opens, 10);
  EXPECT_EQ(standin_calls("OpenSCManagerA"), 1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 0);
  EXPECT_EQ(standin_calls("StartServiceA"), 0);
  EXPECT_EQ(output(), kNoNorvaxis);
}

}  // namespace
