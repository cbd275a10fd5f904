// The running service under a storm of controls from the dispatcher while another
// thread moves the clock, so that the monitor cycles, and changes the state of the
// watched service under it. Every control gets exactly one report that follows the
// handler's table, a paused monitor makes no check, and the service still stops
// cleanly, or with the code of a report that failed mid-storm.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "common/names.h"
#include "monitor/monitor.h"
#include "tests/process_fixture.h"

namespace {

const DWORD kAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;

// None of them is stop; 128, 200 and 255, codes of the service's own range that the
// manager passes on, mean nothing to the handler.
const DWORD kStormControls[] = {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE,
                                SERVICE_CONTROL_INTERROGATE, 128, 200, 255};
const DWORD kWatchedStates[] = {SERVICE_STOPPED,       SERVICE_START_PENDING,
                                SERVICE_STOP_PENDING,  SERVICE_RUNNING,
                                SERVICE_CONTINUE_PENDING, SERVICE_PAUSE_PENDING,
                                SERVICE_PAUSED};

// One step of clock and watched service per control sent: paced by the controls, so
// that the storm meets many cycles whatever the speed of the machine, yet racing
// with them, since each step runs while the next control is answered.
class Churn {
 public:
  explicit Churn(unsigned seed) : random_(seed), thread_([this] { run(); }) {}
  ~Churn() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void control_sent() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      ++sent_;
    }
    cv_.notify_one();
  }

 private:
  void run() {
    unsigned long long seen = 0;
    std::unique_lock<std::mutex> lk(mu_);
    while (!done_) {
      // A quiet spell, such as the final stop, just waits again.
      if (!cv_.wait_for(lk, std::chrono::milliseconds(kStandinBoundMs),
                        [&] { return done_ || sent_ > seen; })) {
        continue;
      }
      seen = sent_;
      lk.unlock();
      standin_advance(random_() % (2 * kCheckCycleMs));
      if (random_() % 3 == 0) {
        standin_set_service_state(
            kWatchedServiceName, kWatchedStates[random_() % (sizeof kWatchedStates / sizeof(DWORD))]);
      }
      lk.lock();
    }
  }

  std::mt19937 random_;
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned long long sent_ = 0;
  bool done_ = false;
  std::thread thread_;
};

class ControlStormTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    standin_set_window_station_visible(false);
    standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
    // Thousands of monitor lines; what they say is the monitor test's business.
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    ProcessTest::TearDown();
    std::string out = testing::internal::GetCapturedStdout();
    // Failure messages went to the capture too: give them back, without the monitor.
    if (!HasFailure()) return;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] != '\t') fprintf(stderr, "%s\n", line.c_str());
    }
  }

  // Starts the service and waits until the service main waits for its stop event:
  // from then on every further WaitForSingleObject is the monitor's gate.
  void start() {
    start_service();
    ASSERT_TRUE(standin_wait_quiet());
  }

  // Sends `count` random controls and checks each answer against a model of the
  // recorded state; the one numbered `failing` has its report fail, and is the last:
  // the service stops by itself from there.
  void storm(unsigned seed, int count, int failing = -1, DWORD failing_code = 0) {
    std::mt19937 random(seed);
    Churn churn(seed + 1);
    DWORD recorded = SERVICE_RUNNING;
    int queries_at_pause = 0;
    int gate_waits_at_pause = 0;
    size_t reports = standin_status_reports().size();
    for (int i = 0; i < count; ++i) {
      DWORD control = kStormControls[random() % (sizeof kStormControls / sizeof(DWORD))];
      bool pausing = control == SERVICE_CONTROL_PAUSE && recorded == SERVICE_RUNNING;
      bool resuming = control == SERVICE_CONTROL_CONTINUE && recorded == SERVICE_PAUSED;
      if (resuming) {
        ASSERT_NO_FATAL_FAILURE(check_no_check_while_paused(queries_at_pause, gate_waits_at_pause))
            << "control " << i;
      }
      int calls = standin_calls("SetServiceStatus");
      // Armed here rather than counted from the start, since a pause may report twice.
      if (i == failing) {
        standin_fail("SetServiceStatus", failing_code, 0, 1);
        failing_control_ = control;
      }

      ASSERT_TRUE(standin_send_control(control)) << "control " << i << ": " << control;
      churn.control_sent();

      if (i == failing) {
        // The service main's stopped report may already have followed. No control is
        // sent after this one: what a control that meets the stop reports is the
        // concern of the test below, not of the storm.
        ASSERT_GE(standin_calls("SetServiceStatus"), calls + 1);
        return;
      }
      // A pause that meets a start request under way says pause pending until it has
      // returned; only then paused.
      size_t pending = pausing ? pause_pending_since(reports) : 0;
      ASSERT_EQ(standin_calls("SetServiceStatus"), calls + 1 + (int)pending) << "control " << i;
      ASSERT_TRUE(standin_wait_reports(reports + 1 + pending, 0)) << "control " << i;
      ASSERT_FALSE(standin_wait_reports(reports + 2 + pending, 0)) << "control " << i;
      reports += 1 + pending;
      if (pausing) recorded = SERVICE_PAUSED;
      if (resuming) recorded = SERVICE_RUNNING;
      expected_.push_back(tuple(recorded, 0, 0, 0, kAccepted));
      if (pausing) {
        // Queries first: a gate wait counted after them can only be later.
        queries_at_pause = standin_calls("QueryServiceStatus");
        gate_waits_at_pause = monitor_gate_waits();
      }
    }
    if (recorded == SERVICE_PAUSED) {
      ASSERT_NO_FATAL_FAILURE(check_no_check_while_paused(queries_at_pause, gate_waits_at_pause));
    }
  }

  // The gate was closed before the handler returned, so a check can follow the pause
  // only if the monitor had already passed the gate without querying yet: at most
  // one, and none when the monitor's gate waits had not run ahead of its queries.
  void check_no_check_while_paused(int queries_at_pause, int gate_waits_at_pause) {
    int queries = standin_calls("QueryServiceStatus");
    ASSERT_GE(queries, queries_at_pause);
    ASSERT_LE(queries, std::min(queries_at_pause + 1, gate_waits_at_pause));
  }

  // The monitor's alertable waits on its gate. Counted as the call begins, so a wait
  // that is counted may still block.
  int monitor_gate_waits() { return standin_calls("WaitForSingleObjectEx"); }

  // The pause pending reports from report `from` on, each at a higher checkpoint than
  // the one before.
  size_t pause_pending_since(size_t from) {
    std::vector<std::vector<DWORD>> all = report_tuples();
    size_t count = 0;
    for (size_t i = from; i < all.size() && all[i][0] == SERVICE_PAUSE_PENDING; ++i) {
      EXPECT_EQ(all[i][2], (DWORD)(count + 1));
      ++count;
    }
    return count;
  }

  // The reports after start-up but pause pending, and the ones the storm expected.
  // A stop that meets a start request under way says stop pending again, at rising
  // checkpoints, until that request has returned; only then stopped. So the run of
  // stop pending reports right before stopped is checked here and kept as its first
  // report alone, the one a stop control gives. Where the service stopped by itself
  // (`by_itself`: a report failed), none is kept, and the run may begin past
  // checkpoint 1 (a pause pending said so before); and where the report that failed
  // was a pause's pause pending, held by a start, the pause's own paused may still
  // come once that start has returned, just before stopped.
  std::vector<std::vector<DWORD>> storm_reports(bool by_itself) {
    std::vector<std::vector<DWORD>> all = report_tuples();
    std::vector<std::vector<DWORD>> kept;
    for (size_t i = 3; i < all.size(); ++i) {
      if (all[i][0] != SERVICE_PAUSE_PENDING) kept.push_back(all[i]);
    }
    if (!kept.empty() && kept.back()[0] == SERVICE_STOPPED) {
      size_t first = kept.size() - 1;
      while (first > 0 && kept[first - 1][0] == SERVICE_STOP_PENDING) --first;
      for (size_t i = first; i + 1 < kept.size(); ++i) {
        if (by_itself && i > first) {
          EXPECT_GT(kept[i][2], kept[i - 1][2]) << "stop pending " << i;
        } else if (!by_itself) {
          EXPECT_EQ(kept[i][2], (DWORD)(i - first + 1)) << "stop pending " << i;
        }
      }
      size_t from = by_itself ? first : std::min(first + 1, kept.size() - 1);
      kept.erase(kept.begin() + from, kept.end() - 1);
      if (by_itself && failing_control_ == SERVICE_CONTROL_PAUSE &&
          kept.size() == expected_.size() + 1 && kept.size() >= 2 &&
          kept[kept.size() - 2][0] == SERVICE_PAUSED) {
        kept.erase(kept.end() - 2);
      }
    }
    return kept;
  }

  // The reports after start-up but pause pending against the ones the storm expected,
  // told from where they first part: thousands of equal rows hide it otherwise.
  void expect_storm_reports(bool by_itself) {
    std::vector<std::vector<DWORD>> kept = storm_reports(by_itself);
    size_t at = 0;
    while (at < kept.size() && at < expected_.size() && kept[at] == expected_[at]) ++at;
    if (at == kept.size() && at == expected_.size()) return;
    std::ostringstream told;
    told << "the reports part from the expected at " << at << " of " << kept.size() << " ("
         << expected_.size() << " expected):";
    for (size_t i = at > 3 ? at - 3 : 0; i < at + 3; ++i) {
      told << "\n  " << i << ": ";
      if (i < kept.size()) told << testing::PrintToString(kept[i]);
      told << " / ";
      if (i < expected_.size()) told << testing::PrintToString(expected_[i]);
    }
    ADD_FAILURE() << told.str();
  }

  std::vector<std::vector<DWORD>> expected_;
  // The control whose report was made to fail, if any.
  DWORD failing_control_ = 0;
};

