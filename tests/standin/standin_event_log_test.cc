// The stand-in's record of the event log: open sources, the events reported through
// them, and uses of a source already deregistered.
#include "tests/standin/standin_test_service.h"

#include <set>
#include <string>
#include <vector>

namespace {

using namespace standin_test;

// Takes one source from registration through a report to its deregistration, with a second source
// open beside it to show that the two are kept apart. The report must come back field for field,
// and the closed handle must then be refused without disturbing the log.
TEST_F(Standin, EventLogRecordsReportsPerSource) {
  HANDLE source = RegisterEventSourceA(nullptr, "Norvaxis Check");
  HANDLE other = RegisterEventSourceA(nullptr, "Other");
  ASSERT_NE(source, nullptr);
  ASSERT_NE(other, source);
  EXPECT_EQ(standin_open_event_sources(), 2);
  std::string first = "first";
  LPCSTR strings[] = {first.c_str(), "second"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 3, 1001, nullptr, 2, 0, strings, nullptr));
  first = "changed";  // the record holds copies
  ASSERT_TRUE(standin_wait_events(1));
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "Norvaxis Check");
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].category, 3);
  EXPECT_EQ(events[0].event_id, 1001u);
  EXPECT_FALSE(events[0].has_user_sid);
  EXPECT_EQ(events[0].data_size, 0u);
  EXPECT_EQ(events[0].strings, (std::vector<std::string>{"first", "second"}));

  EXPECT_TRUE(DeregisterEventSource(source));
  EXPECT_EQ(standin_open_event_sources(), 1);
  // The handle was erased by the first call, so this one and the report below each count as a
  // stale use, which makes the two expected further down.
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(standin_stale_handle_uses(), 2);
  EXPECT_EQ(standin_events().size(), 1u);
}

// What the cases of a run write, all together: kept across resets, per source, and
// only for what a report wrote. Its own source, so that no identifier of nvxcheck's
// counts as written here.
TEST_F(Standin, EventLogKeepsTheIdentifiersWrittenAcrossResets) {
  const char kSource[] = "Standin Run Record";
  HANDLE source = RegisterEventSourceA(nullptr, kSource);
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 70001, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 70002, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  standin_reset();
  EXPECT_TRUE(standin_events().empty());
  EXPECT_EQ(standin_identifiers_written_in_run(kSource), (std::set<DWORD>{70001}));
  EXPECT_TRUE(standin_identifiers_written_in_run("Another Source").count(70001) == 0);
}

}  // namespace
