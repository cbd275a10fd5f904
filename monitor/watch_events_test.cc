// The monitor's record in the event log, on the virtual clock: an event for each
// outage and its end, one for each refusal code in an outage, one when the watch
// cannot begin, and never more than the hourly bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/event_ids.h"
#include "common/names.h"
#include "monitor/monitor.h"
#include "tests/expected_events.h"
#include "tests/monitor_fixture.h"
#include "monitor/event_bound.h"
#include "monitor/event_texts.h"
#include "monitor/monitor_clock.h"
#include "monitor/watch_events.h"
#include "tests/expected_texts.h"
#include "tests/process_fixture.h"

namespace {

using namespace expected_events;

const char kDisabledText[] =
    "The service cannot be started, either because it is disabled or because it has no "
    "enabled devices associated with it.";

using WatchEventsTest = MonitorTest;

// One outage: the state found, the refusals met for `down_cycles` checks, then a
// check that finds the service running.
struct Outage {
  const char* name;
  DWORD state;                     // found at the first check
  std::vector<DWORD> refusals;     // failures armed for the start requests in turn; 0: none
  std::vector<Expected> expected;  // the whole record
  // What a stopped service last stopped with; ERROR_SERVICE_NEVER_STARTED: it has had
  // no start since boot.
  DWORD stopped_with = ERROR_SERVICE_NEVER_STARTED;
};

class OutageTest : public WatchEventsTest, public ::testing::WithParamInterface<Outage> {};

TEST_P(OutageTest, RecordsTheOutageItsRefusalsAndItsEnd) {
  const Outage& c = GetParam();
  standin_add_service(kWatchedServiceName, c.state);
  if (c.stopped_with != ERROR_SERVICE_NEVER_STARTED) {
    ASSERT_TRUE(standin_stop_service(kWatchedServiceName, c.stopped_with));
  }
  standin_set_start_outcome(kWatchedServiceName, c.state);
  // Each check's start request meets the code armed for it.
  for (size_t i = 0; i < c.refusals.size(); ++i) {
    if (c.refusals[i] != 0) standin_fail("StartServiceA", c.refusals[i], 0, 1);
    if (i == 0) {
      start();
    } else {
      cycles(1);
    }
  }
  standin_set_service_state(kWatchedServiceName, SERVICE_RUNNING);
  cycles(2);
  expect_events(c.expected);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), (int)c.refusals.size());
  // The console shows what it always showed.
  std::string lines;
  for (size_t i = 0; i < c.refusals.size(); ++i) lines += kNotRunning;
  EXPECT_EQ(output(), lines + kRunning + kRunning);
}

const DWORD kDisabled = ERROR_SERVICE_DISABLED, kDeleted = ERROR_SERVICE_MARKED_FOR_DELETE,
            kDenied = ERROR_ACCESS_DENIED;

