// End to end under Wine: the watch through the life of the dummy Norvaxis service.
// Removed while watched and installed again, installed only after nvxcheck started,
// stopped with an error, stopped cleanly, failing at every start, stopped while an
// installation runs, and hung in its start.
//
// nvxcheck checks every 15 s from its first check; a start it makes (recorded by the
// dummy with its tick count) marks the moment of a check, so a test that needs to act
// between two regular checks waits for a start of nvxcheck's own and counts from it.
#include "tests/e2e/e2e_harness.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/installer_wait.h"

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

// Fails twice in a row, so that the second stop with an error waits out the spacing
// of start requests, then is removed and created again, as an administrator does with
// a crash-looping service: nvxcheck holds no handle with no notice pending, so the
// entry goes with the administrator's own handle and the new one is made at once, well
// before the check that the spacing puts most of a cycle later.
TEST_F(WatchLifecycle, AServiceThatFailedTwiceInARowIsRemovedAndCreatedAgainAtOnce) {
  ASSERT_TRUE(BothRunning());
  size_t starts = WatchedStarts();
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(watched_.get(), kFailControl, &status)) << GetLastError();
  ASSERT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }));
  ASSERT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
  ASSERT_TRUE(ControlService(watched_.get(), kFailControl, &status)) << GetLastError();
  ASSERT_TRUE(WaitForState(watched_.get(), SERVICE_STOPPED));
  watched_ = ScHandle();
  {
    ScHandle own(OpenServiceA(g_scm, kWatchedServiceName, SERVICE_ALL_ACCESS));
    ASSERT_TRUE(own);
    ASSERT_TRUE(DeleteService(own.get())) << GetLastError();
  }
  // The service manager may take a moment after the last handle goes; the spacing
  // leaves nvxcheck's next check more than ten seconds away.
  DWORD refusal = 0;
  EXPECT_TRUE(WaitFor(kAtOnceBoundMs / 2, [&] {
    if (CreateOwnProcessService(kWatchedServiceName, WatchedBinaryPath())) return true;
    refusal = GetLastError();
    return false;
  })) << "the entry was held; CreateServiceA: " << refusal;
  starts = WatchedStarts();
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }))
      << "the new " << kWatchedServiceName << " was not started";
  watched_ = ScHandle(OpenServiceA(g_scm, kWatchedServiceName, SERVICE_ALL_ACCESS));
  ASSERT_TRUE(watched_);
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
}

TEST_F(WatchLifecycle, ACleanStopIsUndoneAtTheNextCheck) {
  DWORD check = 0;
  ASSERT_TRUE(RestartedByTheWatcher(&check));
  WaitUntilTick(check + 2000);
  const size_t starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  // Stopped until shortly before the next regular check; a stop that took that long
  // leaves nothing to watch.
  const LONG hold = LONG(check + kCycleMs - 2000 - GetTickCount());
  EXPECT_TRUE(HoldsFor(hold > 0 ? DWORD(hold) : 0, [&] { return WatchedStarts() == starts && State(watched_.get()) == SERVICE_STOPPED; }))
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
  // A start's record is written after its request, by a new process whose own start
  // takes a time that a loaded machine stretches at will. The state the service
  // manager holds turns from stopped to start pending as it takes the request, so the
  // last moment the dummy was seen stopped before a start's record comes before that
  // start's request, but for the moment the request takes to reach the manager; and
  // from there to the record of the next start bounds from below the distance between
  // the two requests, whatever the processes' own starts took.
  std::vector<DWORD> seen_stopped;  // the moments of the queries that found it stopped
  seen_stopped.push_back(GetTickCount());
  ASSERT_EQ(State(watched_.get()), DWORD(SERVICE_STOPPED));
  ASSERT_TRUE(StartService(check_.get()));
  const size_t kStarts = 4;
  EXPECT_TRUE(WaitFor(kStarts * kCycleMs + kCycleBoundMs, [&] {
    const DWORD now = GetTickCount();
    if (State(watched_.get()) == SERVICE_STOPPED) seen_stopped.push_back(now);
    return StartTicks().size() >= before + kStarts;
  })) << "starts: " << StartTicks().size() - before;
  std::vector<DWORD> ticks = StartTicks();
  ticks.erase(ticks.begin(), ticks.begin() + before);
  auto last_stopped_before = [&](DWORD tick) {
    DWORD last = 0;
    for (DWORD seen : seen_stopped) {
      if (LONG(tick - seen) > 0) last = seen;
    }
    return last;
  };
  for (size_t i = 1; i < ticks.size(); ++i) {
    // Each start request a cycle after the last.
    const DWORD apart = ticks[i] - last_stopped_before(ticks[i - 1]);
    std::printf("crash loop: start %u %lu ms after the dummy was last seen stopped before the one before, "
                "%lu ms after its record\n",
                unsigned(i), apart, ticks[i] - ticks[i - 1]);
    EXPECT_GE(apart, kCycleMs - 1000) << "start " << i << ", " << ticks[i] - ticks[i - 1]
                                      << " ms after the one before";
  }
}

