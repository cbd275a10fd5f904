// The delayed-start rule on its own, with a reader of the test's, and the monitor on
// a machine that has just started, whose service manager makes its delayed
// automatic starts two minutes after that (tests/standin/standin.h).
#include "monitor/delayed_start.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "common/names.h"
#include "monitor/monitor.h"
#include "tests/expected_events.h"
#include "tests/expected_texts.h"
#include "tests/monitor_fixture.h"

namespace {

using namespace expected_events;

// --- The rule, given the time since the machine's start and a reader -------------

struct Reader {
  bool ok = true;
  StartConfig config = {SERVICE_AUTO_START, TRUE};
  int reads = 0;
};

bool read_from(void* context, StartConfig* config) {
  Reader* reader = static_cast<Reader*>(context);
  ++reader->reads;
  *config = reader->config;
  return reader->ok;
}

SERVICE_STATUS stopped(DWORD exit_code) {
  SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, exit_code, 0, 0, 0};
  return status;
}
const SERVICE_STATUS kNeverStartedStatus = stopped(ERROR_SERVICE_NEVER_STARTED);

struct RuleCase {
  const char* label;
  DWORD uptime_ms;
  SERVICE_STATUS status;
  Reader reader;
  bool leaves_alone;
  int reads;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.label; }

Reader config(DWORD start_type, BOOL delayed, bool ok = true) {
  Reader reader;
  reader.ok = ok;
  reader.config = {start_type, delayed != FALSE};
  return reader;
}

const DWORD kEarly = 30000, kLast = kDelayedStartBoundMs - 1;
const SERVICE_STATUS kStartPending = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0,
                                      0, 2000};

class RuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTest, LeavesAloneOnlyANeverStartedDelayedAutomaticServiceBeforeTheBound) {
  const RuleCase& c = GetParam();
  DelayedStart rule = {};
  Reader reader = c.reader;
  EXPECT_EQ(delayed_start_leaves_alone(&rule, c.uptime_ms, c.status, read_from, &reader),
            c.leaves_alone);
  EXPECT_EQ(reader.reads, c.reads);
  EXPECT_FALSE(rule.wait_ended);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuleTest,
    ::testing::Values(
        RuleCase{"DelayedAutomatic", kEarly, kNeverStartedStatus, config(SERVICE_AUTO_START, TRUE),
                 true, 1},
        RuleCase{"LastMomentBeforeTheBound", kLast, kNeverStartedStatus,
                 config(SERVICE_AUTO_START, TRUE), true, 1},
        RuleCase{"AtTheBound", kDelayedStartBoundMs, kNeverStartedStatus,
                 config(SERVICE_AUTO_START, TRUE), false, 0},
        RuleCase{"AutomaticWithoutDelay", kEarly, kNeverStartedStatus,
                 config(SERVICE_AUTO_START, FALSE), false, 1},
        // The flag means nothing for a service that does not start automatically.
        RuleCase{"DemandWithTheFlag", kEarly, kNeverStartedStatus,
                 config(SERVICE_DEMAND_START, TRUE), false, 1},
        RuleCase{"ReadFails", kEarly, kNeverStartedStatus, config(SERVICE_AUTO_START, TRUE, false),
                 false, 1},
        // Started since boot: no delayed start is to come.
        RuleCase{"StoppedCleanlySinceBoot", kEarly, stopped(ERROR_SUCCESS),
                 config(SERVICE_AUTO_START, TRUE), false, 0},
        RuleCase{"StoppedWithAnError", kEarly, stopped(ERROR_SERVICE_SPECIFIC_ERROR),
                 config(SERVICE_AUTO_START, TRUE), false, 0},
        RuleCase{"StartPending", kEarly, kStartPending, config(SERVICE_AUTO_START, TRUE), false,
                 0}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.label); });

// Once a check has come at or past the bound, the configuration is never read again,
// not even when GetTickCount has wrapped to small values after 49.7 days.
TEST(DelayedStartRule, PastTheBoundNeverReadsTheConfigurationAgain) {
  DelayedStart rule = {};
  Reader reader;
  EXPECT_TRUE(delayed_start_leaves_alone(&rule, kEarly, kNeverStartedStatus, read_from, &reader));
  EXPECT_FALSE(delayed_start_leaves_alone(&rule, kDelayedStartBoundMs + 20, kNeverStartedStatus,
                                          read_from, &reader));
  EXPECT_TRUE(rule.wait_ended);
  EXPECT_TRUE(rule.ran_out);
  EXPECT_EQ(rule.waited_from, kEarly);
  for (DWORD uptime : {kEarly, kLast, (DWORD)1000}) {
    EXPECT_FALSE(
        delayed_start_leaves_alone(&rule, uptime, kNeverStartedStatus, read_from, &reader));
    EXPECT_FALSE(rule.wait_ended);
  }
  EXPECT_EQ(reader.reads, 1);
}

