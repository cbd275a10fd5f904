// End to end under Wine: nvxcheck.exe started by the SCM, as the service it is. With
// the dummy Norvaxis service installed it reports its way up, starts the dummy at once
// and again within one cycle, holds its checks while paused and stops cleanly; with
// nothing installed to watch it keeps running and obeys every control.
#include "tests/e2e/e2e_harness.h"

#include <string>
#include <vector>

namespace e2e {
namespace {

// Longer than one cycle, so that a check the pause failed to hold has come due.
const DWORD kPauseWatchMs = 17000;

// --- Started by the SCM, watching the dummy Norvaxis service ------------------

TEST_F(StartedByScm, ReachesRunningAcceptingStopAndPauseWithoutDispatcherEvent) {
  ASSERT_TRUE(BothStopped());
  LogTail session(g_paths.session_log);
  ASSERT_TRUE(session.opened()) << g_paths.session_log;

  ASSERT_TRUE(StartService(check_.get()));
  std::vector<SERVICE_STATUS> seen = TraceUntil(check_.get(), SERVICE_RUNNING);
  ASSERT_EQ(seen.back().dwCurrentState, DWORD(SERVICE_RUNNING)) << Describe(seen);
  EXPECT_TRUE(FollowsReports(seen, {{SERVICE_START_PENDING, 0, 1, 3000},
                                    {SERVICE_START_PENDING, 0, 2, 5000},
                                    {SERVICE_RUNNING, kAcceptStopPause, 0, kAny}}));

  // A start event of the dummy Norvaxis service written after this point shows the log
  // is live and covers nvxcheck's start. The watcher may be starting it too, hence no
  // check here.
  StartServiceA(watched_.get(), 0, nullptr);
  ASSERT_TRUE(WaitFor(kAtOnceBoundMs, [&] {
    return session.Since().find("L\"dummy Norvaxis started") != std::string::npos;
  })) << "no start event of the dummy Norvaxis service in the session log:\n" << session.Since();
  const std::string events = session.Since();
  for (const char* event_string : {"Norvaxis Check Service error: 1063", "StartServiceCtrlDispatcher failed."}) {
    EXPECT_EQ(CountOf(events, event_string), 0u) << events;
  }
}

TEST_F(StartedByScm, StartsWatchedAtOnceAndAgainWithinOneCycle) {
  ASSERT_TRUE(BothStopped());
  size_t starts = WatchedStarts();
  ASSERT_TRUE(StartService(check_.get()));
  ASSERT_TRUE(WaitForState(check_.get(), SERVICE_RUNNING));
  ASSERT_TRUE(WaitFor(kAtOnceBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedServiceName << " was not started at once";
  ASSERT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));

  starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedServiceName << " was not started again within one cycle";
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
}

TEST_F(StartedByScm, PauseHoldsChecksAndContinueChecksAtOnce) {
  ASSERT_TRUE(BothRunning());
  // Pausing right after a check puts the next one inside the pause; a watcher that did
  // not check on continue would then wait most of a cycle.
  size_t starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  ASSERT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }));

  ASSERT_TRUE(Control(check_.get(), SERVICE_CONTROL_PAUSE, SERVICE_PAUSED));
  EXPECT_TRUE(Control(check_.get(), SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED));
  ASSERT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
  starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  EXPECT_TRUE(HoldsFor(kPauseWatchMs, [&] {
    return WatchedStarts() == starts && State(watched_.get()) == SERVICE_STOPPED &&
           State(check_.get()) == SERVICE_PAUSED;
  })) << "while paused: " << kServiceName << " " << Describe(Query(check_.get())) << ", "
      << kWatchedServiceName << " " << Describe(Query(watched_.get())) << ", starts " << WatchedStarts() - starts;

  ASSERT_TRUE(Control(check_.get(), SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING));
  EXPECT_TRUE(Control(check_.get(), SERVICE_CONTROL_INTERROGATE, SERVICE_RUNNING));
  EXPECT_TRUE(WaitFor(kAtOnceBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedServiceName << " was not started right after continue";
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
}

TEST_F(StartedByScm, StopsWithExitCodeZeroAndLeavesWatchedRunning) {
  ASSERT_TRUE(BothRunning());
  const size_t starts = WatchedStarts();
  ASSERT_TRUE(StopsCleanly(check_.get()));
  EXPECT_EQ(State(watched_.get()), DWORD(SERVICE_RUNNING));
  EXPECT_EQ(WatchedStarts(), starts);
}

// --- Started by the SCM, with nothing to watch ---------------------------------

using WatchedNotInstalled = WatchedNotThere;

TEST_F(WatchedNotInstalled, KeepsRunningAndObeysEveryControl) {
  ScHandle check(OpenServiceA(g_scm, kServiceName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(check);
  ASSERT_TRUE(StartService(check.get()));
  ASSERT_TRUE(WaitForState(check.get(), SERVICE_RUNNING)) << Describe(Query(check.get()));
  // The monitor's first check fails within moments of the start, and it tries again
  // every cycle; watching a while gives a service that goes down with it the time to
  // show.
  const DWORD kWatchMs = 2000;
  EXPECT_TRUE(HoldsFor(kWatchMs, [&] { return State(check.get()) == SERVICE_RUNNING; }))
      << Describe(Query(check.get()));

  struct Step {
    DWORD control;
    DWORD state;
  };
  for (const Step& step : {Step{SERVICE_CONTROL_PAUSE, SERVICE_PAUSED},
                           Step{SERVICE_CONTROL_INTERROGATE, SERVICE_PAUSED},
                           Step{SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING},
                           Step{SERVICE_CONTROL_INTERROGATE, SERVICE_RUNNING}}) {
    ASSERT_TRUE(Control(check.get(), step.control, step.state));
  }
  EXPECT_TRUE(StopsCleanly(check.get()));
}

}  // namespace
}  // namespace e2e