// --- An installation in progress --------------------------------------------------

bool InstallerMutexExists() {
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kInstallerMutexName);
  if (mutex == nullptr) return false;
  CloseHandle(mutex);
  return true;
}

bool MakeFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// The Windows Installer service's accepted controls; 0 when it is not running.
DWORD InstallerServiceAccepts(SC_HANDLE installer) {
  SERVICE_STATUS status = Query(installer);
  return status.dwCurrentState == SERVICE_RUNNING ? status.dwControlsAccepted : 0;
}
const DWORD kInstallerBusy = SERVICE_ACCEPT_SHUTDOWN;
const DWORD kInstallerIdle = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

// Windows Installer runs an installation: its mutex held, and its service accepting
// only shutdown. Wine's own msiserver runs no installation (its msiexec runs them in
// its own process): stopped and never started at boot (1077), it would tell nvxcheck
// that none runs. So this machine's msiserver entry runs the tests' stand-in instead,
// which is busy while a file exists and idle otherwise, as Microsoft describes the
// real one.
class InstallationInProgress : public WatchLifecycle {
 protected:
  void SetUp() override {
    WatchLifecycle::SetUp();
    installer_ = ScHandle(OpenServiceA(g_scm, "msiserver", SERVICE_ALL_ACCESS));
    ASSERT_TRUE(installer_) << "msiserver: " << GetLastError();
    ASSERT_TRUE(StopAndWait(installer_.get()));
    const std::string path =
        "\"" + g_paths.nvx_dir + "\\dummy_installer_service.exe\" \"" + busy_flag_ + "\"";
    ASSERT_TRUE(ChangeServiceConfigA(installer_.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_NO_CHANGE,
                                     SERVICE_NO_CHANGE, path.c_str(), nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr))
        << "ChangeServiceConfigA(msiserver): " << GetLastError();
    ASSERT_TRUE(StartService(installer_.get()));
    ASSERT_TRUE(WaitFor(kStateBoundMs, [&] { return InstallerServiceAccepts(installer_.get()) == kInstallerIdle; }))
        << Describe(Query(installer_.get()));
  }
  void TearDown() override {
    EXPECT_TRUE(Ends());
    if (installer_) {
      EXPECT_TRUE(StopAndWait(installer_.get()));
    }
  }