// A wait ends with the service still not started only at the bound or when the
// setting changes or cannot be read; a start meanwhile ends it with nothing to tell.
TEST(DelayedStartRule, AWaitEndsToldOnlyWhileTheServiceIsStillNotStarted) {
  struct Case {
    const char* label;
    SERVICE_STATUS status;
    Reader reader;
    bool told;
  };
  const Case cases[] = {
      {"set otherwise", kNeverStartedStatus, config(SERVICE_DEMAND_START, FALSE), true},
      {"unreadable", kNeverStartedStatus, config(SERVICE_AUTO_START, TRUE, false), true},
      {"started and stopped since", stopped(ERROR_SUCCESS), config(SERVICE_AUTO_START, TRUE),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DelayedStart rule = {};
    Reader reader;
    ASSERT_TRUE(delayed_start_leaves_alone(&rule, kEarly, kNeverStartedStatus, read_from, &reader));
    Reader later = c.reader;
    EXPECT_FALSE(delayed_start_leaves_alone(&rule, kEarly + 15000, c.status, read_from, &later));
    EXPECT_EQ(rule.wait_ended, c.told);
    EXPECT_FALSE(rule.ran_out);
    EXPECT_FALSE(rule.waiting);
  }
}

// The promises over generated sequences of checks (a rising uptime that may wrap,
// any status, any setting, reads that fail): a service is left alone exactly when it
// is stopped and never started, the bound has not been reached by any check, and the
// read gives a delayed automatic start; once a check reached the bound nothing is
// read again; a wait is told over only at the check right after one that waited.
TEST(DelayedStartRule, HoldsItsPromisesOverGeneratedSequences) {
  const SERVICE_STATUS statuses[] = {kNeverStartedStatus, stopped(ERROR_SUCCESS),
                                     stopped(ERROR_SERVICE_SPECIFIC_ERROR), kStartPending};
  const DWORD start_types[] = {SERVICE_AUTO_START, SERVICE_DEMAND_START, SERVICE_DISABLED};
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    DelayedStart rule = {};
    DWORD uptime = random() % kDelayedStartBoundMs;
    bool reached = false, waited = false;
    for (int step = 0; step < 60; ++step) {
      uptime += random() % 40000;
      if (random() % 50 == 0) uptime = random() % 20000;  // a wrap of GetTickCount
      SERVICE_STATUS status = statuses[random() % 4];
      Reader reader = config(start_types[random() % 3], random() % 2 ? TRUE : FALSE,
                             random() % 5 != 0);
      bool left = delayed_start_leaves_alone(&rule, uptime, status, read_from, &reader);
      bool never_started = status.dwCurrentState == SERVICE_STOPPED &&
                           status.dwWin32ExitCode == ERROR_SERVICE_NEVER_STARTED;
      reached = reached || uptime >= kDelayedStartBoundMs;
      bool due = !reached && never_started && reader.ok &&
                 reader.config.start_type == SERVICE_AUTO_START && reader.config.delayed;
      ASSERT_EQ(left, due) << "step " << step << " at " << uptime;
      if (reached || !never_started) {
        ASSERT_EQ(reader.reads, 0) << "step " << step;
      }
      if (rule.wait_ended) {
        ASSERT_TRUE(waited) << "step " << step;
      }
      waited = left;
    }
  }
}

// --- The monitor on a machine that has just started -------------------------------

// The machine's uptime at the boot tests' first check: halfway to the bound, and a whole
// number of cycles before it, so that a check falls on the bound itself.
const DWORD kBootUptimeMs = kDelayedStartBoundMs / 2;
static_assert(kBootUptimeMs % kCheckCycleMs == 0 && (kDelayedStartBoundMs - kBootUptimeMs) % kCheckCycleMs == 0,
              "the boot tests' checks fall on the bound");
