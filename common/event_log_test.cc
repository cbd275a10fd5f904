// Writing an event: one event through a source opened and closed for it, and a
// result that tells a lost event from a written one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/event_ids.h"
#include "common/event_log.h"
#include "common/names.h"
#include "tests/listed_events.h"
#include "tests/process_fixture.h"

namespace {

struct Write {
  const char* name;
  const char* failing;  // the call made to fail, or null
  bool written;
};
// A row names itself in a failure and in the test's listed name.
void PrintTo(const Write& c, std::ostream* os) { *os << c.name; }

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
  std::map<std::string, long> kExpected;
  for (const ListedEvent& event : kListedEvents) kExpected[event.symbol] = (long)event.id;
  ASSERT_EQ(ids.size(), kExpected.size()) << "a message of host/messages.mc is not listed";
  for (const auto& entry : kExpected) {
    ASSERT_EQ(ids.count(entry.first), 1u) << entry.first;
    EXPECT_EQ(ids[entry.first], entry.second) << entry.first;
  }
}

}  // namespace