  // Starts the tests' program that holds the installer's mutex for as long as a file
  // exists, and waits until it holds it and the installer service says it is busy.
  ::testing::AssertionResult Begins() {
    flag_ = g_paths.nvx_dir + "\\installing.flag";
    if (!MakeFile(flag_)) return ::testing::AssertionFailure() << flag_ << ": " << GetLastError();
    if (!MakeFile(busy_flag_)) return ::testing::AssertionFailure() << busy_flag_ << ": " << GetLastError();
    if (!WaitFor(kStateBoundMs, [&] { return InstallerServiceAccepts(installer_.get()) == kInstallerBusy; })) {
      return ::testing::AssertionFailure() << "msiserver never busy: " << Describe(Query(installer_.get()));
    }
    std::string line = "\"" + g_paths.nvx_dir + "\\holds_installer_mutex.exe\" " + flag_;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, g_paths.nvx_dir.c_str(), &startup,
                        &process)) {
      return ::testing::AssertionFailure() << "CreateProcessA(" << line << "): " << GetLastError();
    }
    CloseHandle(process.hThread);
    holder_ = process.hProcess;
    if (!WaitFor(kStateBoundMs, InstallerMutexExists)) {
      return ::testing::AssertionFailure() << kInstallerMutexName << " never existed";
    }
    return ::testing::AssertionSuccess();
  }

  // The installation ends, and the installer service is idle again; the mutex stays
  // open, as the idle service may keep it.
  ::testing::AssertionResult GoesIdle() {
    DeleteFileA(busy_flag_.c_str());
    if (!WaitFor(kStateBoundMs, [&] { return InstallerServiceAccepts(installer_.get()) == kInstallerIdle; })) {
      return ::testing::AssertionFailure() << "msiserver never idle: " << Describe(Query(installer_.get()));
    }
    if (!InstallerMutexExists()) return ::testing::AssertionFailure() << kInstallerMutexName << " is gone";
    return ::testing::AssertionSuccess();
  }

  // The installation ends: the service goes idle, the holder lets go of the mutex and
  // ends.
  ::testing::AssertionResult Ends() {
    DeleteFileA(busy_flag_.c_str());
    if (!flag_.empty()) DeleteFileA(flag_.c_str());
    // Busy, it would refuse the stop that ends the case.
    if (installer_ && !WaitFor(kStateBoundMs, [&] { return InstallerServiceAccepts(installer_.get()) != kInstallerBusy; })) {
      return ::testing::AssertionFailure() << "msiserver stayed busy: " << Describe(Query(installer_.get()));
    }
    if (holder_ == nullptr) return ::testing::AssertionSuccess();
    const DWORD waited = WaitForSingleObject(holder_, kStateBoundMs);
    DWORD code = 1;
    GetExitCodeProcess(holder_, &code);
    CloseHandle(holder_);
    holder_ = nullptr;
    if (waited != WAIT_OBJECT_0 || code != 0) {
      return ::testing::AssertionFailure() << "the holder ended with " << code << " (wait " << waited << ")";
    }
    if (InstallerMutexExists()) return ::testing::AssertionFailure() << kInstallerMutexName << " outlived its holder";
    return ::testing::AssertionSuccess();
  }

  std::string flag_;
  const std::string busy_flag_ = g_paths.nvx_dir + "\\installer_busy.flag";
  HANDLE holder_ = nullptr;
  ScHandle installer_;
};

TEST_F(InstallationInProgress, ACleanStopIsLeftAloneWhileItRunsAndUndoneWithinACycleOfItsEnd) {
  DWORD check = 0;
  ASSERT_TRUE(RestartedByTheWatcher(&check));
  ASSERT_TRUE(Begins());
  LogTail session(g_paths.session_log);
  ASSERT_TRUE(session.opened()) << g_paths.session_log;
  // Past the check that finds it running, which ends the outage of its restart.
  WaitUntilTick(check + kCycleMs + 2000);
  const size_t starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  // The next two regular checks find it stopped, and leave it so.
  const DWORD window = check + 3 * kCycleMs + 3000 - GetTickCount();
  EXPECT_TRUE(HoldsFor(window, [&] { return WatchedStarts() == starts && State(watched_.get()) == SERVICE_STOPPED; }))
      << kWatchedServiceName << " was started while the installation ran:\n" << session.Since();
  // One event says why, however many checks wait.
  EXPECT_EQ(CountOf(session.Since(), InformationLine("10 minutes")), 1u) << session.Since();
  EXPECT_NE(session.Since().find("_MSIExecute"), std::string::npos) << session.Since();

  ASSERT_TRUE(Ends());
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedServiceName << " was not started within a cycle of the installation's end";
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
  EXPECT_TRUE(WaitFor(kStateBoundMs, [&] {
    return session.Since().find("while an installation was in progress, which has ended.") != std::string::npos;
  })) << session.Since();
}

