// End to end under Wine: the watch through the life of the dummy Norvaxis service.
// Removed while watched and installed again, installed only after nvxcheck started,
// stopped with an error, stopped cleanly, and failing at every start.
//
// nvxcheck checks every 15 s from its first check; a start it makes (recorded by the
// dummy with its tick count) marks the moment of a check, so a test that needs to act
// between two regular checks waits for a start of nvxcheck's own and counts from it.
#include "tests/e2e/e2e_harness.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {
namespace {

// The dummy's user-defined control that makes it stop with its own error code.
const DWORD kFailControl = 200;

// The tick counts at which the dummy started, in order.
std::vector<DWORD> StartTicks() {
  std::vector<DWORD> ticks;
  const std::string record = ReadFileFrom(RecordPath(), 0);
  for (size_t at = record.find("tick="); at != std::string::npos; at = record.find("tick=", at + 1)) {
    ticks.push_back(static_cast<DWORD>(std::strtoul(record.c_str() + at + 5, nullptr, 10)));
  }
  return ticks;
}

// Waits until the tick count reaches `tick`: a moment of nvxcheck's cycle, which runs
// on the same clock.
void WaitUntilTick(DWORD tick) {
  while (static_cast<LONG>(GetTickCount() - tick) < 0) Sleep(kPollMs);
}

class WatchLifecycle : public StartedByScm {
 protected:
  // Stops the dummy cleanly and waits for nvxcheck to start it again at its next
  // check; returns the tick of that start, which is the moment of the check.
  ::testing::AssertionResult RestartedByTheWatcher(DWORD* tick) {
    if (!BothRunning()) return ::testing::AssertionFailure() << "not both running";
    const size_t starts = WatchedStarts();
    ::testing::AssertionResult stopped = StopWatched(starts);
    if (!stopped) return stopped;
    if (!WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }) ||
        !WaitForState(watched_.get(), SERVICE_RUNNING)) {
      return ::testing::AssertionFailure() << kWatchedServiceName << " was not started again";
    }
    *tick = StartTicks().back();
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult SetWatchedOptions(const char* options) {
    if (!StopAndWait(check_.get()) || !StopAndWait(watched_.get())) {
      return ::testing::AssertionFailure() << "could not stop both";
    }
    const std::string path = WatchedBinaryPath(RecordPath(), options);
    if (!ChangeServiceConfigA(watched_.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
      return ::testing::AssertionFailure() << "ChangeServiceConfigA: " << GetLastError();
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(WatchLifecycle, RemovedWhileWatchedIsInstalledAgainWithinOneCycleThenStarted) {
  ASSERT_TRUE(BothRunning());
  // Only nvxcheck may hold the entry: this test's own handle would keep it too.
  watched_ = ScHandle();
  {
    ScHandle own(OpenServiceA(g_scm, kWatchedServiceName, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(own);
    ASSERT_TRUE(StopAndWait(own.get()));
    ASSERT_TRUE(DeleteService(own.get())) << GetLastError();
  }
  // An installer trying again and again, as an upgrade does.
  DWORD refusal = 0;
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] {
    if (CreateOwnProcessService(kWatchedServiceName, WatchedBinaryPath())) return true;
    refusal = GetLastError();
    return false;
  })) << "the entry was never released; CreateServiceA: " << refusal;
  EXPECT_TRUE(refusal == 0 || refusal == ERROR_SERVICE_MARKED_FOR_DELETE) << refusal;
  const size_t starts = WatchedStarts();
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }))
      << "the new " << kWatchedServiceName << " was not started";
  watched_ = ScHandle(OpenServiceA(g_scm, kWatchedServiceName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(watched_);
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
}

TEST_F(WatchLifecycle, AStopWithAnErrorRunsAgainWellBeforeTheNextCheck) {
  DWORD check = 0;
  ASSERT_TRUE(RestartedByTheWatcher(&check));
  LogTail session(g_paths.session_log);
  // Past the regular check a cycle on, so that the next one is most of a cycle away.
  WaitUntilTick(check + kCycleMs + 2000);
  const size_t starts = WatchedStarts();
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(watched_.get(), kFailControl, &status)) << GetLastError();
  EXPECT_TRUE(WaitFor(kAtOnceBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedServiceName << " was not started at once after it failed";
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
  EXPECT_NE(session.Since().find("It stopped with error 1066 and its own error code 42"), std::string::npos)
      << session.Since();
  // A stop with an error is a warning, for alerts keyed on the level.
  EXPECT_NE(session.Since().find("warn:eventlog:ReportEventW L\"It stopped with error 1066"), std::string::npos)
      << session.Since();
}

TEST_F(WatchLifecycle, ACleanStopIsUndoneAtTheNextCheck) {
  DWORD check = 0;
  ASSERT_TRUE(RestartedByTheWatcher(&check));
  WaitUntilTick(check + 2000);
  const size_t starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  // Stopped until shortly before the next regular check.
  const DWORD hold = check + kCycleMs - 2000 - GetTickCount();
  EXPECT_TRUE(HoldsFor(hold, [&] { return WatchedStarts() == starts && State(watched_.get()) == SERVICE_STOPPED; }))
      << "a clean stop was undone before the next check";
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedServiceName << " was not started at the next check";
}

class CrashingWatched : public WatchLifecycle {
 protected:
  void TearDown() override { EXPECT_TRUE(SetWatchedOptions("")); }
};

TEST_F(CrashingWatched, ACrashLoopKeepsTheStartsACycleApart) {
  ASSERT_TRUE(SetWatchedOptions(" --fail-after 300"));
  const size_t before = StartTicks().size();
  ASSERT_TRUE(StartService(check_.get()));
  const size_t kStarts = 4;
  EXPECT_TRUE(WaitFor(kStarts * kCycleMs + kCycleBoundMs, [&] { return StartTicks().size() >= before + kStarts; }))
      << "starts: " << StartTicks().size() - before;
  std::vector<DWORD> ticks = StartTicks();
  ticks.erase(ticks.begin(), ticks.begin() + before);
  for (size_t i = 1; i < ticks.size(); ++i) {
    // Each start request a cycle after the last; the process starts a moment later,
    // by a time that varies a little from start to start.
    EXPECT_GE(ticks[i] - ticks[i - 1], kCycleMs - 1000) << "start " << i;
  }
}

// --- nvxcheck started before there is anything to watch --------------------------

using WatchedInstalledLater = WatchedNotThere;

TEST_F(WatchedInstalledLater, IsWatchedAndStarted) {
  ScHandle check(OpenServiceA(g_scm, kServiceName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(check);
  LogTail session(g_paths.session_log);
  ASSERT_TRUE(session.opened()) << g_paths.session_log;
  ASSERT_TRUE(StartService(check.get()));
  ASSERT_TRUE(WaitFor(kAtOnceBoundMs, [&] { return CountOf(session.Since(), EventLine("OpenService")) > 0; }))
      << session.Since();
  DeleteFileA(RecordPath().c_str());
  ASSERT_TRUE(CreateOwnProcessService(kWatchedServiceName, WatchedBinaryPath()));
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > 0; }))
      << kWatchedServiceName << " installed after nvxcheck started was not started";
  ScHandle watched(OpenServiceA(g_scm, kWatchedServiceName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(watched);
  EXPECT_TRUE(WaitForState(watched.get(), SERVICE_RUNNING));
  EXPECT_EQ(CountOf(session.Since(), EventLine("OpenService")), 1u) << session.Since();
  // A new entry has had no start since boot (1077), which is no error of its own.
  const std::string never_started =
      "trace:eventlog:ReportEventW L\"It has not been started since the system started.\"";
  EXPECT_TRUE(WaitFor(kAtOnceBoundMs, [&] { return CountOf(session.Since(), never_started) == 1; }))
      << session.Since();
  EXPECT_TRUE(StopsCleanly(check.get()));
}

}  // namespace
}  // namespace e2e