// A fresh seed each run, or the one NVX_STORM_SEED names, to run a failure's seed again.
unsigned fresh_seed() {
  const char* given = getenv("NVX_STORM_SEED");
  if (given != NULL && *given != '\0') return (unsigned)strtoul(given, NULL, 10);
  return std::random_device()();
}

TEST_F(ControlStormTest, EveryControlGetsTheTablesReportAndAPausedMonitorMakesNoCheck) {
  unsigned seed = fresh_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  start();
  ASSERT_NO_FATAL_FAILURE(storm(seed, 5000));
  // The monitor lived through it.
  EXPECT_EQ(standin_live_created_threads(), 1);

  EXPECT_EQ(stop_service(), 0);
  expected_.push_back(tuple(SERVICE_STOP_PENDING, 0, 1, 3000, kAccepted));
  expected_.push_back(tuple(SERVICE_STOPPED, 0, 0, 0, kAccepted));
  expect_storm_reports(false);
  std::vector<StandinStatusReport> reports = standin_status_reports();
  for (size_t i = 3; i + 1 < reports.size(); ++i) {
    // A stop held by a start under way says so again from the service main.
    const SERVICE_STATUS& status = reports[i].status;
    if (status.dwCurrentState == SERVICE_STOP_PENDING && status.dwCheckPoint > 1) continue;
    ASSERT_TRUE(reports[i].from_dispatcher_thread) << i;
  }
  EXPECT_TRUE(error_events().empty());
  EXPECT_EQ(standin_stale_handle_uses(), 0);
}

TEST_F(ControlStormTest, AReportFailingMidStormStopsTheServiceWithItsCode) {
  unsigned seed = fresh_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int kControls = 2000;
  const DWORD kCode = RPC_S_SERVER_UNAVAILABLE;
  int failing = kControls / 4 + (int)(seed % (kControls / 2));
  start();
  ASSERT_NO_FATAL_FAILURE(storm(seed, kControls, failing, kCode));

  int status = -1;
  ASSERT_TRUE(standin_wait_main_exit(&status));
  EXPECT_EQ(status, 0);
  expected_.push_back(tuple(SERVICE_STOPPED, kCode, 0, 0, kAccepted));
  expect_storm_reports(true);
  std::vector<StandinEvent> events = error_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings,
            (std::vector<std::string>{"Norvaxis Check Service error: 1722", "SetServiceStatus"}));
  EXPECT_EQ(standin_stale_handle_uses(), 0);
}

// After a failed report the service stops from the service main's thread, while the
// service manager, which still sees the last report that got through, goes on
// sending controls. One it sent just before the stopped report and that is answered
// after it must not report running over the stopped report and its exit code.
// Repeated, since the window is narrow.
TEST_F(ControlStormTest, AControlMeetingASelfStopDoesNotReportRunningAfterIt) {
  const DWORD kCode = RPC_S_SERVER_UNAVAILABLE;
  for (int round = 0; round < 200 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ProcessTest::SetUp();
    standin_set_window_station_visible(false);
    standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
    standin_fail("SetServiceStatus", kCode, 3, 1);
    start();
    // As the service manager does: a control only to a service not reported stopped.
    while (!standin_wait_reported_state(SERVICE_STOPPED, 0) &&
           standin_send_control(SERVICE_CONTROL_INTERROGATE)) {
    }
    int status = -1;
    ASSERT_TRUE(standin_wait_main_exit(&status));
    EXPECT_EQ(report_tuples().back(), tuple(SERVICE_STOPPED, kCode, 0, 0, kAccepted));
  }
}

}  // namespace
