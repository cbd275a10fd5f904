// Writing an event: one event through a source opened and closed for it, and a
// result that tells a lost event from a written one.
#include <gtest/gtest.h>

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

}  // namespace