INSTANTIATE_TEST_SUITE_P(
    Outages, OutageTest,
    ::testing::Values(
        // Not started since boot: no error of its own, and none is named.
        Outage{"StoppedThenRunning", SERVICE_STOPPED, {0},
               {watching("stopped"), never_started(), running_again(1, "15 seconds")}},
        Outage{"StoppedCleanlyThenRunning", SERVICE_STOPPED, {0},
               {watching("stopped"), not_running("stopped"), running_again(1, "15 seconds")}, ERROR_SUCCESS},
        Outage{"StoppedWithAnErrorThenRunning", SERVICE_STOPPED, {0},
               {watching("stopped"), {EVENTLOG_WARNING_TYPE, kEventNotRunning,
                 {"stopped", "It stopped with error 1067: The process terminated unexpectedly."}},
                running_again(1, "15 seconds")},
               ERROR_PROCESS_ABORTED},
        Outage{"DisabledForManyCycles", SERVICE_STOPPED, {kDisabled, kDisabled, kDisabled, kDisabled, kDisabled, 0},
               {watching("stopped"), never_started(), refused(kDisabled, kDisabledText),
                running_again(6, "1 minute 30 seconds")}},
        // Marked for deletion: the handle is released at each refusal, and the entry
        // looked up again at the next check; one record of the removal, one of the
        // return once it runs. The outage was the removed entry's and ended with it:
        // the entry found running has had none.
        Outage{"MarkedForDeletion", SERVICE_STOPPED, {kDeleted, kDeleted},
               {watching("stopped"), never_started(),
                removed("a start request was answered with error 1072"),
                back("30 seconds")}},
        Outage{"AccessDenied", SERVICE_STOPPED, {kDenied, kDenied, kDenied},
               {watching("stopped"), never_started(), refused(kDenied, "Access is denied."),
                running_again(3, "45 seconds")}},
        Outage{"CodeChangesMidOutage", SERVICE_STOPPED, {kDisabled, kDenied, kDisabled, 4242, 0},
               {watching("stopped"), never_started(), refused(kDisabled, kDisabledText),
                refused(kDenied, "Access is denied."),
                refused(4242, "The system has no text for this error code."), running_again(5, "1 minute 15 seconds")}},
        // A pending or paused service answers a start with "already running", which is no
        // refusal.
        // Start pending at checkpoint 0, as the service manager shows a process not yet
        // connected: not stuck before the manager's own start timeout has passed, even
        // with no wait hint and found so by two checks.
        Outage{"StartPending", SERVICE_START_PENDING, {0, 0},
               {watching("start pending"), not_running("start pending"),
                running_again(2, "30 seconds")}},
        Outage{"StopPending", SERVICE_STOP_PENDING, {0},
               {watching("stop pending"), not_running("stop pending"), running_again(1, "15 seconds")}},
        Outage{"ContinuePending", SERVICE_CONTINUE_PENDING, {0},
               {watching("continue pending"), not_running("continue pending"), running_again(1, "15 seconds")}},
        Outage{"PausePending", SERVICE_PAUSE_PENDING, {0},
               {watching("pause pending"), not_running("pause pending"), running_again(1, "15 seconds")}},
        Outage{"Paused", SERVICE_PAUSED, {0, 0, 0},
               {watching("paused"), not_running("paused"), running_again(3, "45 seconds")}}),
    [](const ::testing::TestParamInfo<Outage>& info) { return info.param.name; });

// Nothing but the one event that says the watch began, naming what it found.
TEST_F(WatchEventsTest, ARunningServiceLeavesNoRecordButTheWatchBegun) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  start();
  cycles(10);
  expect_events({watching("running")});
}

TEST_F(WatchEventsTest, EachOutageReportsItsRefusalsAfresh) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_set_start_outcome(kWatchedServiceName, SERVICE_RUNNING);
  start();
  for (int outage = 0; outage < 2; ++outage) {
    standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
    standin_fail("StartServiceA", kDisabled, 0, 2);
    // Two refusals, an accepted request, and the check that finds it running.
    cycles(4);
  }
  expect_events({watching("running"), not_running("stopped"), refused(kDisabled, kDisabledText),
                 running_again(3, "45 seconds"), not_running("stopped"),
                 refused(kDisabled, kDisabledText), running_again(3, "45 seconds")});
}

// A service whose process never reports: the manager holds each start request for
// its whole wait and then refuses it, and the next check comes a cycle after that.
TEST_F(WatchEventsTest, AStartThatTimesOutIsARefusalAndTheNextCheckComesACycleAfterIt) {
  standin_add_service(kWatchedServiceName, SERVICE_STOPPED);
  standin_set_start_outcome(kWatchedServiceName, kStandinStartTimesOut);
  start();
  for (int check = 1; check <= 2; ++check) {
    EXPECT_EQ(standin_start_requests(kWatchedServiceName), check);
    advance(kStandinServiceStartTimeoutMs);
    advance(kCheckCycleMs - 1);
    EXPECT_EQ(standin_calls("QueryServiceStatus"), check);
    if (check == 2) standin_set_service_state(kWatchedServiceName, SERVICE_RUNNING);
    advance(1);
  }
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 3);
  expect_events({watching("stopped"), never_started(),
                 refused(ERROR_SERVICE_REQUEST_TIMEOUT,
                         "The service did not respond to the start or control request in a "
                         "timely fashion."),
                 running_again(2, "1 minute 30 seconds")});
  EXPECT_EQ(output(), std::string(kNotRunning) + kNotRunning + kRunning);
}

