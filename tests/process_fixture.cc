#include "tests/process_fixture.h"

#include "common/event_ids.h"
#include "common/names.h"
#include "tests/listed_events.h"
#include "host/entry.h"
#include "host/service.h"

void fresh_process() {
  standin_reset();
  fresh_process_state();
}

void fresh_process_state() {
  service_status = SERVICE_STATUS();
  status_handle = NULL;
  hServDoneEvent = NULL;
  monitor_thread = NULL;
  last_error = 0;
}

void ProcessTest::SetUp() { fresh_process(); }

void ProcessTest::TearDown() {
  // A section that a thread ended holding would hang the service on the platform.
  EXPECT_EQ(standin_section_faults(), 0);
  // Every system text taken for an event or a line is released, unless releasing it
  // is what fails.
  if (!system_texts_may_stay_) {
    EXPECT_EQ(standin_unreleased_message_buffers(), 0u);
  }
  // Whoever wrote it, every event is one that common/event_list.def lists, with the
  // type and the number of strings listed there.
  for (const StandinEvent& event : standin_events()) {
    if (event.source != kServiceName) continue;
    const ListedEvent* listed = listed_event(event.event_id);
    if (listed == nullptr) {
      ADD_FAILURE() << "event " << event.event_id << " is not in common/event_list.def";
      // Without a row there is nothing to compare, and the checks below would dereference null.
      continue;
    }
    // The type must be one single type: a row allowing error and warning (1 | 2 = 3) passes 1 or
    // 2, but not 3.
    EXPECT_TRUE(listed_with_type(*listed, event.type)) << listed->constant << " written with type " << event.type;
    EXPECT_EQ(event.strings.size(), listed->strings) << listed->constant;
  }
  standin_reset();
}

void lock_down(const std::string& folder) {
  // Both flags are needed for files and subfolders below to receive these entries.
  const BYTE kHandedDown = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  standin_set_dacl(folder,
                   {{ACCESS_ALLOWED_ACE_TYPE, kHandedDown, FILE_ALL_ACCESS, "S-1-5-18"},
                    {ACCESS_ALLOWED_ACE_TYPE, kHandedDown, FILE_ALL_ACCESS, "S-1-5-32-544"},
                    {ACCESS_ALLOWED_ACE_TYPE, kHandedDown,
                     FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, "S-1-5-32-545"}});
}

void ProcessTest::start_service() {
  // Must precede the start, or the dispatcher fails at once as from a console.
  standin_set_started_by_scm(true);
  standin_start_main(nvxcheck_main, {"nvxcheck"});
  ASSERT_TRUE(standin_wait_reported_state(SERVICE_RUNNING));
}

int ProcessTest::stop_service() {
  EXPECT_TRUE(standin_send_control(SERVICE_CONTROL_STOP));
  // Stays -1 when the wait runs out, beside the recorded failure.
  int status = -1;
  EXPECT_TRUE(standin_wait_main_exit(&status));
  return status;
}

int ProcessTest::run_main(const std::vector<std::string>& args) {
  standin_start_main(nvxcheck_main, args);
  int status = -1;
  EXPECT_TRUE(standin_wait_main_exit(&status));
  return status;
}

void ProcessTest::advance(unsigned long long ms) {
  // A thread still working would begin its sleep after the jump and miss it.
  ASSERT_TRUE(standin_wait_quiet());
  standin_advance(ms);
  // Lets threads woken by the new time finish before the test reads their results.
  ASSERT_TRUE(standin_wait_quiet());
}

std::vector<DWORD> tuple(DWORD state, DWORD exit_code, DWORD checkpoint, DWORD hint,
                         DWORD accepted) {
  return {state, exit_code, checkpoint, hint, accepted};
}

std::vector<std::vector<DWORD>> report_tuples() {
  std::vector<std::vector<DWORD>> tuples;
  // The service-specific exit code is left out, so comparing tuples cannot notice it.
  for (const StandinStatusReport& r : standin_status_reports()) {
    tuples.push_back(tuple(r.status.dwCurrentState, r.status.dwWin32ExitCode,
                           r.status.dwCheckPoint, r.status.dwWaitHint,
                           r.status.dwControlsAccepted));
  }
  return tuples;
}

std::vector<StandinEvent> events_but_watch_begun() {
  std::vector<StandinEvent> found;
  int announced = 0;
  for (const StandinEvent& e : standin_events()) {
    if (e.event_id == kEventWatching) {
      ++announced;
    } else {
      found.push_back(e);
    }
  }
  EXPECT_LE(announced, 1);
  return found;
}

std::vector<StandinEvent> error_events() {
  std::vector<StandinEvent> found;
  for (const StandinEvent& e : standin_events()) {
    if (e.event_id == kEventServiceError) found.push_back(e);
  }
  return found;
}
