// The watch through the life of the watched service, on the virtual clock: removed
// and installed again while watched, missing or out of reach at set-up and there
// later, a handle that leads nowhere. Each case scripts what happens before each
// check and expects the console, the whole event record and the start requests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/names.h"
#include "monitor/expected_events.h"
#include "monitor/monitor.h"
#include "monitor/monitor_fixture.h"
#include "tests/expected_texts.h"

namespace {

using namespace expected_events;

const char kNoSuchService[] = "The specified service does not exist as an installed service.";

// What an uninstaller does: stops the service (cleanly) and deletes its entry. While
// the monitor holds its handle the entry stays, marked, and a new install is refused.
void uninstall() {
  standin_set_service_state(kWatchedServiceName, SERVICE_STOPPED);
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(scm, kWatchedServiceName, DELETE);
  EXPECT_TRUE(DeleteService(service));
  CloseServiceHandle(service);
  SC_HANDLE again = CreateServiceA(scm, kWatchedServiceName, kWatchedServiceName,
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                   "C:\\norvaxis\\norvaxis.exe", NULL, NULL, NULL, NULL, NULL);
  EXPECT_EQ(again, (SC_HANDLE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_MARKED_FOR_DELETE);
  CloseServiceHandle(scm);
}

// What an installer does: creates the entry, which must now succeed.
void install() {
  SC_HANDLE scm = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateServiceA(scm, kWatchedServiceName, kWatchedServiceName,
                                     SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     "C:\\norvaxis\\norvaxis.exe", NULL, NULL, NULL, NULL, NULL);
  EXPECT_NE(service, (SC_HANDLE)NULL) << GetLastError();
  if (service != NULL) CloseServiceHandle(service);
  CloseServiceHandle(scm);
}

// The monitor holds nothing of the watched service: only its manager connection.
void nothing_held() {
  EXPECT_FALSE(standin_service_exists(kWatchedServiceName));
  EXPECT_EQ(standin_open_sc_handles(), 1);
}

std::function<void()> fail(const char* call, DWORD code, int times = 1) {
  return [=] { standin_fail(call, code, 0, times); };
}
std::function<void()> in_turn(std::vector<std::function<void()>> steps) {
  return [=] {
    for (const auto& step : steps) step();
  };
}
void none() {}

struct Lifecycle {
  const char* name;
  DWORD initial;  // the watched service's state at start; 0: not installed
  // Run before each check in turn, the first one (before the monitor starts) included.
  std::vector<std::function<void()>> before_check;
  std::string console;
  std::vector<Expected> events;
  int start_requests;
};

class LifecycleTest : public MonitorTest, public ::testing::WithParamInterface<Lifecycle> {};

TEST_P(LifecycleTest, WatchesThroughIt) {
  const Lifecycle& c = GetParam();
  if (c.initial != 0) standin_add_service(kWatchedServiceName, c.initial);
  for (size_t i = 0; i < c.before_check.size(); ++i) {
    c.before_check[i]();
    if (i == 0) {
      start();
    } else {
      cycles(1);
    }
  }
  expect_events(c.events);
  EXPECT_EQ(standin_start_requests(kWatchedServiceName), c.start_requests);
  EXPECT_TRUE(standin_message_boxes().empty());
  EXPECT_EQ(standin_live_created_threads(), 1);
  EXPECT_EQ(output(), c.console);
}

const std::string R = kRunning, N = kNotRunning, NM = kNoManager, NN = kNoNorvaxis;

INSTANTIATE_TEST_SUITE_P(
    Cases, LifecycleTest,
    ::testing::Values(
        // Removed while watched: the check that meets the mark releases the handle,
        // which lets the entry go, and the new one is watched from the next check.
        Lifecycle{"RemovedAndInstalledAgain", SERVICE_RUNNING,
                  {none, uninstall, in_turn({nothing_held, install}), none},
                  R + N + N + R,
                  {not_running("stopped"),
                   removed("a start request was answered with error 1072"),
                   back("15 seconds"), running_again(2, "30 seconds")},
                  2},
        // Gone for a check: the record of the removal says so, and no failure is
        // recorded for the look-up that does not find it.
        Lifecycle{"RemovedAndInstalledACheckLater", SERVICE_RUNNING,
                  {none, uninstall, nothing_held, install, none},
                  R + N + NN + N + R,
                  {not_running("stopped"),
                   removed("a start request was answered with error 1072"),
                   back("30 seconds"), running_again(2, "45 seconds")},
                  2},
        Lifecycle{"MissingAtSetUpThenInstalled", 0,
                  {none, none, install, none},
                  NN + N + R,
                  {set_up_failed("OpenService", ERROR_SERVICE_DOES_NOT_EXIST, kNoSuchService),
                   watch_begins("30 seconds", 2), not_running("stopped"),
                   running_again(1, "15 seconds")},
                  1},
        Lifecycle{"ManagerUnreachableThenReachable", SERVICE_RUNNING,
                  {fail("OpenSCManagerA", RPC_S_SERVER_UNAVAILABLE, 2), none, none},
                  NM + R,
                  {set_up_failed("OpenSCManager", RPC_S_SERVER_UNAVAILABLE,
                                 "The RPC server is unavailable."),
                   watch_begins("30 seconds", 2)},
                  0},
        Lifecycle{"AccessDeniedThenGranted", SERVICE_STOPPED,
                  {fail("OpenServiceA", ERROR_ACCESS_DENIED, 3), none, none, none},
                  NN + N,
                  {set_up_failed("OpenService", ERROR_ACCESS_DENIED, "Access is denied."),
                   watch_begins("45 seconds", 3), not_running("stopped")},
                  1},
        // Each distinct failure is printed and recorded once, however often it recurs.
        Lifecycle{"EachDistinctFailureOnce", SERVICE_RUNNING,
                  {fail("OpenSCManagerA", RPC_S_SERVER_UNAVAILABLE),
                   fail("OpenServiceA", ERROR_ACCESS_DENIED),
                   fail("OpenServiceA", ERROR_ACCESS_DENIED),
                   fail("OpenServiceA", ERROR_SERVICE_DOES_NOT_EXIST),
                   fail("OpenServiceA", ERROR_ACCESS_DENIED), none},
                  NM + NN + NN + R,
                  {set_up_failed("OpenSCManager", RPC_S_SERVER_UNAVAILABLE,
                                 "The RPC server is unavailable."),
                   set_up_failed("OpenService", ERROR_ACCESS_DENIED, "Access is denied."),
                   set_up_failed("OpenService", ERROR_SERVICE_DOES_NOT_EXIST, kNoSuchService),
                   watch_begins("1 minute 15 seconds", 5)},
                  0},
        // A query whose handles lead nowhere opens them again, with no box.
        Lifecycle{"HandleLeadsNowhere", SERVICE_RUNNING,
                  {none, fail("QueryServiceStatus", ERROR_INVALID_HANDLE), none},
                  R + NN + R,
                  {set_up_failed("QueryServiceStatus", ERROR_INVALID_HANDLE,
                                 "The handle is invalid."),
                   watch_begins("15 seconds", 1)},
                  0},
        Lifecycle{"QueryMeetsTheDeletionMark", SERVICE_RUNNING,
                  {none, fail("QueryServiceStatus", ERROR_SERVICE_MARKED_FOR_DELETE), none},
                  R + R,
                  {removed("a status query was answered with error 1072"),
                   back("15 seconds")},
                  0}),
    [](const ::testing::TestParamInfo<Lifecycle>& info) { return info.param.name; });

// While the watched service is missing, a check is one look-up by name and nothing
// else.
TEST_F(MonitorTest, AMissingServiceCostsOneLookUpPerCheck) {
  start();
  int opens = standin_calls("OpenServiceA");
  cycles(10);
  EXPECT_EQ(standin_calls("OpenServiceA") - opens, 10);
  EXPECT_EQ(standin_calls("OpenSCManagerA"), 1);
  EXPECT_EQ(standin_calls("QueryServiceStatus"), 0);
  EXPECT_EQ(standin_calls("StartServiceA"), 0);
  EXPECT_EQ(output(), kNoNorvaxis);
}

}  // namespace
