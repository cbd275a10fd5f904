// End to end under Wine, for endurance: a storm of random controls against the running
// service, and a soak of watch cycles in which every check has to start the dummy
// Norvaxis service, with nvxcheck's handles and memory sampled each cycle.
#include "tests/e2e/e2e_harness.h"

#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace e2e {
namespace {

// --- A storm of controls --------------------------------------------------------

// A liveness bound, not a speed: a handler that blocks holds ControlService for ever.
const DWORD kControlBoundMs = 5000;
const int kStormControls = 500;

class ControlStorm : public StartedByScm {};

// The draw is random so that runs cover different orders; --gtest_random_seed=N
// replays the draw of the run that printed seed N.
TEST_F(ControlStorm, AnswersEveryControlByItsTableThenStillWatchesAndStops) {
  ASSERT_TRUE(BothRunning());
  const unsigned seed = unsigned(::testing::UnitTest::GetInstance()->random_seed());
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, 2);
  struct Kind {
    DWORD control;
    const char* name;
    int sent;
  } kinds[] = {{SERVICE_CONTROL_PAUSE, "pause", 0},
               {SERVICE_CONTROL_CONTINUE, "continue", 0},
               {SERVICE_CONTROL_INTERROGATE, "interrogate", 0}};
  // A pause while paused and a continue while running only restate the state.
  DWORD model = SERVICE_RUNNING;
  DWORD slowest = 0;
  for (int i = 0; i < kStormControls; ++i) {
    Kind& kind = kinds[pick(random)];
    ++kind.sent;
    if (kind.control == SERVICE_CONTROL_PAUSE) model = SERVICE_PAUSED;
    if (kind.control == SERVICE_CONTROL_CONTINUE) model = SERVICE_RUNNING;
    const DWORD start = GetTickCount();
    ::testing::AssertionResult answered = Control(check_.get(), kind.control, model);
    const DWORD took = GetTickCount() - start;
    slowest = std::max(slowest, took);
    ASSERT_TRUE(answered) << "control " << i << " (" << kind.name << "), seed " << seed;
    ASSERT_LT(took, kControlBoundMs) << "control " << i << " (" << kind.name << "), seed " << seed;
  }
  std::printf("storm: seed %u, %d pauses, %d continues, %d interrogates, slowest answer %lu ms\n", seed,
              kinds[0].sent, kinds[1].sent, kinds[2].sent, slowest);

  // A run gate left out of step with the reported state would show now.
  if (model == SERVICE_PAUSED) {
    ASSERT_TRUE(Control(check_.get(), SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING));
  }
  const size_t starts = WatchedStarts();
  ASSERT_TRUE(StopWatched(starts));
  EXPECT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts() > starts; }))
      << kWatchedServiceName << " was not started again within one cycle after the storm";
  EXPECT_TRUE(StopsCleanly(check_.get()));
}

// --- A soak of watch cycles -----------------------------------------------------

// Wine answers GetProcessHandleCount with 0 for every process, but keeps the system's
// handle table, so the handles a process holds are counted there.
::testing::AssertionResult CountHandles(DWORD pid, DWORD* count) {
  std::vector<char> buffer(1 << 16);
  ULONG needed = 0;
  NTSTATUS status;
  while ((status = NtQuerySystemInformation(SystemHandleInformation, buffer.data(), ULONG(buffer.size()),
                                            &needed)) == NTSTATUS(0xC0000004) /* info length mismatch */) {
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0) return ::testing::AssertionFailure() << "NtQuerySystemInformation: " << std::hex << status;
  const SYSTEM_HANDLE_INFORMATION* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
  *count = 0;
  for (ULONG i = 0; i < table->Count; ++i) *count += table->Handle[i].OwnerPid == pid;
  return ::testing::AssertionSuccess();
}

struct Usage {
  DWORD handles;
  SIZE_T private_bytes;  // Wine: resident anonymous memory and swap
  SIZE_T working_set;
};