// After an installation the idle installer service may keep the mutex open: that is
// no installation, and a clean stop is undone at the next check, with no wait.
TEST_F(InstallationInProgress, ACleanStopWhileTheMutexIsOnlyOpenIsUndoneAtTheNextCheck) {
  DWORD check = 0;
  ASSERT_TRUE(RestartedByTheWatcher(&check));
  ASSERT_TRUE(Begins());
  ASSERT_TRUE(GoesIdle());
  LogTail session(g_paths.session_log);
  ASSERT_TRUE(session.opened()) << g_paths.session_log;
  WaitUntilTick(check + kCycleMs + 2000);
  const size_t starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedServiceName << " was not started at the next check:\n" << session.Since();
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
  EXPECT_TRUE(InstallerMutexExists());
  EXPECT_EQ(CountOf(session.Since(), InformationLine("10 minutes")), 0u) << session.Since();
  EXPECT_EQ(CountOf(session.Since(), "_MSIExecute"), 0u) << session.Since();
}

TEST_F(InstallationInProgress, AStopWithAnErrorIsUndoneAtOnce) {
  DWORD check = 0;
  ASSERT_TRUE(RestartedByTheWatcher(&check));
  ASSERT_TRUE(Begins());
  LogTail session(g_paths.session_log);
  ASSERT_TRUE(session.opened()) << g_paths.session_log;
  // Past the regular check a cycle on, so that the next one is most of a cycle away.
  WaitUntilTick(check + kCycleMs + 2000);
  const size_t starts = WatchedStarts();
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(watched_.get(), kFailControl, &status)) << GetLastError();
  EXPECT_TRUE(WaitFor(kAtOnceBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedServiceName << " was not started at once after it failed during an installation";
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
  EXPECT_EQ(CountOf(session.Since(), "_MSIExecute"), 0u) << session.Since();
}

// --- A start that hangs ------------------------------------------------------------

class HungStart : public WatchLifecycle {
 protected:
  void TearDown() override {
    // Lets a dummy still start pending go on to running, which a stop needs.
    DeleteFileA(flag_.c_str());
    EXPECT_TRUE(SetWatchedOptions(""));
  }
  const std::string flag_ = g_paths.nvx_dir + "\\pending.flag";
};

TEST_F(HungStart, IsToldOfOnceAndTheEndOfTheOutageSaysHowLongItWasStuck) {
  HANDLE file = CreateFileA(flag_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(file);
  ASSERT_TRUE(SetWatchedOptions((" --start-pending-while " + flag_).c_str()));
  LogTail session(g_paths.session_log);
  ASSERT_TRUE(session.opened()) << g_paths.session_log;
  ASSERT_TRUE(StartService(check_.get()));
  // The first check starts it; the next finds it start pending, and the one after
  // finds it so still, its one-second wait hint long past.
  const std::string warning = "warn:eventlog:ReportEventW L\"start pending\"";
  EXPECT_TRUE(WaitFor(2 * kCycleMs + kCycleBoundMs, [&] { return CountOf(session.Since(), warning) > 0; }))
      << "no warning of the hung start:\n" << session.Since();
  const SERVICE_STATUS hung = Query(watched_.get());
  EXPECT_EQ(hung.dwCurrentState, DWORD(SERVICE_START_PENDING)) << Describe(hung);
  EXPECT_EQ(hung.dwCheckPoint, 1u) << Describe(hung);

  ASSERT_TRUE(DeleteFileA(flag_.c_str())) << GetLastError();
  EXPECT_TRUE(WaitForState(watched_.get(), SERVICE_RUNNING));
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] {
    return session.Since().find(" Of that time it was stuck start pending for ") != std::string::npos;
  })) << "no end of the outage that tells of it:\n" << session.Since();
  EXPECT_EQ(CountOf(session.Since(), warning), 1u) << session.Since();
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
