// Writing an event: one event through a source opened and closed for it, and a
// result that tells a lost event from a written one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/event_ids.h"
#include "common/event_log.h"
#include "common/names.h"
#include "tests/process_fixture.h"

namespace {

struct Write {
  const char* name;
  const char* failing;  // the call made to fail, or null
  bool written;
};

class WriteEvent : public ProcessTest, public ::testing::WithParamInterface<Write> {};

TEST_P(WriteEvent, SaysWhetherTheEventWasWrittenAndClosesItsSource) {
  const Write& c = GetParam();
  if (c.failing != nullptr) standin_fail(c.failing, ERROR_ACCESS_DENIED);
  LPCSTR strings[2] = {"first", "second"};
  EXPECT_EQ(write_event(EVENTLOG_WARNING_TYPE, kEventsLeftOut, 2, strings), c.written);
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), c.written ? 1u : 0u);
  if (c.written) {
    EXPECT_EQ(events[0].source, kServiceName);
    EXPECT_EQ(events[0].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(events[0].event_id, kEventsLeftOut);
    EXPECT_EQ(events[0].category, 0);
    EXPECT_EQ(events[0].strings, (std::vector<std::string>{"first", "second"}));
  }
  EXPECT_EQ(standin_open_event_sources(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WriteEvent,
    ::testing::Values(Write{"Written", nullptr, true},
                      Write{"NoSource", "RegisterEventSourceA", false},
                      Write{"Refused", "ReportEventA", false}),
    [](const ::testing::TestParamInfo<Write>& info) { return info.param.name; });

// The identifiers the code writes are the message table's: each constant equals the
// MessageId of the message named for it in host/messages.mc, so two identifiers
// swapped in either place fail here as well as in Event Viewer.
TEST(EventIds, AgreeWithTheMessageTable) {
  std::FILE* file = std::fopen(NVX_SOURCE_ROOT "/host/messages.mc", "r");
  ASSERT_NE(file, nullptr);
  std::map<std::string, long> ids;
  char line[512];
  long id = -1;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.rfind("MessageId=", 0) == 0) id = std::strtol(text.c_str() + 10, nullptr, 0);
    if (text.rfind("SymbolicName=", 0) == 0) ids[text.substr(13)] = id;
  }
  std::fclose(file);
  const std::map<std::string, long> kExpected = {
      {"NVX_EVENT_SERVICE_ERROR", (long)kEventServiceError},
      {"NVX_EVENT_WATCH_SET_UP_FAILED", (long)kEventWatchSetUpFailed},
      {"NVX_EVENT_NOT_RUNNING", (long)kEventNotRunning},
      {"NVX_EVENT_START_REFUSED", (long)kEventStartRefused},
      {"NVX_EVENT_RUNNING_AGAIN", (long)kEventRunningAgain},
      {"NVX_EVENT_LEFT_OUT", (long)kEventsLeftOut},
      {"NVX_EVENT_WATCH_BEGINS", (long)kEventWatchBegins},
      {"NVX_EVENT_WATCHED_REMOVED", (long)kEventWatchedRemoved},
      {"NVX_EVENT_WATCHED_BACK", (long)kEventWatchedBack},
      {"NVX_EVENT_INSTALLATION_WAIT", (long)kEventInstallationWait},
      {"NVX_EVENT_STUCK_PENDING", (long)kEventStuckPending},
  };
  for (const auto& entry : kExpected) {
    ASSERT_EQ(ids.count(entry.first), 1u) << entry.first;
    EXPECT_EQ(ids[entry.first], entry.second) << entry.first;
  }
}

}  // namespace