::testing::AssertionResult ReadUsage(HANDLE process, Usage* usage) {
  PROCESS_MEMORY_COUNTERS memory = {};
  if (!GetProcessMemoryInfo(process, &memory, sizeof memory)) {
    return ::testing::AssertionFailure() << "GetProcessMemoryInfo: " << GetLastError();
  }
  usage->private_bytes = memory.PagefileUsage;
  usage->working_set = memory.WorkingSetSize;
  return CountHandles(GetProcessId(process), &usage->handles);
}

// The lowest of the readings taken over kSampleSpanMs, each count on its own: a
// notice's waiting thread (see below) that is alive at one reading is gone at the
// next, and a leak raises every reading.
const DWORD kSampleSpanMs = 1000;

// Each count of `lowest` at its lowest with `reading`.
void KeepLowest(Usage* lowest, const Usage& reading) {
  lowest->handles = std::min(lowest->handles, reading.handles);
  lowest->private_bytes = std::min(lowest->private_bytes, reading.private_bytes);
  lowest->working_set = std::min(lowest->working_set, reading.working_set);
}

// Each process's lowest readings over the same span, the processes read in turn.
::testing::AssertionResult ReadLowestUsages(const std::vector<HANDLE>& processes, std::vector<Usage>* lowest) {
  lowest->assign(processes.size(), Usage());
  ::testing::AssertionResult read = ::testing::AssertionSuccess();
  for (size_t i = 0; read && i < processes.size(); ++i) read = ReadUsage(processes[i], &(*lowest)[i]);
  for (DWORD began = GetTickCount(); read && GetTickCount() - began < kSampleSpanMs;) {
    Sleep(kPollMs);
    for (size_t i = 0; read && i < processes.size(); ++i) {
      Usage usage;
      read = ReadUsage(processes[i], &usage);
      KeepLowest(&(*lowest)[i], usage);
    }
  }
  return read;
}

// Observed under Wine: memory moves in whole 4 KiB pages, and the handle count differs
// from run to run (22 to 24 seen), so a handle opened once, late, is let pass. Wine
// also gives each notice the watcher asks for a thread of its own, which holds a
// handle and about 1 MiB while it waits; whether one is alive at a sample depends on
// the moment, and under load one was seen alive at the sample of three cycles in a
// row. So each cycle's sample is the lowest of a second's readings, and each end of
// the soak the lowest over a few cycles: a thread come and gone is no leak, and a
// leak raises the lowest sample too.
// On a loaded machine (the 32-bit and the 64-bit suites side by side) Wine's own
// heap was seen to climb for the first dozen cycles, by 28 KiB in 4 KiB steps, and
// then stay flat for the ten that followed: a high-water mark that Wine reaches
// sooner or later, not a leak. So the soak is measured from cycle 12 on.
// Wine keeps about 320 bytes of every notice asked for, in the process that asked (a
// program that only opens a service, asks for a notice and closes the handle grows by
// 96 KiB over 300 rounds, and not at all without the notice); and now and then its heap
// takes a new block at once. Side by side with a second soak, a sound nvxcheck and a
// program that makes nothing but the calls around a notice (notice_reference.cc) both
// rose by 12 to 24 KiB within one cycle, up to twice in one soak, at cycles of their
// own, and by up to 44 KiB over the cycles measured, more than a leak of 2 KiB a cycle
// makes. What tells the leak apart is its shape: it raises the lowest sample cycle
// after cycle, by a page every other cycle, where Wine's blocks come a few at a time.
// So the growth that counts is the rise of the lowest sample from each cycle on (a
// thread alive at every reading of one cycle is gone at the next), less its
// kLargestRisesLeftOut largest single rises; and nvxcheck may count up to two pages
// more than the reference, run in the same Wine machine, one round in every cycle,
// sampled in the same second, counts by the same measure: a run in which Wine's own
// bookkeeping rises more often shows in both. Counted over 20 runs beside other suites:
// nothing for a sound nvxcheck, up to 4 KiB for the reference, and 20 to 28 KiB for an
// nvxcheck that keeps 2 KiB per check. A handle kept per cycle still shows as 17
// handles.
const int kSoakCycles = 32;
const int kWarmUpCycles = 12;
const DWORD kHandleSlack = 2;
const LONGLONG kMemorySlack = 12 * 1024;
const int kLowestOf = 3;
const size_t kLargestRisesLeftOut = 3;