TEST_F(WatchEventsTest, AnEventLogThatFailsNeverStopsTheWatch) {
  standin_add_service(kWatchedServiceName, SERVICE_STOPPED);
  standin_set_start_outcome(kWatchedServiceName, SERVICE_STOPPED);
  standin_fail("RegisterEventSourceA", ERROR_ACCESS_DENIED);
  standin_fail("StartServiceA", kDisabled, 1, 1);
  start();
  cycles(4);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), 5);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 5);
  expect_events({});
}

// A watched service that crashes every minute for a week: at most the bound in any
// hour, and every event left out is counted by the notice that follows.
TEST_F(WatchEventsTest, ACrashLoopForAWeekStaysWithinTheHourlyBound) {
  const int kCyclesPerMinute = 60000 / kCheckCycleMs;
  const int kCyclesPerHour = 60 * kCyclesPerMinute;
  const int kWeek = 7 * 24 * kCyclesPerHour;
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_set_start_outcome(kWatchedServiceName, SERVICE_RUNNING);
  start();
  // Events written by the end of each cycle, the first check being cycle 0.
  std::vector<size_t> written_by{standin_event_count()};
  int crashes = 0;
  // A week of crashes, an hour of quiet, and one last crash that has its say.
  for (int cycle = 1; cycle <= kWeek + kCyclesPerHour + kCyclesPerMinute + 1; ++cycle) {
    bool crash = cycle % kCyclesPerMinute == 0 && (cycle <= kWeek || cycle > kWeek + kCyclesPerHour);
    if (crash) {
      standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
      ++crashes;
    }
    advance(kCheckCycleMs);
    written_by.push_back(standin_event_count());
  }
  for (size_t from = 0; from + kCyclesPerHour < written_by.size(); ++from) {
    ASSERT_LE(written_by[from + kCyclesPerHour - 1] - (from == 0 ? 0 : written_by[from - 1]),
              (size_t)kMonitorEventsPerHour)
        << "in the hour from cycle " << from;
  }

  size_t outage_events = 0, left_out = 0, notices = 0;
  std::vector<StandinEvent> all = standin_events();
  ASSERT_FALSE(all.empty());
  // The first check found it running: the watch began, once.
  EXPECT_EQ(all[0].event_id, kEventWatching);
  for (size_t i = 1; i < all.size(); ++i) {
    const StandinEvent& e = all[i];
    if (e.event_id == kEventsLeftOut) {
      ++notices;
      EXPECT_EQ(e.type, EVENTLOG_WARNING_TYPE);
      ASSERT_EQ(e.strings.size(), 2u);
      EXPECT_EQ(e.strings[1], std::to_string(kMonitorEventsPerHour));
      left_out += std::stoul(e.strings[0]);
    } else {
      EXPECT_TRUE(e.event_id == kEventNotRunning || e.event_id == kEventRunningAgain)
          << e.event_id;
      ++outage_events;
    }
  }
  EXPECT_LE(standin_event_count(), (size_t)kMonitorEventsPerHour * (7 * 24 + 2));
  EXPECT_GE(notices, (size_t)7 * 24 - 1);
  // Each crash is one outage, found and then ended: two events, written or counted.
  EXPECT_EQ(outage_events + left_out, (size_t)crashes * 2);
  // The last crash, after an hour of quiet, is written in full after its notice.
  std::vector<StandinEvent> events = standin_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 3].event_id, kEventsLeftOut);
  EXPECT_EQ(events[events.size() - 2].event_id, kEventNotRunning);
  EXPECT_EQ(events.back().event_id, kEventRunningAgain);
}