static_assert(kBootUptimeMs + 5 * kCheckCycleMs < kDelayedStartBoundMs,
              "AnEntryCreatedAnewWaitsFromItsOwnFirstCheck creates its entry anew before the bound");

// What event 2 adds for a start left to the service manager from a first check at
// `first_ms` after the machine's start until the bound.
std::string waited_note(DWORD first_ms) {
  return "It is set to start automatically with a delay, which the service manager does after "
         "the other automatic services: Norvaxis Check left its start to the service manager "
         "for " + spoken(kDelayedStartBoundMs - first_ms) + ", until " + spoken(kDelayedStartBoundMs) +
         " after the system started, and it had not been started by then.";
}

class BootTest : public MonitorTest {
 protected:
  // "Norvaxis" stopped since the machine started `uptime_ms` ago, automatic with a
  // delayed start when `delayed`.
  void boot(DWORD uptime_ms, DWORD start_type, BOOL delayed) {
    standin_set_tick_origin(uptime_ms);
    standin_add_service(kWatchedServiceName, SERVICE_STOPPED);
    standin_set_start_config(kWatchedServiceName, start_type, delayed);
  }
  // Cycles while the next check comes before `ms` after the machine's start, which
  // was `uptime_ms` before clock 0.
  void run_until(unsigned long long ms, DWORD uptime_ms) {
    while (standin_now() + uptime_ms + kCheckCycleMs < ms) cycles(1);
  }
};

// The service manager starts it two minutes after the machine's start, and the
// monitor has asked for nothing by then: no start request, no outage, no line.
TEST_F(BootTest, LeavesADelayedServiceToTheServiceManagerWhichStartsIt) {
  boot(30000, SERVICE_AUTO_START, TRUE);
  start();
  run_until(kStandinDelayedAutoStartMs, 30000);
  EXPECT_EQ(standin_service_state(kWatchedServiceName), (DWORD)SERVICE_STOPPED);
  cycles(1);
  EXPECT_EQ(standin_service_state(kWatchedServiceName), (DWORD)SERVICE_RUNNING);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 0);
  int reads = standin_calls("QueryServiceConfigA");
  EXPECT_EQ(standin_calls("QueryServiceConfig2A"), reads);
  // Running, and past the bound when it stops: no more reading.
  run_until(kDelayedStartBoundMs + kCheckCycleMs, 30000);
  standin_stop_service(kWatchedServiceName, ERROR_SUCCESS);
  cycles(1);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  EXPECT_EQ(standin_calls("QueryServiceConfigA"), reads);
  std::string out = output();
  EXPECT_EQ(out.find(kNotRunning), out.rfind(kNotRunning)) << out;
  EXPECT_EQ(out.rfind(kRunning, 0), 0u) << out;
  std::vector<StandinEvent> events = standin_events();
  ASSERT_GE(events.size(), 2u) << describe(events);
  EXPECT_EQ(events[0].event_id, (DWORD)kEventWatching);
  EXPECT_EQ(events[1].event_id, (DWORD)kEventNotRunning);
  EXPECT_EQ(events[1].strings[1], kCleanStop);
}

// Not started by the service manager (its delayed start already past, or set after
// the boot): left alone to the bound, then started, and event 2 says it waited.
TEST_F(BootTest, StartsADelayedServiceNotStartedByTheBoundAndSaysItWaited) {
  const DWORD uptime = kBootUptimeMs;
  boot(uptime, SERVICE_AUTO_START, TRUE);
  start();
  run_until(kDelayedStartBoundMs - 1, uptime);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 0);
  cycles(1);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  cycles(1);
  EXPECT_EQ(output(), std::string(kNotRunning) + kRunning);
  expect_events({watching("stopped"),
                 {EVENTLOG_INFORMATION_TYPE,
                  kEventNotRunning,
                  {"stopped", std::string(kNeverStarted) + " " + waited_note(uptime)}},
                 running_again(1, spoken(kCheckCycleMs))});
}