// How the private bytes of process `which` rose from cycle kWarmUpCycles on, by the
// lowest sample from each cycle to the end (the last kLowestOf taken together), less
// the kLargestRisesLeftOut largest rises from one cycle to the next; and all of it.
struct Growth {
  LONGLONG counted;
  LONGLONG all;
};

Growth SteadyGrowth(const std::vector<std::vector<Usage>>& samples, size_t which) {
  std::vector<LONGLONG> floor(samples.size());
  LONGLONG low = LONGLONG(samples.back()[which].private_bytes);
  for (size_t i = samples.size(); i-- > 0;) {
    low = std::min(low, LONGLONG(samples[i][which].private_bytes));
    floor[i] = low;
  }
  std::vector<LONGLONG> rises;
  for (size_t i = kWarmUpCycles; i + kLowestOf < samples.size(); ++i) rises.push_back(floor[i + 1] - floor[i]);
  std::sort(rises.begin(), rises.end());
  Growth growth = {0, 0};
  for (size_t i = 0; i < rises.size(); ++i) {
    growth.all += rises[i];
    if (i + kLargestRisesLeftOut < rises.size()) growth.counted += rises[i];
  }
  return growth;
}

// The reference program, driven one round at a time, and ended with the test.
class NoticeReference {
 public:
  ::testing::AssertionResult Start(const char* service) {
    const std::string suffix = std::to_string(GetCurrentProcessId());
    const std::string go_name = "nvx-notice-reference-go-" + suffix;
    const std::string done_name = "nvx-notice-reference-done-" + suffix;
    go_ = CreateEventA(nullptr, FALSE, FALSE, go_name.c_str());
    done_ = CreateEventA(nullptr, FALSE, FALSE, done_name.c_str());
    if (!go_ || !done_) return ::testing::AssertionFailure() << "CreateEventA: " << GetLastError();
    std::string line = "\"" + g_paths.nvx_dir + "\\notice_reference.exe\" " + service + " " + go_name + " " +
                       done_name;
    std::vector<char> mutable_line(line.begin(), line.end());
    mutable_line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, mutable_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      return ::testing::AssertionFailure() << "CreateProcessA(" << line << "): " << GetLastError();
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    return ::testing::AssertionSuccess();
  }

  // One round, over when the reference says so; a reference that ended says how.
  ::testing::AssertionResult Round() {
    if (!SetEvent(go_)) return ::testing::AssertionFailure() << "SetEvent: " << GetLastError();
    HANDLE either[2] = {done_, process_};
    const DWORD woke = WaitForMultipleObjects(2, either, FALSE, kCycleBoundMs);
    if (woke == WAIT_OBJECT_0) return ::testing::AssertionSuccess();
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return ::testing::AssertionFailure() << "the notice reference " << (woke == WAIT_OBJECT_0 + 1 ? "ended" : "hangs")
                                         << ", status " << status;
  }

  HANDLE process() const { return process_; }

  ~NoticeReference() {
    if (process_) {
      TerminateProcess(process_, 0);
      WaitForSingleObject(process_, kStateBoundMs);
      CloseHandle(process_);
    }
    if (go_) CloseHandle(go_);
    if (done_) CloseHandle(done_);
  }

 private:
  HANDLE go_ = nullptr;
  HANDLE done_ = nullptr;
  HANDLE process_ = nullptr;
};

// "Norvaxis" stops itself right after every start, so that every check of the watcher
// has to start it: the path that would leak once per cycle.
class Soak : public ScmSuite {
 protected:
  const std::string record_ = g_paths.nvx_dir + "\\norvaxis-soak-starts.log";