// A status query that fails at every check, where no one can see a box, for six
// hours: each hour after the first still holds events that say what happened, and
// each notice of events left out is followed by one.
TEST_F(WatchEventsTest, ASteadyFailureLeavesRealEventsInEveryHour) {
  const int kCyclesPerHour = 3600000 / kCheckCycleMs;
  standin_set_window_station_visible(false);
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_fail("QueryServiceStatus", ERROR_ACCESS_DENIED);
  start();
  std::vector<size_t> written_by{standin_event_count()};
  for (int cycle = 1; cycle < 6 * kCyclesPerHour; ++cycle) {
    advance(kCheckCycleMs);
    written_by.push_back(standin_event_count());
  }
  std::vector<StandinEvent> events = standin_events();
  for (int hour = 1; hour < 6; ++hour) {
    size_t from = written_by[hour * kCyclesPerHour - 1], to = written_by[(hour + 1) * kCyclesPerHour - 1];
    size_t real = 0;
    for (size_t i = from; i < to; ++i) real += events[i].event_id != kEventsLeftOut;
    EXPECT_GT(real, 0u) << "hour " << hour;
    EXPECT_LE(to - from, 12u) << "hour " << hour;
  }
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].event_id != kEventsLeftOut) {
      EXPECT_EQ(events[i].event_id, kEventServiceError) << i;
      continue;
    }
    ASSERT_LT(i + 1, events.size()) << "a notice is the last event";
    EXPECT_NE(events[i + 1].event_id, kEventsLeftOut) << i;
    const std::string& left = events[i].strings[0];
    unsigned long count = std::stoul(left);
    EXPECT_EQ(left, std::to_string(count) + (count == 1 ? " event" : " events"));
  }
  // The first notice counts everything after the first hour's twelve events.
  ASSERT_GT(events.size(), 13u);
  EXPECT_EQ(events[12].strings[0], std::to_string(kCyclesPerHour - 12 + 1) + " events");

}

// The notice counts in words, and waits until the event after it fits too.
struct LeftOut {
  const char* name;
  int within_hour;  // events left out within the first hour
  // Whether one more is tried exactly an hour after the first event, when one slot
  // is free, which the notice alone would take.
  bool at_the_hour;
  const char* text;
};

class LeftOutNoticeTest : public WatchEventsTest, public ::testing::WithParamInterface<LeftOut> {};

TEST_P(LeftOutNoticeTest, ComesWithTheEventAfterItAndCountsInWords) {
  const LeftOut& c = GetParam();
  monitor_clock_begin();
  event_bound_reset();
  // Written as the list has them: two strings, three for the running-again event.
  LPCSTR strings[2] = {"x", "y"};
  for (int i = 0; i < kMonitorEventsPerHour; ++i) {
    EXPECT_TRUE(write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventNotRunning, 2, strings));
    standin_advance(1000);
  }
  for (int i = 0; i < c.within_hour; ++i) {
    EXPECT_FALSE(write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventNotRunning, 2, strings));
  }
  standin_advance(kEventWindowMs - kMonitorEventsPerHour * 1000);
  if (c.at_the_hour) {
    EXPECT_FALSE(write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventNotRunning, 2, strings));
  }
  EXPECT_EQ(standin_event_count(), (size_t)kMonitorEventsPerHour);
  // A second later, two slots are free: the notice and the event.
  standin_advance(1000);
  LPCSTR three[3] = {"x", "y", ""};
  EXPECT_TRUE(write_monitor_event(EVENTLOG_INFORMATION_TYPE, kEventRunningAgain, 3, three));
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), (size_t)kMonitorEventsPerHour + 2);
  EXPECT_EQ(events[kMonitorEventsPerHour].event_id, kEventsLeftOut);
  EXPECT_EQ(events[kMonitorEventsPerHour].strings, (std::vector<std::string>{c.text, "12"}));
  EXPECT_EQ(events.back().event_id, kEventRunningAgain);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, LeftOutNoticeTest,
    ::testing::Values(LeftOut{"OneEvent", 1, false, "1 event"},
                      LeftOut{"ThreeEvents", 2, true, "3 events"}),
    [](const ::testing::TestParamInfo<LeftOut>& info) { return info.param.name; });

// The system's tick count wraps every 49.7 days; outages and the hourly bound span it.
TEST_F(WatchEventsTest, AnOutageAcrossTheTickCountsWrapKeepsItsLength) {
  standin_set_tick_origin(0xFFFFFFFFu - 20000);
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_set_start_outcome(kWatchedServiceName, SERVICE_STOPPED);
  start();
  standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
  cycles(3);
  standin_set_service_state(kWatchedServiceName, SERVICE_RUNNING);
  cycles(1);
  expect_events({watching("running"), not_running("stopped"), running_again(3, "45 seconds")});
  // Twelve more events within the hour after the wrap: the bound still holds.
  standin_set_start_outcome(kWatchedServiceName, SERVICE_RUNNING);
  for (int i = 0; i < 6; ++i) {
    standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
    cycles(2);
  }
  EXPECT_EQ(standin_event_count(), (size_t)kMonitorEventsPerHour);
}

