// The process entry: a start from a console prints the usage text, logs the failed
// dispatcher connection and ends with status 0; a start by the service manager
// prints nothing.
#include <gtest/gtest.h>

#include "common/names.h"
#include "common/version.h"
#include "host/entry.h"
#include "tests/expected_texts.h"
#include "tests/process_fixture.h"

namespace {

class EntryTest : public ProcessTest,
                  public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(EntryTest, FromAConsolePrintsUsageAndLogsTheDispatcherFailure) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = run_main(GetParam());
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, kUsage);
  EXPECT_EQ(out, "");
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, kServiceName);
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].strings,
            (std::vector<std::string>{"Norvaxis Check Service error: 1063",
                                      "StartServiceCtrlDispatcher failed."}));
  EXPECT_EQ(standin_calls("SetServiceStatus"), 0);
  EXPECT_EQ(standin_calls("OpenSCManagerA"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, EntryTest,
    ::testing::Values(std::vector<std::string>{"nvxcheck"},
                      std::vector<std::string>{"nvxcheck", "-help"},
                      std::vector<std::string>{"nvxcheck", "install"},
                      std::vector<std::string>{"nvxcheck", "-help", "-install"}));

TEST_F(ProcessTest, FromTheServiceManagerPrintsNoUsageAndLogsNothing) {
  standin_add_service(kWatchedServiceName, SERVICE_RUNNING);
  standin_set_window_station_visible(false);
  testing::internal::CaptureStderr();
  start_service();
  int status = stop_service();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(events_but_watch_begun().empty());
}

// The usage text goes to a standard error that may be redirected or closed, and
// writing it may change the last error.
TEST_F(ProcessTest, TheDispatcherFailureEventKeepsItsCodeWhateverStandardErrorDoes) {
  standin_set_stdio_last_error(true, ERROR_INVALID_HANDLE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_main({"nvxcheck"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUsage);
  std::vector<StandinEvent> events = standin_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings,
            (std::vector<std::string>{"Norvaxis Check Service error: 1063",
                                      "StartServiceCtrlDispatcher failed."}));
}

TEST_F(ProcessTest, ALostEventSourceStillEndsWithStatusZero) {
  standin_fail("RegisterEventSourceA", ERROR_ACCESS_DENIED);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_main({"nvxcheck"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUsage);
  EXPECT_TRUE(standin_events().empty());
}

// The banner's version is made by the preprocessor from the three numbers; a slip
// there (a space around a dot) would pass every comparison with kUsage unnoticed.
TEST(Version, IsTheThreeNumbersJoinedByDots) {
  EXPECT_EQ(std::string(NVX_VERSION), std::to_string(NVX_VERSION_MAJOR) + "." +
                                          std::to_string(NVX_VERSION_MINOR) + "." +
                                          std::to_string(NVX_VERSION_PATCH));
}

}  // namespace