  void SetUp() override {
    DeleteFileA(record_.c_str());
    ASSERT_TRUE(CreateOwnProcessService(kWatchedServiceName, WatchedBinaryPath(record_, " --stop-at-once")));
    ASSERT_TRUE(InstallWithOption());
  }
};

TEST_F(Soak, StartsTheSelfStoppingServiceEveryCycleWithFlatHandlesAndMemory) {
  ScHandle check(OpenServiceA(g_scm, kServiceName, SERVICE_ALL_ACCESS));
  ScHandle watched(OpenServiceA(g_scm, kWatchedServiceName, SERVICE_QUERY_STATUS));
  ASSERT_TRUE(check && watched);
  NoticeReference reference;
  ASSERT_TRUE(reference.Start(kWatchedServiceName));
  ASSERT_TRUE(StartService(check.get()));
  ASSERT_TRUE(WaitForState(check.get(), SERVICE_RUNNING)) << Describe(Query(check.get()));
  std::unique_ptr<void, decltype(&CloseHandle)> process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ServiceProcessId(check.get())),
      CloseHandle);
  ASSERT_TRUE(process) << "OpenProcess: " << GetLastError();

  // Per cycle: nvxcheck's sample, then the reference's.
  std::vector<std::vector<Usage>> samples;
  for (size_t cycle = 0; cycle < size_t(kSoakCycles); ++cycle) {
    ASSERT_TRUE(WaitFor(kCycleBoundMs, [&] { return WatchedStarts(record_) > cycle; }))
        << "no start of " << kWatchedServiceName << " in cycle " << cycle << ": " << kServiceName << " "
        << Describe(Query(check.get())) << ", " << kWatchedServiceName << " " << Describe(Query(watched.get()));
    ASSERT_EQ(WatchedStarts(record_), cycle + 1) << "more than one start in cycle " << cycle;
    // Sampled with the dummy Norvaxis service down again, while the watcher sleeps
    // between checks, and the reference's notice of that stop taken.
    ASSERT_TRUE(WaitForState(watched.get(), SERVICE_STOPPED)) << Describe(Query(watched.get()));
    ASSERT_TRUE(reference.Round()) << "in cycle " << cycle;
    std::vector<Usage> usage;
    ASSERT_TRUE(ReadLowestUsages({process.get(), reference.process()}, &usage));
    samples.push_back(usage);
    std::printf("soak cycle %2u: %lu handles, private %lu KiB, working set %lu KiB; reference: %lu handles, "
                "private %lu KiB\n",
                unsigned(cycle), usage[0].handles, (unsigned long)(usage[0].private_bytes / 1024),
                (unsigned long)(usage[0].working_set / 1024), usage[1].handles,
                (unsigned long)(usage[1].private_bytes / 1024));
    std::fflush(stdout);
  }

  auto lowest = [&](size_t from) {
    Usage low = samples[from][0];
    for (size_t i = from; i < from + size_t(kLowestOf); ++i) KeepLowest(&low, samples[i][0]);
    return low;
  };
  const Usage warm = lowest(kWarmUpCycles);
  const Usage last = lowest(samples.size() - kLowestOf);
  EXPECT_LE(last.handles, warm.handles + kHandleSlack) << "handles after warm-up " << warm.handles;
  const Growth own = SteadyGrowth(samples, 0);
  const Growth reference_growth = SteadyGrowth(samples, 1);
  std::printf("soak: private bytes rose by %lld KiB, %lld KiB counted; the reference's by %lld KiB, %lld KiB "
              "counted\n",
              own.all / 1024, own.counted / 1024, reference_growth.all / 1024, reference_growth.counted / 1024);
  EXPECT_LT(own.counted, reference_growth.counted + kMemorySlack)
      << "private bytes rose by " << own.all << " from cycle " << kWarmUpCycles << ", " << own.counted
      << " of it counted; the reference's by " << reference_growth.all << ", " << reference_growth.counted
      << " counted";
  EXPECT_TRUE(StopsCleanly(check.get()));
}

}  // namespace
}  // namespace e2e