TEST(FormatDuration, ReadsAsPeopleSayIt) {
  const struct {
    ULONGLONG ms;
    const char* text;
  } kCases[] = {
      {0, "0 seconds"},
      {999, "0 seconds"},
      {1000, "1 second"},
      {15000, "15 seconds"},
      {60000, "1 minute"},
      {75000, "1 minute 15 seconds"},
      {3600000, "1 hour"},
      {3600000 + 2 * 60000 + 5000, "1 hour 2 minutes 5 seconds"},
      {86400000ull * 400 + 1000, "400 days 1 second"},
      // Each unit appears from its first whole count on: a day, an hour and a minute to
      // the second, and a second short of each.
      {59999, "59 seconds"},
      {3599999, "59 minutes 59 seconds"},
      {86399999, "23 hours 59 minutes 59 seconds"},
      {86400000, "1 day"},
      {86400000ull + 3600000 + 60000 + 1000, "1 day 1 hour 1 minute 1 second"},
      {2 * 86400000ull, "2 days"},
  };
  for (const auto& c : kCases) {
    char text[96];
    format_duration(c.ms, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.ms;
  }
}

TEST(EventStateName, NamesEveryStateAndAnUnknownOneByItsCode) {
  char buffer[32];
  EXPECT_STREQ(event_state_name(SERVICE_STOPPED, buffer, sizeof buffer), "stopped");
  EXPECT_STREQ(event_state_name(SERVICE_PAUSE_PENDING, buffer, sizeof buffer), "pause pending");
  EXPECT_STREQ(event_state_name(0, buffer, sizeof buffer), "unknown (0)");
  EXPECT_STREQ(event_state_name(9, buffer, sizeof buffer), "unknown (9)");
}

// --- The hourly bound, as the README states it ----------------------------------
// These cases hold the number 12 themselves rather than the constant they check.

class HourlyBoundTest : public WatchEventsTest {
 protected:
  // Makes `outages` outages, one check apart: each writes two events, the one that
  // finds the service stopped and the one that finds it running again.
  void crash(int outages) {
    for (int i = 0; i < outages; ++i) {
      standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
      cycles(2);
    }
  }
};

TEST_F(HourlyBoundTest, TwelveEventsInAnHourAndNoMore) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_set_start_outcome(kWatchedServiceName, SERVICE_RUNNING);
  start();
  crash(10);
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), 12u) << describe(events);
  EXPECT_EQ(events[0].event_id, kEventWatching);
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event_id, i % 2 == 1 ? kEventNotRunning : kEventRunningAgain) << i;
  }
}

// Twelve events from the first check on, the oldest at 0 ms, then one more attempt
// at `at_ms`: there is room for it once the oldest is an hour old, and not before.
struct HourBoundary {
  const char* name;
  unsigned long long at_ms;
  size_t events;
};

class HourBoundaryTest : public HourlyBoundTest,
                         public ::testing::WithParamInterface<HourBoundary> {};

TEST_P(HourBoundaryTest, AnEventIsWrittenOnceTheOldestIsAnHourOld) {
  const HourBoundary& c = GetParam();
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_set_start_outcome(kWatchedServiceName, SERVICE_RUNNING);
  // The watch begins at 0 ms: the oldest event.
  start();
  crash(4);
  // One outage of three events: found stopped, the start refused once, running again.
  standin_fail("StartServiceA", ERROR_SERVICE_DISABLED, 0, 1);
  standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
  cycles(3);
  ASSERT_EQ(standin_event_count(), 12u) << describe(standin_events());
  ASSERT_EQ(standin_events()[0].event_id, kEventWatching);
  // One quiet check a cycle before the attempt, so that the attempt comes at it.
  advance(c.at_ms - kCheckCycleMs - standin_now());
  standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
  advance(kCheckCycleMs);
  ASSERT_EQ(standin_now(), c.at_ms);
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), c.events) << describe(events);
  EXPECT_EQ(events.back().event_id, c.events == 13 ? kEventNotRunning : kEventRunningAgain);
}

INSTANTIATE_TEST_SUITE_P(
    Window, HourBoundaryTest,
    ::testing::Values(HourBoundary{"OneMillisecondBeforeTheHour", 3600000 - 1, 12},
                      HourBoundary{"ExactlyAnHourAfterTheOldest", 3600000, 13}),
    [](const ::testing::TestParamInfo<HourBoundary>& info) { return info.param.name; });

}  // namespace