// The rule's record goes with the entry: an entry removed during its wait and
// created anew is waited for from its own first check.
TEST_F(BootTest, AnEntryCreatedAnewWaitsFromItsOwnFirstCheck) {
  const DWORD uptime = kBootUptimeMs;
  boot(uptime, SERVICE_AUTO_START, TRUE);
  start();
  cycles(2);
  ASSERT_TRUE(standin_delete_service(kWatchedServiceName));
  cycles(2);
  ASSERT_FALSE(standin_service_exists(kWatchedServiceName));
  ASSERT_TRUE(standin_add_service(kWatchedServiceName, SERVICE_STOPPED));
  ASSERT_TRUE(standin_set_start_config(kWatchedServiceName, SERVICE_AUTO_START, TRUE));
  // Its first check comes five cycles after the first entry's, before the bound.
  run_until(kDelayedStartBoundMs - 1, uptime);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 0);
  cycles(1);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  output();
  std::vector<StandinEvent> events = standin_events();
  ASSERT_FALSE(events.empty());
  const StandinEvent& last = events.back();
  EXPECT_EQ(last.event_id, (DWORD)kEventNotRunning) << describe(events);
  ASSERT_EQ(last.strings.size(), 2u);
  EXPECT_NE(last.strings[1].find("for " + spoken(kDelayedStartBoundMs - uptime - 5 * kCheckCycleMs) + ","),
            std::string::npos)
      << last.strings[1];
}

// The rule's record begins afresh with the monitor: a monitor ended while it waited
// and started again waits from its own first check.
TEST_F(BootTest, AMonitorStartedAgainWaitsFromItsOwnFirstCheck) {
  const DWORD uptime = 150000;
  boot(uptime, SERVICE_AUTO_START, TRUE);
  HANDLE first = start_monitor_thread(NULL);
  ASSERT_NE(first, (HANDLE)NULL);
  ASSERT_TRUE(standin_wait_quiet());
  cycles(2);
  monitor_end(first, NULL);
  CloseHandle(first);
  // The second monitor's first check comes 75 seconds before the bound.
  advance(kDelayedStartBoundMs - 75000 - uptime - standin_now());
  start();
  run_until(kDelayedStartBoundMs - 1, uptime);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 0);
  cycles(1);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  output();
  std::vector<StandinEvent> events = standin_events();
  ASSERT_FALSE(events.empty());
  const StandinEvent& last = events.back();
  EXPECT_EQ(last.event_id, (DWORD)kEventNotRunning) << describe(events);
  ASSERT_EQ(last.strings.size(), 2u);
  EXPECT_NE(last.strings[1].find("for 1 minute 15 seconds,"), std::string::npos)
      << last.strings[1];
}

// Anything else is started at the first check, as always: past the bound the
// configuration is not read at all, and a call that fails reads as no delay.
struct AtOnceCase {
  const char* label;
  DWORD uptime_ms;
  DWORD start_type;
  BOOL delayed;
  const char* failing;  // a call made to fail, or null
  int config_reads;
  int delayed_reads;
};

void PrintTo(const AtOnceCase& c, std::ostream* os) { *os << c.label; }

class AtOnceTest : public BootTest, public ::testing::WithParamInterface<AtOnceCase> {};

TEST_P(AtOnceTest, StartsAtOnceWhatTheRuleDoesNotHold) {
  const AtOnceCase& c = GetParam();
  boot(c.uptime_ms, c.start_type, c.delayed);
  if (c.failing != nullptr) standin_fail(c.failing, ERROR_INVALID_LEVEL);
  start();
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 1);
  EXPECT_EQ(standin_calls("QueryServiceConfigA"), c.config_reads);
  EXPECT_EQ(standin_calls("QueryServiceConfig2A"), c.delayed_reads);
  EXPECT_EQ(output(), kNotRunning);
  expect_events({watching("stopped"), never_started()});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtOnceTest,
    ::testing::Values(
        AtOnceCase{"LongAfterTheStart", 3600000, SERVICE_AUTO_START, TRUE, nullptr, 0, 0},
        AtOnceCase{"Automatic", 30000, SERVICE_AUTO_START, FALSE, nullptr, 1, 1},
        AtOnceCase{"OnDemand", 30000, SERVICE_DEMAND_START, TRUE, nullptr, 1, 0},
        AtOnceCase{"ConfigurationUnreadable", 30000, SERVICE_AUTO_START, TRUE,
                   "QueryServiceConfigA", 1, 0},
        // Windows before Vista has no such level, and Wine refuses it.
        AtOnceCase{"DelayUnreadable", 30000, SERVICE_AUTO_START, TRUE, "QueryServiceConfig2A", 1,
                   1}),
    [](const ::testing::TestParamInfo<AtOnceCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
